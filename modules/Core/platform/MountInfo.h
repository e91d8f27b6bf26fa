#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace Sorvan::platform
{
/** One line of /proc/self/mountinfo, its escapes decoded. */
struct MountEntry
{
    int mountId = 0, parentId = 0;
    juce::uint32 major = 0, minor = 0; // the file system's device numbers
    juce::String root;                 // the folder of the file system that is mounted here
    juce::String mountPoint;
    juce::String fileSystemType;
    juce::String source; // the device or another source ("none", "server:/path")
};

/** Parses the text of a mountinfo file in its order. Lines that do not have the kernel's form
    are skipped. */
std::vector<MountEntry> parseMountInfo (const juce::String& text);

/** Decodes the kernel's octal escapes of one field ("\040" is a blank, "\134" a backslash);
    anything else is kept as it is. The bytes are taken as UTF-8. */
juce::String decodeMountInfoField (const juce::String& field);

/** The text of this process's /proc/self/mountinfo; "" when it cannot be read. */
juce::String readMountInfo();

/** The folders at which a file-system table (the text of /etc/fstab) mounts file systems, its
    escapes decoded, in its order. Comments, swap and entries that mount nowhere are left out. */
std::vector<juce::String> parseFstabMountPoints (const juce::String& text);

/** The folders /etc/fstab names as mount points; none when it cannot be read. */
std::vector<juce::String> readFstabMountPoints();
} // namespace Sorvan::platform

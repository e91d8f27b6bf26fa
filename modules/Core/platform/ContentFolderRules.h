#pragma once

#include "Drives.h"

#include <vector>

namespace Sorvan::platform
{
/** Whether a folder is no place for a content library, in the way Windows keeps content out of
    its desktop, temporary, program and system folders:
    - it is, or lies inside, the desktop, the temporary folder ($TMPDIR, else /tmp), /var/tmp, a
      plug-in folder, /usr, /opt, /etc, /bin, /sbin, /lib*, /boot, /dev, /proc, /sys, /run (but
      not /run/media, where removable drives appear) or /var; unless it lies on one of the drives
      whose mount point is below that folder (a data partition mounted at /var/data is a drive
      of its own);
    - it is exactly the home folder, one of the user's music, documents, videos, desktop or
      pictures folders, the public documents folder or the application-data folder
      (~/.local/share);
    - it is the mount point of a file system (a drive's top folder, as Windows refuses "E:\").
    Both the path as written and the path with its links resolved are checked. An empty path is
    refused. drives and mounts are the machine's (getDrives, parseMountInfo); tests give their
    own. */
bool isUnsuitableContentFolder (const juce::File& folder, const std::vector<Drive>& drives, const std::vector<MountEntry>& mounts);
} // namespace Sorvan::platform

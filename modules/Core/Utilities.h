#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Sorvan::platform
{
struct Drive;
}

/*  Small questions about the machine and small conversions. They keep no state, and report
    failure only by their result: an empty text, 0, false or the default given.
*/

/** Access to a path as bits: 1 list, 2 write, 4 read, 8 exists; 0 when it does not exist. */
using AccessRights = int;

/** The file version of a Windows program file as "major.minor.build"; "" when it has none. */
juce::String getFileVersion (const juce::String& path);

/** The access rights of a path for this process (see AccessRights). */
AccessRights getAccessRights (const juce::String& path);

/** True when the folder exists, grants full access, and a test file and a test folder can be
    made and removed in it. Touches the disk each time. */
bool isFolderWritable (const juce::File& folder);

/** Creates "Sorvan" in the public documents folder when missing and tests it with
    isFolderWritable. */
bool isSharedDocumentsFolderWritable();

/** The operating system's version as "major.minor.build"; "0.0.0" when it cannot be read. */
juce::String getOsVersionText();

/** Whether the machine has a 64-bit ARM processor. */
bool isArm64Machine();

/** The number of drives, without the size rule of listDrives. */
int countFileSystemRoots();

/** The drives to offer as content locations, as (root path, label) pairs: the first drive
    always, each further one only when it holds more than 3,000,000,000 bytes; an empty label
    reads "Local Disk". */
juce::Array<std::pair<juce::String, juce::String>> listDrives();

/** The same rule over a given drive list. */
juce::Array<std::pair<juce::String, juce::String>> listDrives (const std::vector<Sorvan::platform::Drive>& drives);

/** Moves a file to a target that does not exist yet. Across file systems the file is copied
    and the source deleted only after the whole copy reached the disk, and only when it did not
    change while it was copied (examineEntry): a changed one is copied again, and after three
    tries left in place with a WARN line naming it. On any failure the source stays and no
    partial target is left. */
bool moveFileKeepingData (const juce::File& source, const juce::File& target);

/** Copies a plain file to a target that does not exist yet, with its modification time; true
    only when every byte reached the disk. A named pipe, a socket or a device is not copied. On
    failure no partial target is left. written, where given, receives the CRC-32C of the bytes
    as they were written. */
bool copyFileKeepingData (const juce::File& source, const juce::File& target, juce::uint32* written = nullptr);

/** True when both files can be read and hold the same bytes; checksum, where given, then
    receives the CRC-32C of those bytes. */
bool haveSameContent (const juce::File& a, const juce::File& b, juce::uint32* checksum = nullptr);

/** The CRC-32C of a file's bytes; nothing when it cannot be read to its end. */
std::optional<juce::uint32> checksumOfFile (const juce::File& file);

/** The file's full path, used to normalise stored folder paths. */
juce::String getFullPath (const juce::File& file);

/** A byte count as text with the units " " (bytes), " kB", " MB" ... " YB". */
juce::String formatByteSize (juce::int64 value, juce::int64 base, int decimals, bool dropDotZero);

/** |value| divided by base while it is at least base and a larger unit is left, printed with
    one place more than decimals and that place then cut off (1.96 with one decimal gives 1.9,
    1.999 gives 2.0), followed by the unit's text; "-" in front of a negative value. With
    dropDotZero every ".0 " becomes " ". The decimal point is always '.', whatever the
    process's locale. */
juce::String formatWithUnits (juce::int64 value,
                              const char* const* unitTexts,
                              int unitCount,
                              juce::int64 base,
                              int decimals,
                              bool dropDotZero);

/** Compares two dotted versions number by number (the first four numbers, read as packVersion
    reads them): positive when b is newer than a, 0 when they are the same, negative when b is
    older. */
int compareVersions (const std::string& a, const std::string& b);

/** The first four numbers of a dotted version, each modulo 256, as the bytes of an int from the
    most significant down: 1.2.3 gives 0x01020300. */
int packVersion (const std::string& version);

/** Milliseconds since the machine started. */
juce::uint64 getMillisecondsSinceBoot();

/** Decodes standard Base64 up to the first character outside its alphabet (padding included);
    bits left over at the end are dropped. */
std::string decodeBase64 (const std::string& text);

/** Stores a text value under the current user's key "Software\" + firstKey + "\" + secondKey. */
bool writeRegistryString (const std::string& firstKey,
                          const std::string& secondKey,
                          const std::string& valueName,
                          const std::string& value);

/** Reads a text value stored by writeRegistryString; defaultValue when it is missing. */
std::string readRegistryString (const std::string& firstKey,
                                const std::string& secondKey,
                                const std::string& valueName,
                                const std::string& defaultValue);

/** The UTF-8 text as wide characters, up to its first null character; invalid sequences become
    U+FFFD. */
std::wstring utf8ToWide (const std::string& text);

/** Text from outside (the server's names, descriptions, messages and Markdown) as it may reach
    text layout: every C0 control character (U+0000 to U+001F) other than tab removed, and
    other than line feed and carriage return too when keepLineBreaks.

    The framework's text shaping reads past its buffers on some of these characters (U+001C to
    U+001E end a paragraph there but not a line), and the rest only show as boxes. */
juce::String withoutControlCharacters (const juce::String& text, bool keepLineBreaks = false);

/** The bytes as text when they are strict UTF-8 without a zero byte: every sequence complete,
    with no overlong form, surrogate or value past U+10FFFF (the framework's own check); nothing
    otherwise. The one check for a document from outside that is read whole (replies and the
    copies cached from them), which is refused when it fails rather than read with U+FFFD in
    place of its broken pieces. */
std::optional<juce::String> textFromStrictUtf8 (const void* data, size_t size);

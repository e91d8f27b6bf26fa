/*
 * Turns /proc/self/mountinfo and /etc/fstab into mount entries and mount points. The readers only
 * fetch the text. The parsers skip any line they cannot read and pass each path field through
 * decodeMountInfoField, which turns three-digit octal escapes back into bytes before the result is
 * read as UTF-8.
 */
#include "MountInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
bool isOctalDigit (char c)
{
    return c >= '0' && c <= '7';
}

bool parseNumber (const juce::String& text, juce::uint32& number)
{
    // At most nine digits keeps the value below 10^9, inside both uint32 and the int that mount
    // ids are cast to.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
        return false;

    number = (juce::uint32) text.getLargeIntValue();
    return true;
}
} // namespace

juce::String decodeMountInfoField (const juce::String& field)
{
    const std::string bytes = field.toStdString();
    std::string decoded;
    decoded.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // The test i + 3 < size makes sure all three digits are there: "\040" gives 32, a blank.
        // Three octal digits reach 511, so a value above 255 is no byte and is copied as written.
        if (bytes[i] == '\\' && i + 3 < bytes.size()
            && isOctalDigit (bytes[i + 1]) && isOctalDigit (bytes[i + 2]) && isOctalDigit (bytes[i + 3]))
        {
            const int value = (bytes[i + 1] - '0') * 64 + (bytes[i + 2] - '0') * 8 + (bytes[i + 3] - '0');

            if (value <= 0xff)
            {
                decoded += (char) value;
                i += 3;
                continue;
            }
        }

        decoded += bytes[i];
    }

    return juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
}

std::vector<MountEntry> parseMountInfo (const juce::String& text)
{
    std::vector<MountEntry> entries;

    for (auto& line : juce::StringArray::fromLines (text))
    {
        // The kernel escapes blanks inside fields, so a single blank always separates two.
        auto fields = juce::StringArray::fromTokens (line, " ", {});
        fields.removeEmptyStrings (false);

        // Fields 0 to 5 are fixed, so the search starts at 6, and optional fields may stand before
        // the separator. In "25 1 8:1 / /data rw shared:3 - ext4 /dev/sda1 rw" the separator is at
        // 7, the type ext4 at 8 and the source at 9.
        const int separator = fields.indexOf ("-", false, 6);

        if (fields.size() < 6 || separator < 0 || separator + 2 >= fields.size())
            continue;

        MountEntry entry;
        juce::uint32 mountId = 0, parentId = 0;
        const auto device = fields[2];
        const int colon = device.indexOfChar (':');

        // Field 2 is major:minor. A line without a colon, or with a non-number on either side of
        // it, is skipped.
        if (! parseNumber (fields[0], mountId) || ! parseNumber (fields[1], parentId) || colon < 0
            || ! parseNumber (device.substring (0, colon), entry.major)
            || ! parseNumber (device.substring (colon + 1), entry.minor))
            continue;

        entry.mountId = (int) mountId;
        entry.parentId = (int) parentId;
        entry.root = decodeMountInfoField (fields[3]);
        entry.mountPoint = decodeMountInfoField (fields[4]);
        entry.fileSystemType = decodeMountInfoField (fields[separator + 1]);
        entry.source = decodeMountInfoField (fields[separator + 2]);

        if (! entry.mountPoint.startsWithChar ('/'))
            continue;

        entries.push_back (std::move (entry));
    }

    return entries;
}

juce::String readMountInfo()
{
    // A proc file reports no size, so it is read to its end rather than by its length.
    const int handle = ::open ("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);

    if (handle < 0)
        return {};

    juce::MemoryOutputStream text;
    char buffer[8192];

    for (;;)
    {
        const auto count = ::read (handle, buffer, sizeof (buffer));

        if (count < 0 && errno == EINTR)
            continue;

        // A read of 0 is the end of the file. Any error other than EINTR also ends the read,
        // keeping what was collected so far.
        if (count <= 0)
            break;

        text.write (buffer, (size_t) count);
    }

    ::close (handle);
    return text.toUTF8();
}
std::vector<juce::String> parseFstabMountPoints (const juce::String& text)
{
    std::vector<juce::String> points;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // Everything from # on is a comment, and fields are split on blanks and tabs. fstab writes
        // a blank inside a path as \040, the same escape the decoder undoes.
        const auto entry = line.upToFirstOccurrenceOf ("#", false, false);
        const auto fields = juce::StringArray::fromTokens (entry, " \t", {});

        if (fields.size() < 2)
            continue;

        // Swap says "none" or "swap" where a mount point would be.
        const auto point = decodeMountInfoField (fields[1]);

        if (point.startsWithChar ('/'))
            points.push_back (point);
    }

    return points;
}

std::vector<juce::String> readFstabMountPoints()
{
    const juce::File table ("/etc/fstab");

    // A table of the machine's own, never large; anything larger is no table.
    if (! table.existsAsFile() || table.getSize() > 1024 * 1024)
        return {};

    return parseFstabMountPoints (table.loadFileAsString());
}
} // namespace Sorvan::platform

#include "Utilities.h"

#include "AtomicFile.h"
#include "Crc32c.h"
#include "Logging.h"
#include "ReplyReader.h"
#include "platform/AccessRights.h"
#include "platform/Drives.h"
#include "platform/FileDates.h"
#include "platform/Folders.h"
#include "platform/ProgramFileVersion.h"
#include "platform/RegistryStore.h"
#include "platform/SystemInfo.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <locale>
#include <sstream>

namespace
{
constexpr juce::int64 smallestExtraDrive = 3000000000;

const char* const sizeUnits[] = { " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB" };

// Relative paths are taken from the working folder, as the C library would.
juce::File fileFromPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The numbers of a dotted version as an input stream reads them: the first number, then up to
// three times one separator character of any kind and the next number. A failed conversion
// gives 0; once the stream has failed, or when the text ends right after a separator, the
// number read last stays and is taken again. The classic locale keeps a thousands separator
// of the user's locale out of the numbers.
std::array<unsigned int, 4> readVersionNumbers (const std::string& version)
{
    std::array<unsigned int, 4> numbers {};
    std::istringstream stream (version);
    stream.imbue (std::locale::classic());

    unsigned int number = 0;
    stream >> number;
    numbers[0] = number;

    for (size_t i = 1; i < numbers.size() && ! stream.eof(); ++i)
    {
        stream.get();
        stream >> number;
        numbers[i] = number;
    }

    return numbers;
}

int base64Value (char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';

    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;

    if (c >= '0' && c <= '9')
        return c - '0' + 52;

    if (c == '+')
        return 62;

    if (c == '/')
        return 63;

    return -1;
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String registryKeyPath (const std::string& firstKey, const std::string& secondKey)
{
    return "Software\\" + fromUtf8 (firstKey) + "\\" + fromUtf8 (secondKey) + "\\";
}
} // namespace

juce::String getFileVersion (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    const auto version = Sorvan::platform::readProgramFileVersion (fileFromPath (path));

    if (! version.has_value())
        return {};

    return juce::String (version->major) + "." + juce::String (version->minor) + "." + juce::String (version->build);
}

AccessRights getAccessRights (const juce::String& path)
{
    return Sorvan::platform::getAccessRights (path);
}

bool isFolderWritable (const juce::File& folder)
{
    if (! folder.isDirectory() || ! folder.hasWriteAccess() || getAccessRights (folder.getFullPathName()) != 15)
        return false;

    // One generator per thread: the shared one has no lock, and callers run on several threads.
    thread_local juce::Random random;
    const auto n = juce::String (random.nextInt());
    const auto testFile = folder.getChildFile ("fileTest" + n);
    const auto testFolder = folder.getChildFile ("folderTest" + n);

    // All four steps run whatever the earlier ones gave, so that each cleans up what it can.
    const bool written = overwriteFileWithText (testFile, "test" + n, false, false, nullptr);
    const bool fileDeleted = testFile.deleteFile();
    const bool folderCreated = testFolder.createDirectory().wasOk();
    const bool folderDeleted = testFolder.deleteRecursively();

    return written && fileDeleted && folderCreated && folderDeleted;
}

bool isSharedDocumentsFolderWritable()
{
    const auto documents = Sorvan::platform::getPublicDocumentsFolder();

    if (documents == juce::File())
        return false;

    const auto folder = documents.getChildFile ("Sorvan");
    folder.createDirectory();
    return isFolderWritable (folder);
}

juce::String getOsVersionText()
{
    const auto version = Sorvan::platform::getOsVersion();
    return juce::String (version.major) + "." + juce::String (version.minor) + "." + juce::String (version.build);
}

bool isArm64Machine()
{
    return Sorvan::platform::isArm64Machine();
}

int countFileSystemRoots()
{
    return (int) Sorvan::platform::getDrives().size();
}

juce::Array<std::pair<juce::String, juce::String>> listDrives()
{
    return listDrives (Sorvan::platform::getDrives());
}

juce::Array<std::pair<juce::String, juce::String>> listDrives (const std::vector<Sorvan::platform::Drive>& drives)
{
    juce::Array<std::pair<juce::String, juce::String>> result;

    for (auto& drive : drives)
        if (result.isEmpty() || drive.totalBytes > smallestExtraDrive)
            result.add ({ drive.root.getFullPathName(), drive.label.isNotEmpty() ? drive.label : juce::String ("Local Disk") });

    return result;
}

juce::String getFullPath (const juce::File& file)
{
    return file.getFullPathName();
}

juce::String formatByteSize (juce::int64 value, juce::int64 base, int decimals, bool dropDotZero)
{
    return formatWithUnits (value, sizeUnits, (int) std::size (sizeUnits), base, decimals, dropDotZero);
}

juce::String formatWithUnits (juce::int64 value,
                              const char* const* unitTexts,
                              int unitCount,
                              juce::int64 base,
                              int decimals,
                              bool dropDotZero)
{
    double x = std::abs ((double) value);
    int unit = 0;
    const double reciprocal = 1.0 / (double) base;

    while (x >= (double) base && unit < unitCount - 1)
    {
        x *= reciprocal;
        ++unit;
    }

    // One place more than asked, then that place cut off: the value is cut rather than rounded,
    // except where printing the extra place already rounds up. to_chars ignores the locale.
    char digits[512];
    const auto printed = std::to_chars (digits, digits + sizeof (digits), x, std::chars_format::fixed, juce::jlimit (0, 100, decimals) + 1);
    const auto length = printed.ec == std::errc() ? (int) (printed.ptr - digits) : 0;

    auto text = juce::String (digits, (size_t) juce::jmax (0, length - 1));

    if (unitTexts != nullptr && unit < unitCount)
        text += unitTexts[unit];

    if (value < 0)
        text = "-" + text;

    if (dropDotZero)
        text = text.replace (".0 ", " ");

    return text;
}

int compareVersions (const std::string& a, const std::string& b)
{
    const auto first = readVersionNumbers (a);
    const auto second = readVersionNumbers (b);

    if (second > first)
        return 1;

    return second < first ? -1 : 0;
}

int packVersion (const std::string& version)
{
    juce::uint32 packed = 0;

    for (auto number : readVersionNumbers (version))
        packed = (packed << 8) | (number & 0xff);

    return (int) packed;
}

juce::uint64 getMillisecondsSinceBoot()
{
    return Sorvan::platform::getMillisecondsSinceBoot();
}

std::string decodeBase64 (const std::string& text)
{
    std::string bytes;
    juce::uint32 pending = 0;
    int pendingBits = 0;

    for (auto c : text)
    {
        const int value = base64Value (c);

        if (value < 0)
            break;

        pending = ((pending << 6) | (juce::uint32) value) & 0xfff;
        pendingBits += 6;

        if (pendingBits >= 8)
        {
            pendingBits -= 8;
            bytes += (char) ((pending >> pendingBits) & 0xff);
        }
    }

    return bytes;
}

bool writeRegistryString (const std::string& firstKey,
                          const std::string& secondKey,
                          const std::string& valueName,
                          const std::string& value)
{
    return Sorvan::platform::RegistryStore::forCurrentUser().writeString (registryKeyPath (firstKey, secondKey), fromUtf8 (valueName), fromUtf8 (value));
}

std::string readRegistryString (const std::string& firstKey,
                                const std::string& secondKey,
                                const std::string& valueName,
                                const std::string& defaultValue)
{
    const auto value = Sorvan::platform::RegistryStore::forCurrentUser().readString (registryKeyPath (firstKey, secondKey), fromUtf8 (valueName));
    return value.has_value() ? value->toStdString() : defaultValue;
}

std::wstring utf8ToWide (const std::string& text)
{
    std::wstring wide;
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    const size_t size = text.size();

    for (size_t i = 0; i < size && bytes[i] != 0;)
    {
        const auto lead = bytes[i];
        int length = 0;
        juce::uint32 codePoint = 0, smallest = 0;

        if (lead < 0x80)
        {
            length = 1;
            codePoint = lead;
        }
        else if (lead >= 0xc2 && lead < 0xe0)
        {
            length = 2;
            codePoint = lead & 0x1fu;
            smallest = 0x80;
        }
        else if (lead >= 0xe0 && lead < 0xf0)
        {
            length = 3;
            codePoint = lead & 0x0fu;
            smallest = 0x800;
        }
        else if (lead >= 0xf0 && lead < 0xf5)
        {
            length = 4;
            codePoint = lead & 0x07u;
            smallest = 0x10000;
        }

        bool valid = length > 0 && i + (size_t) length <= size;

        for (int k = 1; valid && k < length; ++k)
        {
            valid = (bytes[i + (size_t) k] & 0xc0) == 0x80;
            codePoint = (codePoint << 6) | (bytes[i + (size_t) k] & 0x3fu);
        }

        valid = valid && codePoint >= smallest && codePoint <= 0x10ffff && (codePoint < 0xd800 || codePoint > 0xdfff);

        wide += valid ? (wchar_t) codePoint : (wchar_t) 0xfffd;
        i += valid ? (size_t) length : 1;
    }

    return wide;
}

bool moveFileKeepingData (const juce::File& source, const juce::File& target)
{
    if (! source.existsAsFile() || target.exists())
        return false;

    if (::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    // Another file system: the source goes only once the whole copy is on the disk, and only
    // as it was copied. A file saved again meanwhile (a plug-in saving a preset of the same
    // size) is copied again; one that keeps changing stays where it is.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto copied = Sorvan::platform::examineEntry (source);

        if (! copyFileKeepingData (source, target))
            return false;

        if (Sorvan::platform::examineEntry (source) == copied)
            return source.deleteFile();

        target.deleteFile();
    }

    Sorvan::Logging::logMessage ("Not moved, it changed while it was copied: " + source.getFullPathName(), Sorvan::LogLevel::warning);
    return false;
}

bool haveSameContent (const juce::File& a, const juce::File& b, juce::uint32* checksum)
{
    if (a.getSize() != b.getSize())
        return false;

    juce::FileInputStream inA (a), inB (b);

    if (! inA.openedOk() || ! inB.openedOk())
        return false;

    juce::HeapBlock<char> bufferA (65536), bufferB (65536);
    juce::uint32 crc = 0;

    for (;;)
    {
        const auto readA = inA.read (bufferA, 65536);
        const auto readB = inB.read (bufferB, 65536);

        if (readA != readB || (readA > 0 && std::memcmp (bufferA, bufferB, (size_t) readA) != 0))
            return false;

        if (readA <= 0)
            break;

        if (checksum != nullptr)
            crc = crc32cUpdate (crc, bufferB, (juce::uint64) readB);
    }

    if (checksum != nullptr)
        *checksum = crc;

    return true;
}

std::optional<juce::uint32> checksumOfFile (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return std::nullopt;

    juce::HeapBlock<char> buffer (65536);
    juce::uint32 crc = 0;

    for (;;)
    {
        const auto got = in.read (buffer, 65536);

        if (got < 0)
            return std::nullopt;

        if (got == 0)
            break;

        crc = crc32cUpdate (crc, buffer, (juce::uint64) got);
    }

    // A read that failed part-way ends like the file's end: only the whole size counts.
    if (in.getStatus().failed() || in.getPosition() != in.getTotalLength())
        return std::nullopt;

    return crc;
}

bool copyFileKeepingData (const juce::File& source, const juce::File& target, juce::uint32* written)
{
    // Only a plain file has an end: reading a named pipe waits for a writer that never comes.
    if (! Sorvan::platform::isRegularFile (source) || target.exists())
        return false;

    // The framework's copy can report success while its last buffer fails to reach a full disk.
    bool complete = false;
    juce::uint32 crc = 0;

    {
        juce::FileInputStream in (source);
        juce::FileOutputStream out (target);

        if (in.openedOk() && out.openedOk())
        {
            constexpr int blockSize = 1 << 18;
            juce::HeapBlock<char> buffer (blockSize);
            juce::int64 copied = 0;
            bool writing = true;

            while (writing)
            {
                const auto got = in.read (buffer, blockSize);

                if (got <= 0)
                    break;

                crc = crc32cUpdate (crc, buffer, (juce::uint64) got);
                writing = out.write (buffer, (size_t) got);
                copied += got;
            }

            out.flush();
            complete = writing && copied == source.getSize() && in.getStatus().wasOk() && out.getStatus().wasOk();
        }
    }

    if (! complete || target.getSize() != source.getSize())
    {
        target.deleteFile();
        return false;
    }

    if (written != nullptr)
        *written = crc;

    // Content is verified by size, checksum and date: a copy keeps the date, to the millisecond.
    Sorvan::platform::setModificationTime (target, Sorvan::platform::getModificationTime (source));
    return true;
}

juce::String withoutControlCharacters (const juce::String& text, bool keepLineBreaks)
{
    const auto isRemoved = [keepLineBreaks] (juce::juce_wchar c)
    {
        return c < 0x20 && c != '\t' && ! (keepLineBreaks && (c == '\n' || c == '\r'));
    };

    // A string holds well-formed UTF-8 whatever bytes it was made from (broken pieces are
    // U+FFFD), so only the characters themselves matter here.
    const auto unchanged = [&]
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (isRemoved (p.getAndAdvance()))
                return false;

        return true;
    };

    if (unchanged())
        return text;

    juce::MemoryOutputStream out (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! isRemoved (c))
            out.appendUTF8Char (c);

    return out.toUTF8();
}

std::optional<juce::String> textFromStrictUtf8 (const void* data, size_t size)
{
    if (! Sorvan::isStrictUtf8 (static_cast<const juce::uint8*> (data), size))
        return std::nullopt;

    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) size);
}

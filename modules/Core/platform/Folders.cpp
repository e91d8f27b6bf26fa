#include "Folders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <wctype.h>

namespace Sorvan::platform
{
namespace
{
bool isAbsolutePath (const juce::String& path)
{
    return path.startsWithChar ('/');
}

// An environment variable naming a folder; relative or empty values are ignored, as the XDG
// base directory rules ask.
juce::File folderFromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    const auto path = juce::String::fromUTF8 (value != nullptr ? value : "");
    return isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::File homeChild (const char* relativePath)
{
    const auto home = getHomeFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (relativePath);
}

juce::String accountHome()
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer (16384);

    if (::getpwuid_r (::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || found->pw_dir == nullptr)
        return {};

    return juce::String::fromUTF8 (found->pw_dir);
}

// The value of one assignment: a double-quoted word with the shell's escapes inside quotes, or
// a bare word up to the first blank. False when a quote is not closed.
bool readShellWord (juce::String::CharPointerType text, juce::String& word)
{
    juce::String result;

    if (*text == '"')
    {
        ++text;

        for (;;)
        {
            auto c = text.getAndAdvance();

            if (c == 0)
                return false;

            if (c == '"')
                break;

            if (c == '\\' && (*text == '"' || *text == '\\' || *text == '$' || *text == '`'))
                c = text.getAndAdvance();

            result += juce::String::charToString (c);
        }
    }
    else
    {
        while (! text.isEmpty() && ! text.isWhitespace() && *text != '#')
            result += juce::String::charToString (text.getAndAdvance());
    }

    word = result;
    return true;
}

juce::String expandHome (const juce::String& value, const juce::String& home)
{
    for (auto* variable : { "${HOME}", "$HOME" })
    {
        if (value.startsWith (variable))
        {
            const auto rest = value.substring ((int) std::strlen (variable));

            if (rest.isNotEmpty() && ! rest.startsWithChar ('/'))
                return {};

            return isAbsolutePath (home) ? home + rest : juce::String();
        }
    }

    return value;
}

std::mutex temporaryFolderLock;
juce::File temporaryFolder;    // guarded by temporaryFolderLock
int runLock = -1;              // guarded by temporaryFolderLock: the open, locked lock file in temporaryFolder
bool endedRunsRemoved = false; // guarded by temporaryFolderLock

constexpr const char* runFolderPrefix = "sorvan-";
constexpr const char* runLockName = "run.lock";

/** Marks the folder as in use by this run: an flock on its lock file, which the system releases
    when the process ends, however it ends; a pid in a name could be reused, or belong to a
    process that cannot be seen from here. The file is locked under another name and only then
    renamed, so that no one finds it unlocked while its run lives. -1 when it cannot be locked. */
int lockRunFolder (const juce::File& folder)
{
    const auto pending = folder.getChildFile (juce::String (runLockName) + ".new").getFullPathName();
    const int fd = ::open (pending.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return -1;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0 || ::rename (pending.toRawUTF8(), folder.getChildFile (runLockName).getFullPathName().toRawUTF8()) != 0)
    {
        ::close (fd);
        ::unlink (pending.toRawUTF8());
        return -1;
    }

    return fd;
}

/** True when the folder is a run folder of ours whose run has ended: a real folder of this user,
    closed to everyone else, holding a lock file that no process holds. A folder without one is
    still being made, or is none of ours. */
bool isEndedRun (const juce::File& folder)
{
    if (! isPrivateFolder (folder))
        return false;

    // Not blocking on anything planted there, and never through a link.
    const int fd = ::open (folder.getChildFile (runLockName).getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info = {};
    const auto ended = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    ::close (fd);
    return ended;
}

/** Removes the folders that ended runs left in base (a crash, a kill, a power cut), without
    following links. */
void removeEndedRuns (const juce::File& base)
{
    for (const auto& entry : base.findChildFiles (juce::File::findFilesAndDirectories, false, juce::String (runFolderPrefix) + "*", juce::File::FollowSymlinks::no))
        if (isEndedRun (entry))
            entry.deleteRecursively (false);
}

void releaseRunLock()
{
    if (runLock >= 0)
        ::close (runLock);

    runLock = -1;
}
} // namespace

juce::File getHomeFolder()
{
    if (auto home = folderFromEnvironment ("HOME"); home != juce::File())
        return home;

    const auto fromAccount = accountHome();
    return isAbsolutePath (fromAccount) ? juce::File (fromAccount) : juce::File();
}

juce::File getRoamingAppDataFolder()
{
    auto folder = folderFromEnvironment ("XDG_CONFIG_HOME");
    return folder != juce::File() ? folder : homeChild (".config");
}

juce::File getCommonAppDataFolder()
{
    auto folder = folderFromEnvironment ("XDG_DATA_HOME");
    return folder != juce::File() ? folder : homeChild (".local/share");
}

juce::File getUserDirsFolder (const juce::String& variable, const char* fallback)
{
    const auto home = getHomeFolder();
    const auto config = getRoamingAppDataFolder();

    if (config != juce::File())
    {
        const auto userDirs = config.getChildFile ("user-dirs.dirs");
        const auto path = parseUserDirsFolder (userDirs.existsAsFile() ? userDirs.loadFileAsString() : juce::String(),
                                               variable,
                                               home == juce::File() ? juce::String() : home.getFullPathName());

        if (path.isNotEmpty())
            return juce::File (path);
    }

    return homeChild (fallback);
}

juce::File getPublicDocumentsFolder()
{
    return getUserDirsFolder ("XDG_DOCUMENTS_DIR", "Documents");
}

juce::File getDesktopFolder()
{
    return getUserDirsFolder ("XDG_DESKTOP_DIR", "Desktop");
}

juce::File getTemporaryBase()
{
    const auto fromEnvironment = folderFromEnvironment ("TMPDIR");
    return fromEnvironment != juce::File() ? fromEnvironment : juce::File ("/tmp");
}

juce::String parseDocumentsFolder (const juce::String& userDirsText, const juce::String& home)
{
    return parseUserDirsFolder (userDirsText, "XDG_DOCUMENTS_DIR", home);
}

juce::String parseUserDirsFolder (const juce::String& userDirsText, const juce::String& variable, const juce::String& home)
{
    juce::String found;

    if (variable.isEmpty())
        return found;

    for (auto& line : juce::StringArray::fromLines (userDirsText))
    {
        auto text = line.trimStart();

        if (! text.startsWith (variable))
            continue;

        text = text.substring (variable.length()).trimStart();

        if (! text.startsWithChar ('='))
            continue;

        juce::String value;

        if (! readShellWord (text.substring (1).trimStart().getCharPointer(), value))
            continue;

        value = expandHome (value, home);

        if (isAbsolutePath (value))
            found = value;
    }

    return found;
}

juce::File makePrivateFolder (const juce::File& base, const juce::String& prefix)
{
    if (base == juce::File() || ! base.isDirectory())
        return {};

    auto pattern = base.getChildFile (prefix + "XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        return {};

    juce::File folder (juce::String::fromUTF8 (pattern.c_str()));

    if (! isPrivateFolder (folder))
    {
        ::rmdir (pattern.c_str());
        return {};
    }

    return folder;
}

bool isPrivateFolder (const juce::File& folder)
{
    struct stat info {};

    if (folder == juce::File() || ::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

juce::File getTemporaryFolder()
{
    const std::lock_guard<std::mutex> lock (temporaryFolderLock);

    if (isPrivateFolder (temporaryFolder))
        return temporaryFolder;

    releaseRunLock();
    temporaryFolder = juce::File();

    for (auto base : { folderFromEnvironment ("TMPDIR"), juce::File ("/tmp") })
    {
        temporaryFolder = makePrivateFolder (base, runFolderPrefix);

        if (temporaryFolder == juce::File())
            continue;

        // Where nothing can be locked the folder still serves; only a crash then leaves it behind.
        runLock = lockRunFolder (temporaryFolder);

        if (! endedRunsRemoved)
        {
            endedRunsRemoved = true;
            removeEndedRuns (base);
        }

        break;
    }

    return temporaryFolder;
}

void removeTemporaryFolder()
{
    const std::lock_guard<std::mutex> lock (temporaryFolderLock);

    if (isPrivateFolder (temporaryFolder))
        temporaryFolder.deleteRecursively (false);

    releaseRunLock();
    temporaryFolder = juce::File();
}

juce::File resolveLinks (const juce::File& path)
{
    if (path == juce::File())
        return {};

    if (char* resolved = ::realpath (path.getFullPathName().toRawUTF8(), nullptr))
    {
        const juce::File result (juce::String::fromUTF8 (resolved));
        std::free (resolved);
        return result;
    }

    const auto parent = path.getParentDirectory();

    if (parent == path)
        return path;

    return resolveLinks (parent).getChildFile (path.getFileName());
}

juce::StringArray getPathSpellings (const juce::File& path)
{
    juce::StringArray spellings;

    if (path == juce::File())
        return spellings;

    spellings.add (path.getFullPathName());

    std::deque<juce::String> rest;

    for (const auto& part : juce::StringArray::fromTokens (path.getFullPathName(), "/", {}))
        if (part.isNotEmpty())
            rest.push_back (part);

    juce::String walked; // the part already walked, free of links; "" is the root
    int linksFollowed = 0;

    // A spelling with ".." still to come is not taken: ".." after a link leaves the folder the
    // link leads to, which no spelling made of text can say.
    const auto addSpelling = [&]
    {
        auto text = walked;

        for (const auto& part : rest)
        {
            if (part == "..")
                return;

            if (part != ".")
                text << "/" << part;
        }

        spellings.addIfNotAlreadyThere (text.isEmpty() ? "/" : text);
    };

    while (! rest.empty())
    {
        const auto part = rest.front();
        rest.pop_front();

        if (part == ".")
            continue;

        if (part == "..")
        {
            walked = walked.upToLastOccurrenceOf ("/", false, false);
            addSpelling();
            continue;
        }

        const auto next = walked + "/" + part;
        struct stat info;

        if (linksFollowed < 40 && ::lstat (next.toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode))
        {
            std::vector<char> buffer ((size_t) std::max<off_t> (info.st_size, 4096) + 1);
            const auto length = ::readlink (next.toRawUTF8(), buffer.data(), buffer.size() - 1);

            if (length > 0)
            {
                ++linksFollowed;
                const auto text = juce::String::fromUTF8 (buffer.data(), (int) length);
                auto parts = juce::StringArray::fromTokens (text, "/", {});

                for (int i = parts.size(); --i >= 0;)
                    if (parts[i].isNotEmpty())
                        rest.push_front (parts[i]);

                if (text.startsWithChar ('/'))
                    walked = {};

                addSpelling();
                continue;
            }
        }

        walked = next;
    }

    spellings.addIfNotAlreadyThere (walked.isEmpty() ? "/" : walked);
    return spellings;
}

// The process runs in the "C" locale, where the framework's lower case folds ASCII only. Without
// a Unicode locale every other character folds into one: more paths are taken for one, never
// fewer.
juce::String caseBlindPath (const juce::String& path)
{
    static const locale_t unicode = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    std::wstring folded;

    for (auto p = path.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (wint_t) p.getAndAdvance();

        if (unicode != (locale_t) 0)
            folded += (wchar_t)::towlower_l (::towupper_l (c, unicode), unicode);
        else
            folded += c < 0x80 ? (wchar_t)::towlower (c) : L'?';
    }

    auto names = juce::StringArray::fromTokens (juce::String (folded.c_str()), "/", {});

    for (auto& name : names)
        name = name.trimCharactersAtEnd (".");

    return names.joinIntoString ("/");
}

bool isSameEntry (const juce::File& a, const juce::File& b)
{
    struct stat infoA = {}, infoB = {};

    if (a == juce::File() || b == juce::File() || ::lstat (a.getFullPathName().toRawUTF8(), &infoA) != 0
        || ::lstat (b.getFullPathName().toRawUTF8(), &infoB) != 0 || infoA.st_dev != infoB.st_dev)
        return false;

    if (infoA.st_ino == infoB.st_ino)
        return true;

    const auto folderA = a.getParentDirectory(), folderB = b.getParentDirectory();

    if (folderA == a || folderB == b)
        return false;

    // Two inodes of one file system are one entry only as two spellings in one folder; a folder
    // that cannot be listed proves no second spelling.
    const auto nameA = a.getFileName(), nameB = b.getFileName();

    if (nameA != nameB && (caseBlindPath (nameA) != caseBlindPath (nameB) || ! canListFolder (folderA) || (isListedAs (a) && isListedAs (b))))
        return false;

    return isSameEntry (resolveLinks (folderA), resolveLinks (folderB));
}

bool isListedAs (const juce::File& path)
{
    if (path == juce::File() || path.getParentDirectory() == path)
        return false;

    auto* listing = ::opendir (path.getParentDirectory().getFullPathName().toRawUTF8());

    if (listing == nullptr)
        return false;

    const std::string wanted (path.getFileName().toRawUTF8());
    bool listed = false;

    while (auto* item = ::readdir (listing))
    {
        if (wanted == item->d_name)
        {
            listed = true;
            break;
        }
    }

    ::closedir (listing);
    return listed;
}

FolderRelation relateFolders (const juce::File& folder, const juce::File& other)
{
    const auto isBelow = [] (const juce::String& path, const juce::String& top)
    {
        if (top == "/")
            return path != "/";

        const auto length = top.length();
        return path.length() > length && path[length] == '/' && path.startsWith (top);
    };

    const auto caseBlindSpellings = [] (const juce::File& path)
    {
        juce::StringArray folded;

        for (const auto& spelling : getPathSpellings (path))
            folded.add (caseBlindPath (spelling));

        return folded;
    };

    const auto mine = caseBlindSpellings (folder);
    const auto theirs = caseBlindSpellings (other);

    for (const auto& a : mine)
        for (const auto& b : theirs)
            if (a == b)
                return FolderRelation::same;

    for (const auto& a : mine)
        for (const auto& b : theirs)
            if (isBelow (a, b))
                return FolderRelation::inside;

    for (const auto& a : mine)
        for (const auto& b : theirs)
            if (isBelow (b, a))
                return FolderRelation::holds;

    return FolderRelation::apart;
}

bool createLink (const juce::File& link, const juce::String& text)
{
    return link != juce::File() && text.isNotEmpty() && ::symlink (text.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

std::optional<std::string> readLinkBytes (const juce::File& link)
{
    struct stat info;
    const auto path = link.getFullPathName();

    if (link == juce::File() || ::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return std::nullopt;

    std::vector<char> buffer ((size_t) std::max<off_t> (info.st_size, 4096) + 1);
    const auto length = ::readlink (path.toRawUTF8(), buffer.data(), buffer.size());

    // A text that filled the buffer grew since lstat: it cannot be read whole.
    if (length <= 0 || (size_t) length >= buffer.size())
        return std::nullopt;

    return std::string (buffer.data(), (size_t) length);
}

bool createLinkFromBytes (const juce::File& link, const std::string& bytes)
{
    return link != juce::File() && ! bytes.empty() && bytes.find ('\0') == std::string::npos
           && ::symlink (bytes.c_str(), link.getFullPathName().toRawUTF8()) == 0;
}

bool isRegularFile (const juce::File& file)
{
    struct stat info;
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool canListFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    auto* listing = ::opendir (folder.getFullPathName().toRawUTF8());

    if (listing == nullptr)
        return false;

    ::closedir (listing);
    return true;
}
} // namespace Sorvan::platform

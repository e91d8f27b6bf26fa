#include "Folders.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
bool staleRunsRemoved = false; // guarded by temporaryFolderLock

/** One run of a process: its pid namespace, pid and start time (clock ticks after boot). A pid
    alone is reused; together they name one process for as long as the machine runs. */
struct RunId
{
    juce::uint64 pidNamespace = 0;
    juce::int64 pid = 0;
    juce::uint64 startTicks = 0;
};

/** Field 22 of /proc/<pid>/stat; nothing when the process does not exist (any more). */
std::optional<juce::uint64> readStartTicks (juce::int64 pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;

    if (! std::getline (file, text))
        return {};

    // The command name in field 2 may hold blanks and parentheses: the fields after it are
    // counted from its closing parenthesis.
    const auto nameEnd = text.rfind (')');

    if (nameEnd == std::string::npos)
        return {};

    std::istringstream fields (text.substr (nameEnd + 1));
    std::string field;

    for (int index = 3; fields >> field; ++index)
        if (index == 22)
            return std::strtoull (field.c_str(), nullptr, 10);

    return {};
}

std::optional<RunId> ownRunId()
{
    struct stat info = {};

    if (::stat ("/proc/self/ns/pid", &info) != 0)
        return {};

    const auto pid = (juce::int64)::getpid();
    const auto start = readStartTicks (pid);

    if (! start.has_value())
        return {};

    return RunId { (juce::uint64) info.st_ino, pid, *start };
}

constexpr const char* runFolderPrefix = "sorvan-";

/** "sorvan-<pid namespace>-<pid>-<start ticks>-", followed by mkdtemp's six characters. */
juce::String runFolderPrefixOf (const RunId& run)
{
    return runFolderPrefix + juce::String (run.pidNamespace) + "-" + juce::String (run.pid) + "-" + juce::String (run.startTicks) + "-";
}

std::optional<RunId> parseRunFolderName (const juce::String& name)
{
    if (! name.startsWith (runFolderPrefix))
        return {};

    const auto parts = juce::StringArray::fromTokens (name.substring ((int) std::strlen (runFolderPrefix)), "-", "");

    if (parts.size() != 4 || parts[3].length() != 6)
        return {};

    for (int i = 0; i < 3; ++i)
        if (parts[i].isEmpty() || parts[i].length() > 19 || ! parts[i].containsOnly ("0123456789"))
            return {};

    return RunId { (juce::uint64) parts[0].getLargeIntValue(), parts[1].getLargeIntValue(), (juce::uint64) parts[2].getLargeIntValue() };
}

/** Removes the folders in base of earlier runs whose process is gone. Only folders of this pid
    namespace are judged (another's processes cannot be seen from here), and only real folders
    of ours closed to everyone else are touched; links inside are removed, never followed. */
void removeStaleRuns (const juce::File& base, const RunId& own)
{
    for (const auto& entry : base.findChildFiles (juce::File::findFilesAndDirectories, false, juce::String (runFolderPrefix) + "*", juce::File::FollowSymlinks::no))
    {
        const auto run = parseRunFolderName (entry.getFileName());

        if (! run.has_value() || run->pidNamespace != own.pidNamespace || readStartTicks (run->pid) == run->startTicks)
            continue;

        if (isPrivateFolder (entry))
            entry.deleteRecursively (false);
    }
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

// The folder that user-dirs.dirs in the roaming folder names for the variable, else the home
// folder's child of that name.
static juce::File userDirsFolder (const juce::String& variable, const char* fallback)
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
    return userDirsFolder ("XDG_DOCUMENTS_DIR", "Documents");
}

juce::File getDesktopFolder()
{
    return userDirsFolder ("XDG_DESKTOP_DIR", "Desktop");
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

    temporaryFolder = juce::File();

    // Without /proc a run cannot be told from another: its folder is never judged stale.
    const auto own = ownRunId();
    const auto prefix = own.has_value() ? runFolderPrefixOf (*own) : juce::String (runFolderPrefix);

    for (auto base : { folderFromEnvironment ("TMPDIR"), juce::File ("/tmp") })
    {
        temporaryFolder = makePrivateFolder (base, prefix);

        if (temporaryFolder == juce::File())
            continue;

        if (own.has_value() && ! staleRunsRemoved)
        {
            staleRunsRemoved = true;
            removeStaleRuns (base, *own);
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
} // namespace Sorvan::platform

/*
 * Creates a fresh folder under TMPDIR and points HOME, the XDG folders and TMPDIR into it.
 * setVariable records each variable's value before its first change. The destructor puts those
 * values back, or unsets variables that had none, and deletes the whole folder.
 */
#include "PrivateHome.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace halvane::test
{
namespace
{
juce::File makeTemporaryFolder()
{
    const char* base = std::getenv ("TMPDIR");
    // TMPDIR is read before the constructor overwrites it, and an empty value counts as unset;
    // mkdtemp replaces the six X's in place, so pattern becomes the path.
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/halvane-test-XXXXXX";

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        // No test can run without the folder, so the process stops.
        std::abort();
    }

    return juce::File (pattern);
}

// chmod after creation gives the exact mode, whatever the umask.
void makeFolder (const juce::File& folder, mode_t mode)
{
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        std::abort();
    }

    ::chmod (folder.getFullPathName().toRawUTF8(), mode);
}
} // namespace

PrivateHome::PrivateHome()
    : root (makeTemporaryFolder())
{
    const auto home = getHome();
    const auto runtime = root.getChildFile ("run");
    const auto temporary = root.getChildFile ("tmp");

    for (auto& folder : { home, home.getChildFile (".config"), home.getChildFile (".local/share"),
                          home.getChildFile (".cache"), temporary })
        makeFolder (folder, 0755);

    // The XDG base directory spec requires the runtime folder to be accessible by its owner only.
    makeFolder (runtime, 0700);

    setVariable ("HOME", home.getFullPathName());
    setVariable ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName());
    setVariable ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName());
    setVariable ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName());
    setVariable ("XDG_RUNTIME_DIR", runtime.getFullPathName());
    // Machine-wide settings (the read-only registry store) come from here, never from /etc/xdg.
    setVariable ("XDG_CONFIG_DIRS", root.getChildFile ("xdg").getFullPathName());
    setVariable ("TMPDIR", temporary.getFullPathName());
}

PrivateHome::~PrivateHome()
{
    for (auto& [name, value] : previous)
    {
        if (value.has_value())
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::filesystem::remove_all (root.getFullPathName().toStdString(), ignored);
}

void PrivateHome::setVariable (const char* name, const juce::String& value)
{
    // Only the first change records a value, so setting a variable twice still restores the one
    // from before.
    if (previous.find (name) == previous.end())
    {
        const char* old = std::getenv (name);
        previous[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
    }

    ::setenv (name, value.toRawUTF8(), 1);
}
} // namespace halvane::test

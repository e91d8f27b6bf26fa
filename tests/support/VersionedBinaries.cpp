/*
 * Builds Windows DLLs inside a temporary folder that the object creates and deletes. make writes a
 * resource script with the requested FILEVERSION, compiles it with windres, and links it with ld,
 * running each tool through run. A step that fails appends its command and output to problems, and
 * the link step is skipped. getProblems adds a heading to that text, so a test can check it once
 * after all its make calls.
 */
#include "VersionedBinaries.h"

namespace halvane::test
{
VersionedBinaries::VersionedBinaries()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("versioned-binaries", {}))
{
    folder.createDirectory();
}

VersionedBinaries::~VersionedBinaries()
{
    folder.deleteRecursively();
}

juce::File VersionedBinaries::make (const juce::String& name, const juce::String& version)
{
    const auto script = folder.getChildFile (name + ".rc");
    const auto object = folder.getChildFile (name + ".o");
    const auto binary = folder.getChildFile (name);
    // The version is inserted verbatim, so "1,2,3,4" becomes the line FILEVERSION 1,2,3,4.
    script.replaceWithText ("1 VERSIONINFO\nFILEVERSION " + version + "\nBEGIN\nEND\n");

    // windres needs no C preprocessor for this script, and none may be installed.
    const bool made = run ({ "x86_64-w64-mingw32-windres", "--preprocessor=cat", "-O", "coff", "-i", script.getFullPathName(), "-o", object.getFullPathName() })
                      && run ({ "x86_64-w64-mingw32-ld", "-shared", "--entry=0", "-o", binary.getFullPathName(), object.getFullPathName() });

    return made ? binary : juce::File();
}

juce::String VersionedBinaries::getProblems() const
{
    if (problems.isEmpty())
        return {};

    return "The MinGW-w64 binutils (Debian package binutils-mingw-w64) make the test binaries:\n" + problems;
}

bool VersionedBinaries::run (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        problems << "cannot start " << command[0] << "\n";
        return false;
    }

    // Both streams are read to their end and kept for the problem report.
    const auto output = process.readAllProcessOutput();

    // A tool still running after 60 seconds counts as failed, just like a non-zero exit code.
    if (process.waitForProcessToFinish (60000) && process.getExitCode() == 0)
        return true;

    problems << command.joinIntoString (" ") << ": " << output << "\n";
    return false;
}
} // namespace halvane::test

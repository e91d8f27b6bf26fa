/*
 * Builds an sh script that runs an installer with its arguments quoted, and runs it through the
 * elevated helper. If the shell quoting refuses any word, the script comes back empty, and the
 * runner then logs and returns false without starting anything.
 */
#include "InstallerScript.h"

#include "ElevatedFileOperations.h"
#include "Logging.h"
#include "platform/ShellQuote.h"

juce::String buildInstallerScript (const juce::File& installer, bool silent, const juce::StringArray& extraArguments)
{
    const auto word = [] (const juce::String& text)
    { return Sorvan::platform::quoteForShell (text.toStdString()); };

    const auto program = word (installer.getFullPathName());

    if (! program)
        return {};

    auto line = *program;

    if (silent)
        line += " /verysilent /sp-";

    for (auto& argument : extraArguments)
    {
        const auto quoted = word (argument);

        if (! quoted)
            return {};

        line += " " + *quoted;
    }

    // The script exits with the installer's own status, so a 0 from runScriptElevated means the
    // installer itself succeeded.
    const auto script = line + "\nexit $?\n";
    return juce::String::fromUTF8 (script.data(), (int) script.size());
}

bool runInstallerScript (ElevatedSession& session, const juce::File& installer, bool silent, const juce::StringArray& extraArguments, bool needsElevation)
{
    const auto script = buildInstallerScript (installer, silent, extraArguments);

    if (script.isEmpty())
    {
        Sorvan::Logging::logMessage ("Installer not run, its command cannot be written: " + installer.getFullPathName(), Sorvan::LogLevel::error);
        return false;
    }

    return runScriptElevated (session, script, needsElevation) == 0;
}

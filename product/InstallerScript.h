#pragma once

#include "ElevatedSession.h"

#include <juce_core/juce_core.h>

/** The sh script that runs an installer: the installer as a quoted word, then "/verysilent /sp-"
    when silent, then each extra argument as a quoted word; the script ends with the installer's
    exit code. Empty when a word cannot be quoted. */
juce::String buildInstallerScript (const juce::File& installer, bool silent, const juce::StringArray& extraArguments);

/** Runs the installer's script through the elevated helper (needsElevation false lets the helper
    start without a prompt); true when the installer's exit code was 0. Blocks while the prompt
    shows and the installer runs. */
bool runInstallerScript (ElevatedSession& session, const juce::File& installer, bool silent, const juce::StringArray& extraArguments, bool needsElevation);

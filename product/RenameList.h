#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

/** Moves a file or folder that the catalogue renamed, and rewrites the user's references to it.
    Paths hold placeholders, expanded with the given map. Failures go to the log only. */
void applyRenameList (const juce::String& oldPath,
                      const juce::String& newPath,
                      const std::unordered_map<juce::String, juce::String>& placeholders);

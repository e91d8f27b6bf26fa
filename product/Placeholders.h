#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

/** A file-list name as a path: every placeholder of the map replaced by its folder. A path
    without "$" comes back unchanged; one that still begins with "$" afterwards (its leading
    placeholder is unknown) gives "". Any thread. */
juce::String expandPlaceholders (const std::unordered_map<juce::String, juce::String>& placeholders, const juce::String& path);

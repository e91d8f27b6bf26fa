#pragma once

#include <juce_core/juce_core.h>

/** The flagship library's factory content as the maker ships it, compiled in from
    resources/mirava-factory-content.txt. Entries of factoryPresetPaths are "Category/XX Name"
    without extension, "*" at the end for a single-layer variant; entries of obsoleteMiravaSkins
    are "Name [real]", skins whose archives the clean-up deletes. */
extern const juce::StringArray factoryPresetPaths;
extern const juce::StringArray obsoleteMiravaSkins;

namespace MiravaFactoryData
{
// The generated tables behind the two arrays: UTF-8 texts, each table ending with nullptr.
extern const char* const presetPaths[];
extern const char* const skinNames[];

juce::StringArray toStringArray (const char* const* table);
} // namespace MiravaFactoryData

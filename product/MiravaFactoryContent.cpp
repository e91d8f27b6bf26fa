#include "MiravaFactoryContent.h"

juce::StringArray MiravaFactoryData::toStringArray (const char* const* table)
{
    juce::StringArray result;

    for (; *table != nullptr; ++table)
        result.add (juce::String::fromUTF8 (*table));

    return result;
}

// Built when the program starts; the tables are plain data, so the order of initialisation
// across files does not matter.
const juce::StringArray factoryPresetPaths (MiravaFactoryData::toStringArray (MiravaFactoryData::presetPaths));
const juce::StringArray obsoleteMiravaSkins (MiravaFactoryData::toStringArray (MiravaFactoryData::skinNames));

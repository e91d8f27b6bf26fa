#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

namespace product
{
/** What a product card shows for one install state or activity. Colours are ARGB. */
struct StateDisplay
{
    juce::String statusText;
    juce::uint32 statusColour = 0;
    juce::String buttonText;
    juce::uint32 buttonTextColour = 0;
    juce::uint32 buttonColour = 0;
    bool canDownload = false;
    bool canUninstall = false;
    bool canVerify = false;
};

/** One row per install state (Instance::ProdState), filled during static initialisation. */
extern const std::unordered_map<int, StateDisplay>& stateDisplayTable;

/** One row per activity (Instance::ProdAction), filled during static initialisation. */
extern const std::unordered_map<int, StateDisplay>& actionDisplayTable;

/** The row of a state; a value without a row (a damaged state file can restore any number)
    shows as the first row. */
const StateDisplay& getStateDisplay (int state);

/** The row of an activity, with the same fallback. */
const StateDisplay& getActionDisplay (int action);
} // namespace product

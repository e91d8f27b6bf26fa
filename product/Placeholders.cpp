#include "Placeholders.h"

juce::String expandPlaceholders (const std::unordered_map<juce::String, juce::String>& placeholders, const juce::String& path)
{
    if (! path.containsChar ('$'))
        return path;

    auto expanded = path;

    for (auto& [placeholder, folder] : placeholders)
        expanded = expanded.replace (placeholder, folder);

    return expanded.startsWithChar ('$') ? juce::String() : expanded;
}

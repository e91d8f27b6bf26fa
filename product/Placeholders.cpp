#include "Placeholders.h"

#include "Logging.h"
#include "ServerPaths.h"

juce::String expandPlaceholders (const std::unordered_map<juce::String, juce::String>& placeholders, const juce::String& path)
{
    if (! path.containsChar ('$'))
        return path;

    auto expanded = path;

    for (auto& [placeholder, folder] : placeholders)
        expanded = expanded.replace (placeholder, folder);

    return expanded.startsWithChar ('$') ? juce::String() : expanded;
}

juce::String resolveServerPath (const std::unordered_map<juce::String, juce::String>& placeholders, const juce::String& name)
{
    const auto expanded = expandPlaceholders (placeholders, name);

    // A name whose placeholder is unknown is simply absent here (a family without a library
    // folder); only a name that would have reached the disk is worth a line.
    if (expanded.isEmpty())
        return {};

    const auto root = placeholders.find (Sorvan::getLeadingPlaceholder (name));
    const auto path = root == placeholders.end() ? juce::String() : Sorvan::resolveServerPath (root->second, expanded);

    if (path.isEmpty())
        logRefusedServerPath (name);

    return path;
}

void logRefusedServerPath (const juce::String& name)
{
    Sorvan::Logging::logMessage ("Refused path from server: " + name, Sorvan::LogLevel::error);
}

bool isInstallerPath (const juce::String& name)
{
    return name.startsWith ("$tmp$") && name.endsWithIgnoreCase (".exe");
}

#include "Placeholders.h"

#include "Logging.h"
#include "ServerPaths.h"

juce::String expandPlaceholders (const std::unordered_map<juce::String, juce::String>& placeholders, const juce::String& path)
{
    if (! path.containsChar ('$'))
        return path;

    // Each "$name$" of the name is looked up where it stands, left to right, and a folder put in
    // is not searched again: one pass over the name, where replacing every known placeholder in
    // turn costs a search per placeholder for each of a product's hundred thousand names.
    juce::String expanded;
    int copied = 0;

    for (auto start = path.indexOfChar ('$'); start >= 0;)
    {
        const auto end = path.indexOfChar (start + 1, '$');

        if (end < 0)
            break;

        const auto found = placeholders.find (path.substring (start, end + 1));

        // An unknown one: its closing "$" may open the next.
        if (found == placeholders.end())
        {
            start = end;
            continue;
        }

        expanded << path.substring (copied, start) << found->second;
        copied = end + 1;
        start = path.indexOfChar (copied, '$');
    }

    expanded << path.substring (copied);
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

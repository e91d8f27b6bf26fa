#include "Placeholders.h"

#include "Logging.h"
#include "ServerPaths.h"

#include <cctype>
#include <string>
#include <string_view>

juce::String expandPlaceholders (const std::unordered_map<juce::String, juce::String>& placeholders, const juce::String& path)
{
    if (! path.containsChar ('$'))
        return path;

    // Each "$name$" of the name is looked up where it stands, left to right, and a folder put in
    // is not searched again: one pass over the name, where replacing every known placeholder in
    // turn costs a search per placeholder for each of a product's hundred thousand names. The
    // bytes are gathered once and made a string at the end.
    const std::string_view text (path.toRawUTF8());
    std::string expanded;
    expanded.reserve (text.size() + 256);
    size_t copied = 0;

    for (auto start = text.find ('$'); start != std::string_view::npos;)
    {
        const auto end = text.find ('$', start + 1);

        if (end == std::string_view::npos)
            break;

        const juce::String key (juce::CharPointer_UTF8 (text.data() + start), juce::CharPointer_UTF8 (text.data() + end + 1));
        const auto found = placeholders.find (key);

        // An unknown one: its closing "$" may open the next.
        if (found == placeholders.end())
        {
            start = end;
            continue;
        }

        expanded.append (text.substr (copied, start - copied));
        expanded.append (found->second.toRawUTF8());
        copied = end + 1;
        start = text.find ('$', copied);
    }

    expanded.append (text.substr (copied));

    if (expanded.empty() || expanded.front() == '$')
        return {};

    return juce::String::fromUTF8 (expanded.data(), (int) expanded.size());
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

bool nameEndsWith (std::string_view name, std::string_view ending)
{
    if (name.size() < ending.size())
        return false;

    const auto end = name.substr (name.size() - ending.size());

    for (size_t i = 0; i < ending.size(); ++i)
        if (std::tolower ((unsigned char) end[i]) != std::tolower ((unsigned char) ending[i]))
            return false;

    return true;
}

bool isInstallerPath (std::string_view name)
{
    constexpr std::string_view prefix ("$tmp$"), suffix (".exe");

    return name.size() >= prefix.size() + suffix.size() && name.substr (0, prefix.size()) == prefix && nameEndsWith (name, suffix);
}

bool isInstallerPath (const juce::String& name)
{
    return isInstallerPath (std::string_view (name.toRawUTF8()));
}

#pragma once

#include <juce_core/juce_core.h>

#include <string_view>
#include <unordered_map>

/** A file-list name as a path: every placeholder of the map replaced by its folder. A path
    without "$" comes back unchanged; one that still begins with "$" afterwards (its leading
    placeholder is unknown) gives "". Any thread. */
juce::String expandPlaceholders (const std::unordered_map<juce::String, juce::String>& placeholders, const juce::String& path);

/** A name from server data as a path that may be touched: expandPlaceholders, then only when
    the result lies inside the folder of the name's leading placeholder (Sorvan::resolveServerPath).
    "" otherwise; a name that expanded to a path but lies outside is logged as refused. Every
    file-system effect of a server name goes through here. Any thread. */
juce::String resolveServerPath (const std::unordered_map<juce::String, juce::String>& placeholders, const juce::String& name);

/** The log line of a server name that resolves to no path. Any thread. */
void logRefusedServerPath (const juce::String& name);

/** True when the file-list name ends with the ending (".exe", ".fxp"), ASCII letters compared
    without case. Any thread. */
bool nameEndsWith (std::string_view name, std::string_view ending);

/** True for a file-list name of a product installer: it begins with "$tmp$" (exact case) and
    ends with ".exe" (any case). Any thread. */
bool isInstallerPath (std::string_view name);
bool isInstallerPath (const juce::String& name);
inline bool isInstallerPath (const char* name) { return isInstallerPath (std::string_view (name)); }

#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

/*  The one guard for names and paths that come from server data. A name from the server becomes
    part of a path on this machine (a family's folder, a reply's file name, a plug-in's binary),
    so it must not be able to leave the folder it is meant for.
*/
namespace Sorvan
{
/** True for a name that is one plain path component: not empty, not "." or "..", no "/" or "\",
    no control character, not beginning with "~". */
bool isPlainName (const juce::String& name);
bool isPlainName (std::string_view name);

/** The placeholder a server path begins with ("$mirava$" of "$mirava$/Presets/a.fxp"), or ""
    when it does not begin with one. */
juce::String getLeadingPlaceholder (const juce::String& path);

/** Checks a server path after its placeholders were replaced: root is the folder of its leading
    placeholder, expandedPath the replaced text. Returns the full path when it lies strictly
    inside root: root not empty and absolute, the text continuing root, and every part below it a
    plain name (so no "..", no "~", no absolute path). Returns "" for anything else. */
juce::String resolveServerPath (const juce::String& root, const juce::String& expandedPath);
} // namespace Sorvan

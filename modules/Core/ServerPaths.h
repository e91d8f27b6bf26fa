#pragma once

#include <juce_core/juce_core.h>

/*  The one guard for names and paths that come from server data. A name from the server becomes
    part of a path on this machine (a family's folder, a reply's file name, a plug-in's binary),
    so it must not be able to leave the folder it is meant for.
*/
namespace Sorvan
{
/** True for a name that is one plain path component: not empty, not "." or "..", no "/" or "\",
    no control character, not beginning with "~". */
bool isPlainName (const juce::String& name);
} // namespace Sorvan

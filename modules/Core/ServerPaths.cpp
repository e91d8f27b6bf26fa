#include "ServerPaths.h"

namespace Sorvan
{
bool isPlainName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar ('~'))
        return false;

    for (auto c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;

    return true;
}

juce::String getLeadingPlaceholder (const juce::String& path)
{
    if (! path.startsWithChar ('$'))
        return {};

    const auto end = path.indexOfChar (1, '$');
    return end > 1 ? path.substring (0, end + 1) : juce::String();
}

juce::String resolveServerPath (const juce::String& root, const juce::String& expandedPath)
{
    // An empty root is an absent root: juce::File() children would land in "/".
    // Only "/" starts an absolute path here: the framework would expand a leading "~" too.
    if (! root.startsWithChar ('/'))
        return {};

    const auto prefix = root.endsWithChar ('/') ? root : root + "/";

    if (! expandedPath.startsWith (prefix))
        return {};

    auto parts = juce::StringArray::fromTokens (expandedPath.substring (prefix.length()), "/", "");
    parts.removeEmptyStrings (false);

    if (parts.isEmpty())
        return {};

    for (auto& part : parts)
        if (! isPlainName (part))
            return {};

    return juce::File (root).getChildFile (parts.joinIntoString ("/")).getFullPathName();
}
} // namespace Sorvan

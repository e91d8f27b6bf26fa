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

    // One pass over the parts: every listed file of a product comes through here on each check.
    // Empty parts (a doubled or trailing "/") are dropped; every other part must be a plain name.
    juce::String joined;
    auto text = expandedPath.getCharPointer();
    text += prefix.length();

    while (! text.isEmpty())
    {
        auto end = text;

        while (! end.isEmpty() && *end != '/')
            ++end;

        if (end != text)
        {
            const juce::String part (text, end);

            if (! isPlainName (part))
                return {};

            if (joined.isNotEmpty())
                joined << '/';

            joined << part;
        }

        text = end;

        if (! text.isEmpty())
            ++text;
    }

    if (joined.isEmpty())
        return {};

    // Plain names need none of the framework's resolving: only the root's own spelling counts.
    const auto base = juce::File (root).getFullPathName();
    return (base.endsWithChar ('/') ? base : base + "/") + joined;
}
} // namespace Sorvan

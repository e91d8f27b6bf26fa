#include "ServerPaths.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace Sorvan
{
bool isPlainName (const juce::String& name)
{
    return isPlainName (std::string_view (name.toRawUTF8()));
}

bool isPlainName (std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.front() == '~')
        return false;

    // On the UTF-8 bytes: every byte of a character beyond ASCII is 0x80 or above, so the single
    // bytes below 0x80 are the characters ruled out.
    for (auto c : name)
    {
        const auto byte = (unsigned char) c;

        if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7f)
            return false;
    }

    return true;
}

juce::String getLeadingPlaceholder (const juce::String& path)
{
    if (! path.startsWithChar ('$'))
        return {};

    const auto end = path.indexOfChar (1, '$');
    return end > 1 ? path.substring (0, end + 1) : juce::String();
}

namespace
{
// The root as the framework spells a path inside it ("." and ".." parts worked out, which it
// does only when a "./" follows them). Every file of a product asks for the same root, on each
// of its checks: the spelling is worked out once per root and thread.
const juce::String& spellingOf (const juce::String& root)
{
    thread_local juce::String lastRoot, lastSpelling;

    if (lastSpelling.isEmpty() || root != lastRoot)
    {
        lastSpelling = juce::File (root.endsWithChar ('/') ? root : root + "/").getFullPathName();
        lastRoot = root;
    }

    return lastSpelling;
}
} // namespace

juce::String resolveServerPath (const juce::String& root, const juce::String& expandedPath)
{
    // An empty root is an absent root: juce::File() children would land in "/".
    // Only "/" starts an absolute path here: the framework would expand a leading "~" too.
    if (! root.startsWithChar ('/'))
        return {};

    // The text must continue the root followed by "/" (one only when the root ends in "/").
    const std::string_view rootText (root.toRawUTF8());
    const std::string_view path (expandedPath.toRawUTF8());
    const auto prefixLength = rootText.size() + (rootText.back() == '/' ? 0 : 1);

    if (path.size() < prefixLength || path.compare (0, rootText.size(), rootText) != 0 || path[prefixLength - 1] != '/')
        return {};

    // One pass over the parts: every listed file of a product comes through here on each check.
    // Empty parts (a doubled or trailing "/") are dropped; every other part must be a plain name.
    const auto& base = spellingOf (root);
    const std::string_view baseText (base.toRawUTF8());

    std::string joined;
    joined.reserve (baseText.size() + 1 + path.size() - prefixLength);
    joined.append (baseText);

    if (baseText.empty() || baseText.back() != '/')
        joined += '/';

    const auto joinedStart = joined.size();

    for (auto rest = path.substr (prefixLength); ! rest.empty();)
    {
        const auto end = std::min (rest.find ('/'), rest.size());
        const auto part = rest.substr (0, end);

        if (! part.empty())
        {
            if (! isPlainName (part))
                return {};

            if (joined.size() > joinedStart)
                joined += '/';

            joined.append (part);
        }

        rest.remove_prefix (std::min (end + 1, rest.size()));
    }

    if (joined.size() == joinedStart)
        return {};

    // Plain names need none of the framework's resolving: the result is spelt as the framework
    // spells it, so callers may use the text as it is.
    return juce::String::fromUTF8 (joined.data(), (int) joined.size());
}
} // namespace Sorvan

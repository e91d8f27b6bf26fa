/*
 * Turns icon strings into drawables and outlines. An inline icon carries its SVG after the first
 * "/", and any other string names an embedded resource through a derived resource name.
 * getIconPath keys a process-wide cache by icon and refits the outline only when the area or the
 * placement differs from the stored one. It returns a reference into that cache entry, which the
 * next call for the same icon overwrites.
 */
#include "Icons.h"

#include <ResourceTable.h>

namespace Sorvan
{
namespace
{
bool isInlineIcon (const juce::String& icon)
{
    // The prefix alone decides: an inline string is never looked up in the resource table.
    return icon.startsWith ("inline:");
}

juce::String resourceNameFor (const juce::String& icon)
{
    // Keeps the text after the last "/", drops every "-" and turns every "." into "_", so
    // "icons/arrow-left.svg" becomes "arrowleft_svg".
    return icon.fromLastOccurrenceOf ("/", false, false)
        .removeCharacters ("-")
        .replaceCharacter ('.', '_');
}

juce::String loadResourceText (const juce::String& resourceName)
{
    int size = 0;
    const auto* bytes = ResourceTable::find (resourceName.toRawUTF8(), size);

    // A missing or empty resource gives an empty string, which then fails to parse and yields a
    // null drawable.
    if (bytes == nullptr || size <= 0)
        return {};

    return juce::String::fromUTF8 (bytes, size);
}

std::unique_ptr<juce::Drawable> drawableFromSvgText (const juce::String& svgText)
{
    // Text that does not parse as XML gives null without reaching the SVG reader.
    if (auto xml = juce::parseXML (svgText))
        return juce::Drawable::createFromSVG (*xml);

    return {};
}

struct IconCache
{
    IconCache()
    {
        // Paths count themselves in a leak detector of their own, a static made with the first
        // path. Making one here makes that static before the cache, so it is destroyed after the
        // cache's paths at exit instead of reporting them as leaked.
        const juce::Path first;
    }

    // 101 is the number of hash slots the map starts with.
    juce::HashMap<juce::String, IconCacheEntry> entries { 101 };
};

juce::HashMap<juce::String, IconCacheEntry>& getIconCache()
{
    // Built on the first call rather than at start-up, so the Path made in its constructor is the
    // first one ever made.
    static IconCache cache;
    return cache.entries;
}
} // namespace

std::unique_ptr<juce::Drawable> createIconDrawable (const juce::String& icon)
{
    if (isInlineIcon (icon))
        return drawableFromSvgText (icon.fromFirstOccurrenceOf ("/", false, false));

    return drawableFromSvgText (loadResourceText (resourceNameFor (icon)));
}

IconCacheEntry& getIconCacheEntry (const juce::String& key)
{
    // getReference inserts a default entry when the key is absent, and its empty path always
    // misses the cache test in getIconPath.
    return getIconCache().getReference (key);
}

const juce::Path& getIconPath (const juce::String& icon, juce::Rectangle<float> area, int placement, float inset)
{
    // Inline icons are keyed by "inline:" plus the name only, so two inline strings with the same
    // name share one entry whatever their SVG text.
    const auto key = isInlineIcon (icon) ? icon.upToFirstOccurrenceOf ("/", false, false) : icon;

    // Example: a 20 by 40 area with inset 0.1 gives d = 2 and a fitted area of 16 by 36 at (x + 2,
    // y + 2). At an inset of 0.5 the smaller side reaches zero, and beyond that it is clamped
    // there.
    const auto d = juce::jmin (area.getWidth(), area.getHeight()) * inset;
    const juce::Rectangle<float> fitted (area.getX() + d, area.getY() + d, juce::jmax (0.0f, area.getWidth() - 2.0f * d), juce::jmax (0.0f, area.getHeight() - 2.0f * d));

    auto& entry = getIconCacheEntry (key);

    // An empty stored path never counts as a hit, so an icon whose SVG fails to load is looked up
    // and parsed again on every call.
    if (! entry.path.isEmpty() && entry.area == fitted && entry.placement == placement)
        return entry.path;

    juce::Path path;

    if (auto drawable = createIconDrawable (icon))
    {
        drawable->setTransformToFit (fitted, juce::RectanglePlacement (placement));
        // With a null drawable the path stays empty, and an empty outline is stored and returned.
        path = drawable->getOutlineAsPath();
    }

    // The entry is overwritten in place, which is why a reference from an earlier call for the
    // same key changes under its holder.
    entry.area = fitted;
    entry.placement = placement;
    entry.path = std::move (path);
    return entry.path;
}

// The toolkit's own icons: one path each, drawn for these view boxes.
const juce::String clockIcon =
    "inline:clock/"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">"
    "<path d=\"M256 8a248 248 0 1 1 0 496a248 248 0 1 1 0-496z"
    "M256 64a192 192 0 1 0 0 384a192 192 0 1 0 0-384z"
    "M228 112h56v132l84 62-33 45-107-79z\"/>"
    "</svg>";

// The name between "inline:" and "/" is the cache key, so each inline icon needs a name of its
// own.
const juce::String deleteIcon =
    "inline:delete/"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 320 512\">"
    "<path d=\"M160 212L244 128L288 172L204 256L288 340L244 384L160 300L76 384L32 340L116 256L32 172L76 128Z\"/>"
    "</svg>";

const juce::String loginSignUpIcon =
    "inline:login-sign-up/"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">"
    "<path d=\"M320 48h96a64 64 0 0 1 64 64v288a64 64 0 0 1-64 64h-96v-56h96a8 8 0 0 0 8-8V112a8 8 0 0 0-8-8h-96z"
    "M32 220h184v-92l160 128-160 128v-92H32z\"/>"
    "</svg>";

const juce::String loginKeyIcon =
    "inline:login-key/"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">"
    "<path d=\"M152 136a120 120 0 1 1 0 240a120 120 0 1 1 0-240z"
    "M152 204a52 52 0 1 0 0 104a52 52 0 1 0 0-104z"
    "M256 228h232v56h-40v72h-56v-72h-32v48h-56v-48h-48z\"/>"
    "</svg>";
} // namespace Sorvan

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Sorvan
{
/** Icons are named by one string, either "inline:" + name + "/" + the SVG document, or the file
    name of an SVG embedded in the resource table (only the part after its last "/" counts).
*/

/** The icon as a drawable; null when its SVG is missing or is not an SVG document. */
std::unique_ptr<juce::Drawable> createIconDrawable (const juce::String& icon);

/** One icon's outline as last fitted. */
struct IconCacheEntry
{
    juce::Rectangle<float> area;
    int placement = juce::RectanglePlacement::centred;
    juce::Path path;
};

/** The cache entry of the key ("inline:" + name for inline icons, the whole string otherwise),
    made empty when absent. Message thread only.
*/
IconCacheEntry& getIconCacheEntry (const juce::String& key);

/** The icon's outline fitted into the area shrunk on every side by inset times its smaller side,
    with the placement flags (juce::RectanglePlacement). The outline is parsed again only when
    the icon is new or asked for in another area or placement. The reference stays valid until
    the next call for the same icon: draw it at once. Message thread only.
*/
const juce::Path& getIconPath (const juce::String& icon, juce::Rectangle<float> area, int placement, float inset);

/** Icons of the toolkit's own widgets. */
extern const juce::String clockIcon;
extern const juce::String deleteIcon;
extern const juce::String loginSignUpIcon;
extern const juce::String loginKeyIcon;
} // namespace Sorvan

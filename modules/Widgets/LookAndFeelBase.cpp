/*
 * Serves fonts by weight from a one-font-per-weight cache. Free functions reach that cache by
 * casting a component's look-and-feel, and fall back to a default-options font of the requested
 * height when the cast fails.
 */
#include "LookAndFeelBase.h"

namespace Sorvan
{
juce::Font LookAndFeelBase::getFontWithWeight (int weight, float height)
{
    return getCachedFont (weight, height);
}

juce::Font LookAndFeelBase::getFontWithHeight (float height)
{
    return getCachedFont (400, height);
}

juce::Font LookAndFeelBase::getCachedFont (int weight, float height)
{
    // Only the height is replaced, so a font that a derived look-and-feel stored keeps its
    // typeface.
    if (const auto found = fontCache.find (weight); found != fontCache.end())
        return found->second.withHeight (height);

    // A miss caches a default-options font under that weight, and later calls reuse it.
    const auto font = juce::Font (juce::FontOptions()).withHeight (height);
    fontCache.insert_or_assign (weight, font);
    return font;
}

namespace
{
LookAndFeelBase* findLookAndFeelBase (const juce::Component& component)
{
    // Gives null for a look-and-feel not derived from LookAndFeelBase, which sends callers to
    // their fallback font.
    return dynamic_cast<LookAndFeelBase*> (&component.getLookAndFeel());
}
} // namespace

juce::Font getFontWithWeight (const juce::Component& component, int weight, float height)
{
    if (auto* lookAndFeel = findLookAndFeelBase (component))
        return lookAndFeel->getFontWithWeight (weight, height);

    return juce::Font (juce::FontOptions (height));
}

juce::Font getFontWithHeight (const juce::Component& component, float height)
{
    if (auto* lookAndFeel = findLookAndFeelBase (component))
        return lookAndFeel->getFontWithHeight (height);

    return juce::Font (juce::FontOptions (height));
}
} // namespace Sorvan

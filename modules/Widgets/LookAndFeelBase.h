#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>

namespace Sorvan
{
/** The layer every look-and-feel of the system derives from: fonts asked for by weight (300 light
    .. 700 bold, CSS numbers) and height, served from one cached font per weight so that paint
    routines never look a typeface up by name.

    The framework's look-and-feel cannot carry these itself, so widgets reach them through
    getFontWithWeight() / getFontWithHeight() below, which cast the component's look-and-feel.
    Message thread only.
*/
class LookAndFeelBase : public juce::LookAndFeel_V4
{
public:
    LookAndFeelBase() = default;

    virtual juce::Font getFontWithWeight (int weight, float height);

    /** Weight 400 here; look-and-feels may choose another default weight. */
    virtual juce::Font getFontWithHeight (float height);

    /** The cached font of the weight with the height applied; a weight asked for the first time
        gets a font of default options, which is cached from then on.
    */
    virtual juce::Font getCachedFont (int weight, float height);

protected:
    /** One font per weight; derived look-and-feels store their embedded typefaces' fonts here. */
    std::unordered_map<int, juce::Font> fontCache;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeelBase)
};

/** The font of the weight and height from the component's look-and-feel; a look-and-feel that is
    not one of ours gives a default font of that height.
*/
juce::Font getFontWithWeight (const juce::Component& component, int weight, float height);

/** As above, with the look-and-feel's default weight. */
juce::Font getFontWithHeight (const juce::Component& component, float height);
} // namespace Sorvan

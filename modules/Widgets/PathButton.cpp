/*
 * Paints a button from an icon string, or from a unit-square custom path, over an optional rounded
 * background. The background's corners turn square on any side where the button is connected to a
 * neighbour. Colours come from the colour ids by toggle and mouse-over state, and are greyed when
 * the button is disabled. A disabled button is also faded through its alpha. Whether it wants
 * keyboard focus follows the Sorvan look and feel each time that or the parent hierarchy changes.
 */
#include "PathButton.h"

#include "Icons.h"
#include "LookAndFeel.h"

namespace Sorvan
{
PathButton::PathButton (const juce::String& iconToUse, float marginToUse, bool isSquare)
    : juce::Button ({})
    , icon (iconToUse)
    , margin (marginToUse)
    , square (isSquare)
{
    setWantsKeyboardFocus (false);
    repaint();
}

// For example, backgroundColourId while on and highlighted gives 0x3000302 + 4 + 1, which is
// backgroundOnOverColourId. When disabled, hue and alpha are kept, and saturation and brightness
// are scaled (by 0 and 0.375 unless changed).
juce::Colour PathButton::stateColour (int offColourId, bool highlighted) const
{
    // The "on" colours sit four ids above the "off" ones, the highlighted ones one above.
    const auto colour = findColour (offColourId + (getToggleState() ? 4 : 0) + (highlighted ? 1 : 0));

    if (isEnabled())
        return colour;

    return juce::Colour (colour.getHue(),
                         colour.getSaturation() * disabledSaturation,
                         colour.getBrightness() * disabledBrightness,
                         colour.getFloatAlpha());
}

void PathButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto h = (float) getHeight();
    const auto w = square ? h : (float) getWidth();

    const auto& iconString = getToggleState() && toggledIcon.isNotEmpty() ? toggledIcon : icon;
    const auto useCustomPath = iconString.isEmpty();
    juce::Path path;

    if (! useCustomPath)
    {
        // For icon strings the margin is a fraction of the height on both axes. For example, h 40,
        // w 100 and margin 0.25 give d 10 and an area of 80 by 20 at (10, 10). The size is clamped
        // at zero for large margins.
        const auto d = margin * h;
        const juce::Rectangle<float> area (d, d, juce::jmax (0.0f, w - 2.0f * d), juce::jmax (0.0f, h - 2.0f * d));
        path = getIconPath (iconString, area, placement, 0.0f);
    }
    else
    {
        path = customPath;
        // The custom path is scaled on each axis separately. With margin 0.25, w 100 and h 40, it
        // fills 50 by 20, offset by (25, 10).
        path.applyTransform (juce::AffineTransform::scale ((1.0f - 2.0f * margin) * w, (1.0f - 2.0f * margin) * h)
                                 .translated (margin * w, margin * h));
    }

    if (const auto background = stateColour (backgroundColourId, shouldDrawButtonAsHighlighted); ! background.isTransparent())
    {
        // For example, a cornerFactor of -6 gives 6 pixels, and 1.0 with h 40 gives 20.
        const auto corner = cornerFactor < 0.0f ? -cornerFactor : cornerFactor * h * 0.5f;
        juce::Path shape;
        shape.addRoundedRectangle (0.0f, 0.0f, w, h, corner, corner, ! (isConnectedOnLeft() || isConnectedOnTop()), ! (isConnectedOnRight() || isConnectedOnTop()), ! (isConnectedOnLeft() || isConnectedOnBottom()), ! (isConnectedOnRight() || isConnectedOnBottom()));
        g.setColour (background);
        g.fillPath (shape);
    }

    g.setColour (stateColour (iconColourId, shouldDrawButtonAsHighlighted));

    if (stroke)
        g.strokePath (path, juce::PathStrokeType (strokeThickness));
    else
        g.fillPath (path);
}

void PathButton::enablementChanged()
{
    repaint();

    auto alpha = 1.0f;

    if (! isEnabled())
    {
        auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
        // 0.5 is used when the look and feel is not Sorvan's own.
        alpha = lookAndFeel != nullptr ? lookAndFeel->disabledAlpha : 0.5f;
    }

    setAlpha (alpha);
}

void PathButton::lookAndFeelChanged()
{
    juce::Button::lookAndFeelChanged();
    updateKeyboardFocusWish();
}

void PathButton::parentHierarchyChanged()
{
    juce::Button::parentHierarchyChanged();
    updateKeyboardFocusWish();
}

void PathButton::updateKeyboardFocusWish()
{
    // With any other look and feel, the current focus wish stays as it is, which is false from the
    // constructor.
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (lookAndFeel->shouldWantKeyboardFocus());
}
} // namespace Sorvan

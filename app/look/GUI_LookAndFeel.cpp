/*
 * Gives the application's windows and controls their look. The constructor sets the colour scheme,
 * and every font request is scaled before it reaches the base class's cache. The drawing overrides
 * paint text buttons, switches, progress bars, modal panels and the main window's frame, title bar
 * and window buttons. The frame is clipped to the border strip and filled so that it continues the
 * title bar, sidebar and content panels it surrounds. Window buttons are built from unit-square
 * paths and placed at a fixed 44 by 30 size, measured from the window's outer edge rather than the
 * title bar's inner one.
 */
#include "GUI_LookAndFeel.h"

#include "OS_DocumentWindowButton.h"
#include "Palette.h"

#include <IOSToggle.h>
#include <Icons.h>
#include <PathButton.h>

namespace
{
// The same value as the window background set in the constructor, so the frame's top band and the
// title bar match it.
const juce::Colour titleBarColour { 0xff252f3a };
// The on colour of the switch knob, the fill of the progress bar and the face of a modal's default
// button.
const juce::Colour accentGreen { 0xff01e789 };

// The title bar and the sidebar whose colours the window frame continues.
constexpr int titleBarHeight = 26;
constexpr int sidebarWidth = 168;

// Every window button gets this size. Buttons follow one another at this width with no gap.
constexpr int windowButtonWidth = 44;
constexpr int windowButtonHeight = 30;

/** Brightness times 0.375, saturation kept: the switch's own disabled look. */
juce::Colour darkenedWhenDisabled (juce::Colour colour, const juce::Component& component)
{
    // Enabled components keep the colour unchanged. Otherwise a brightness of 0.8 becomes 0.3,
    // with hue, saturation and alpha untouched.
    if (component.isEnabled())
        return colour;

    return juce::Colour (colour.getHue(), colour.getSaturation(), colour.getBrightness() * 0.375f, colour.getFloatAlpha());
}

// Turns a centre line into a filled outline. The window buttons fill their shapes, so an outlined
// square must be stroked here first.
juce::Path strokedShape (const juce::Path& centreLine, float thickness)
{
    juce::Path outline;
    juce::PathStrokeType (thickness).createStrokedPath (outline, centreLine);
    return outline;
}

// addLineSegment makes a filled bar of the given thickness along the line, ready to be filled like
// the stroked shapes.
juce::Path lineShape (juce::Line<float> line, float thickness)
{
    juce::Path path;
    path.addLineSegment (line, thickness);
    return path;
}
} // namespace

// On a PathButton that is on, the background takes the grey of the off icon and the icon turns
// darker. Hovering brightens that background and darkens the icon a further 0.4.
GUI_LookAndFeel::GUI_LookAndFeel()
{
    const juce::Colour pathButtonOff (0xff888888);
    const juce::Colour pathButtonOnIcon (0xff444444);

    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff252f3a));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff27313c));
    setColour (juce::TextButton::textColourOffId, Palette::text);
    setColour (juce::TextButton::textColourOnId, Palette::text);
    setColour (juce::Label::textColourId, Palette::text);
    setColour (Sorvan::PathButton::iconColourId, pathButtonOff);
    setColour (Sorvan::PathButton::backgroundColourId, juce::Colours::transparentBlack);
    setColour (Sorvan::PathButton::iconOverColourId, juce::Colour (0xffdddddd));
    setColour (Sorvan::PathButton::backgroundOverColourId, juce::Colours::transparentBlack);
    setColour (Sorvan::PathButton::iconOnColourId, pathButtonOnIcon);
    setColour (Sorvan::PathButton::iconOnOverColourId, pathButtonOnIcon.darker (0.4f));
    setColour (Sorvan::PathButton::backgroundOnColourId, pathButtonOff);
    setColour (Sorvan::PathButton::backgroundOnOverColourId, pathButtonOff.brighter (0.4f));
    setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff4284ff));
    setColour (Sorvan::IOSToggle::knobOutlineOnColourId, juce::Colours::transparentBlack);
    setColour (Sorvan::IOSToggle::knobOutlineOffColourId, juce::Colours::transparentBlack);
    setColour (juce::ScrollBar::thumbColourId, Palette::scrollbarThumb);
    setColour (juce::ScrollBar::trackColourId, Palette::scrollbarThumb.brighter (0.4f));
    setColour (juce::ScrollBar::backgroundColourId, Palette::scrollbarBackground);
    setColour (juce::PopupMenu::backgroundColourId, Palette::content);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::content.interpolatedWith (Palette::text, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::text);
}

juce::Font GUI_LookAndFeel::getCachedFont (int weight, float height)
{
    // Applied on top of the weight's own height factor: the application's layouts were made
    // for text 1.10315² times the requested height.
    return Sorvan::LookAndFeel::getCachedFont (weight, height * 1.10315f);
}

bool GUI_LookAndFeel::shouldWantKeyboardFocus()
{
    return true;
}

juce::Font GUI_LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return getCachedFont (500, 13.0f);
}

void GUI_LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat();

    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
    {
        g.setColour (backgroundColour.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (bounds, 4.0f);
    }

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (bounds, 4.0f);
}

void GUI_LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // p is the knob's position from 0 (off) to 1 (on). An IOSToggle supplies its own animated
    // position, so the knob and colour can move between states.
    float p = button.getToggleState() ? 1.0f : 0.0f;

    if (auto* toggle = dynamic_cast<Sorvan::IOSToggle*> (&button))
        p = toggle->position;

    const auto bounds = button.getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    // The track is 34 by 17 and vertically centred. When the button is at least 34 wide, its
    // centre is at x + w - 17, so it sits flush right: for w = 100 its left edge is x + 66. When
    // the button is narrower, the track is centred at x + w / 2.
    const juce::Rectangle<float> track (x + w - 17.0f - juce::jmin (w, 34.0f) * 0.5f, y + h * 0.5f - 8.5f, 34.0f, 17.0f);
    g.setColour (darkenedWhenDisabled (juce::Colour (0xff0a0d10), button));
    g.fillRoundedRectangle (track, 8.5f);

    // The knob's colour blends from a grey (the sidebar colour 60% of the way to the text colour)
    // towards accentGreen as p goes from 0 to 1.
    g.setColour (darkenedWhenDisabled (Palette::sidebar.interpolatedWith (Palette::text, 0.6f).interpolatedWith (accentGreen, p), button));
    // The knob is 13 across and inset 2. It travels 17: its left edge is at track x + 2 when off
    // and track x + 19 when on, ending 2 short of the track's right end.
    g.fillEllipse (track.getX() + 17.0f * p + 2.0f, track.getY() + 2.0f, 13.0f, 13.0f);

    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (darkenedWhenDisabled (Palette::text, button));
        g.setFont (getFontWithWeight (500, 13.6f));
        // The text gets the width minus 46, which leaves the 34-wide track plus a 12 gap. A button
        // 47 or less wide gets no text width at all.
        g.drawFittedText (button.getButtonText(),
                          juce::Rectangle<float> (x, y, w >= 47.0f ? w - 46.0f : 0.0f, h).toNearestInt(),
                          juce::Justification::centredLeft,
                          10,
                          0.0f);
    }
}

// Paints nothing, so the window's corner resizer is not drawn.
void GUI_LookAndFeel::drawCornerResizer (juce::Graphics&, int, int, bool, bool)
{
}

void GUI_LookAndFeel::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    if (w <= 0 || h <= 0)
        return;

    const juce::Rectangle<int> whole (0, 0, w, h);
    juce::RectangleList<int> frame (whole);
    // Subtracting the inner area leaves only the border strip.
    frame.subtract (border.subtractedFrom (whole));

    const juce::Graphics::ScopedSaveState state (g);
    // Clipping to the strip lets the fills below cover whole bands without touching the window's
    // content.
    g.reduceClipRegion (frame);

    // For example, a border of 4 on each side makes the top band 30 high and runs the sidebar
    // colour to x = 172, with the content colour from there to the right edge.
    const auto bandTop = border.getTop() + titleBarHeight;
    const auto sidebarRight = border.getLeft() + sidebarWidth;

    g.setColour (titleBarColour);
    g.fillRect (0, 0, w, bandTop);
    g.setColour (Palette::sidebar);
    g.fillRect (juce::Rectangle<int>::leftTopRightBottom (0, bandTop, sidebarRight, h));
    g.setColour (Palette::content);
    g.fillRect (juce::Rectangle<int>::leftTopRightBottom (sidebarRight, bandTop, w, h));
}

void GUI_LookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX, int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft)
{
    // Windows whose name lacks the main window's prefix keep the standard LookAndFeel_V4 title
    // bar.
    if (! window.getName().startsWith ("Sorvan Halvane"))
    {
        juce::LookAndFeel_V4::drawDocumentWindowTitleBar (window, g, w, h, titleSpaceX, titleSpaceW, icon, drawTitleTextOnLeft);
        return;
    }

    g.setColour (titleBarColour);
    g.fillRect (0, 0, w, h);
    g.setColour (juce::Colour (0xff9ca0aa));
    g.setFont (getFontWithWeight (500, 14.0f));
    // The name is centred over the whole bar rather than over titleSpaceX and titleSpaceW, and the
    // icon is not drawn.
    g.drawText (window.getName(), 0, 0, w, h, juce::Justification::centred, false);
}

juce::Button* GUI_LookAndFeel::createDocumentWindowButton (int buttonType)
{
    // The shapes lie in a unit square, so each stroke is 0.12 of the shape's size before the
    // button scales it.
    constexpr auto thickness = 0.12f;
    const auto faint = juce::Colours::white.withAlpha (0.2f);

    // The title bar takes ownership of the button it is given.
    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        // The bar is horizontal and looks the same in both states.
        const auto shape = lineShape ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return std::make_unique<OS_DocumentWindowButton> ("minimise", faint, shape, shape).release();
    }

    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        juce::Path square;
        square.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);

        // Maximised: two overlapping windows.
        auto twoWindows = square;
        // The back window is an open line: up from the front square's top edge, across, down and
        // back to the front square's right side. Only its visible edges are drawn.
        twoWindows.startNewSubPath (0.3f, 0.0f);
        twoWindows.lineTo (0.3f, -0.3f);
        twoWindows.lineTo (1.3f, -0.3f);
        twoWindows.lineTo (1.3f, 0.7f);
        twoWindows.lineTo (1.0f, 0.7f);

        // The maximised shape spans about 1.3 units and scaling it to fit shrinks it more than the
        // square. Its stroke is 1.3 times thicker so that its lines come out about as thick as the
        // square's.
        return std::make_unique<OS_DocumentWindowButton> ("maximise", faint, strokedShape (square, thickness), strokedShape (twoWindows, thickness * 1.3f))
            .release();
    }

    if (buttonType == juce::DocumentWindow::closeButton)
    {
        auto cross = lineShape ({ 0.0f, 0.0f, 1.0f, 1.0f }, thickness);
        cross.addPath (lineShape ({ 1.0f, 0.0f, 0.0f, 1.0f }, thickness));
        // The close button is the only one that hovers red. Its two crossing bars share one path.
        return std::make_unique<OS_DocumentWindowButton> ("close", juce::Colours::red, cross, cross).release();
    }

    // Any other button type gets no button.
    return nullptr;
}

void GUI_LookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow& window, int titleBarX, int titleBarY, int titleBarW, int, juce::Button* minimiseButton, juce::Button* maximiseButton, juce::Button* closeButton, bool positionTitleBarButtonsOnLeft)
{
    const auto border = window.getBorderThickness();
    // Subtracting the border puts the buttons at the window's top edge, over the top border rather
    // than inside it.
    const auto y = titleBarY - border.getTop();

    // Places one button and moves x on by step. A missing button is skipped without moving x, so
    // the remaining buttons close up the gap.
    auto place = [y] (juce::Button* button, int& x, int step)
    {
        if (button == nullptr)
            return;

        button->setBounds (x, y, windowButtonWidth, windowButtonHeight);
        x += step;
    };

    if (positionTitleBarButtonsOnLeft)
    {
        // On the left the order from the edge is close, minimise, maximise.
        auto x = titleBarX - border.getLeft();
        place (closeButton, x, windowButtonWidth);
        place (minimiseButton, x, windowButtonWidth);
        place (maximiseButton, x, windowButtonWidth);
    }
    else
    {
        // On the right, x starts one button width in from the outer edge and steps leftwards. With
        // titleBarX 4, titleBarW 792 and a right border of 4, close goes to x = 756, maximise to
        // 712 and minimise to 668.
        auto x = titleBarX + titleBarW + border.getRight() - windowButtonWidth;
        place (closeButton, x, -windowButtonWidth);
        place (maximiseButton, x, -windowButtonWidth);
        place (minimiseButton, x, -windowButtonWidth);
    }
}

void GUI_LookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow)
{
    g.setColour (Palette::sidebar);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);

    // A negative progress (an indeterminate bar) leaves only the track; beyond 1 the fill runs
    // past the end.
    g.setColour (accentGreen);
    // The fill width is width times progress: a 200-wide bar at 0.25 fills 50.
    g.fillRoundedRectangle (0.0f, 0.0f, juce::jmax (0.0f, (float) ((double) width * progress)), (float) height, 4.0f);

    g.setColour (juce::Colours::white);
    g.setFont (getFontWithWeight (500, 14.0f));
    // The text is centred over the whole bar, filled and unfilled parts alike.
    g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
}

void GUI_LookAndFeel::drawModal (juce::Graphics& g, Sorvan::Modal& modal, float cornerRadius)
{
    const auto area = modal.getLocalBounds().toFloat();

    // The gradient is radial and centred on the top-left corner. It fades from gradientLight to
    // the content colour over a radius of 331.5 × √2, about 469 pixels.
    g.setGradientFill (juce::ColourGradient (Palette::gradientLight, area.getX(), area.getY(), Palette::content, area.getX() + 331.5f, area.getY() + 331.5f, true));
    g.fillRoundedRectangle (area, cornerRadius);

    g.setColour (juce::Colour (0xffb5b7c4));
    g.setFont (getPopupMenuFont().withHeight (35.0f));
    // The modal's name is its title, centred in a 100-high band at the top.
    g.drawText (modal.getName(), juce::Rectangle<float> (area.getX(), area.getY(), area.getWidth(), 100.0f), juce::Justification::centred, false);
}

void GUI_LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool isHighlighted, bool, const juce::String& icon)
{
    // Only a modal gives these buttons their corners.
    auto* modal = button.findParentComponentOfClass<Sorvan::Modal>();

    if (modal == nullptr)
        return;

    const auto enabled = button.isEnabled();
    // A button marked with the defaultButton property is drawn green, with dark text.
    const auto isDefault = (bool) button.getProperties().getWithDefault ("defaultButton", false);
    const auto bounds = button.getLocalBounds().toFloat();

    auto colour = isDefault ? accentGreen : juce::Colours::black.withAlpha (0.2f);

    // Hovering an enabled button shifts its colour slightly towards contrast.
    if (isHighlighted && enabled)
        colour = colour.contrasting (0.1f);

    g.setColour (Sorvan::dimmedWhenDisabled (colour, button));
    g.fillRoundedRectangle (bounds, 4.0f);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (colour.contrasting (0.5f));
        // The focus ring is inset 1 pixel, 2 thick, and uses the modal's corner radius.
        g.drawRoundedRectangle (1.0f, 1.0f, bounds.getWidth() - 2.0f, bounds.getHeight() - 2.0f, modal->getCornerRadius(), 2.0f);
    }

    const auto font = getFontWithWeight (400, bounds.getHeight() * 0.5f);
    // The icon is as wide as half the height, and the text and icon together are centred. On a 200
    // by 40 button with text 60 wide, iconSize is 20, totalWidth is 80 and x0 is 60.
    const auto iconSize = icon.isNotEmpty() ? bounds.getHeight() * 0.5f : 0.0f;
    const auto totalWidth = juce::GlyphArrangement::getStringWidth (font, button.getButtonText()) + iconSize;
    const auto x0 = bounds.getX() + (bounds.getWidth() - totalWidth) * 0.5f;

    g.setColour (Sorvan::dimmedWhenDisabled (isDefault ? juce::Colour (0xff242a3a) : Palette::text, button));

    // The icon is fitted into a box 0.7 of iconSize wide at x0. The text is right-justified in the
    // same totalWidth box, so it follows the icon.
    if (icon.isNotEmpty())
        g.fillPath (Sorvan::getIconPath (icon, { x0, bounds.getY(), juce::jmax (0.0f, 0.7f * iconSize), bounds.getHeight() }, juce::RectanglePlacement::centred, 0.0f));

    g.setFont (font);
    g.drawText (button.getButtonText(), juce::Rectangle<float> (x0, bounds.getY(), juce::jmax (0.0f, totalWidth), bounds.getHeight()), juce::Justification::centredRight, false);
}

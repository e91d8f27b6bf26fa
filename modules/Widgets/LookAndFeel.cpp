/*
 * A dark look-and-feel. The constructor registers embedded typefaces by weight, with per-weight
 * size metrics, and sets the colour scheme; the draw overrides then paint widgets from those
 * colours and fonts. Every interface font passes through getCachedFont, which applies the weight's
 * height factor, horizontal scale and kerning. getTypefaceForFont maps default and unavailable
 * families onto the embedded faces. Components tune the drawing through named properties such as
 * "radius", "drawArrow", "inset", "borderWidth", "altText" and "defaultButton". Vector shapes are
 * built once as stroked polylines and scaled by the font ascent when drawn.
 */
#include "LookAndFeel.h"

#include "DesktopDropshadow.h"
#include "FocusHighlighter.h"
#include "IOSToggle.h"
#include "Icons.h"
#include "PartlyRoundedRectangle.h"
#include "PathButton.h"
#include "StackBlur.h"
#include "TextEditorEx.h"

#include <ResourceTable.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>

namespace Sorvan
{
juce::Colour greyedForDisabled (juce::Colour colour)
{
    // Keeps hue and alpha, drops saturation to zero and brightness to three eighths: a colour at
    // full brightness becomes a grey of brightness 0.375.
    return juce::Colour (colour.getHue(), 0.0f, colour.getBrightness() * 0.375f, colour.getFloatAlpha());
}

juce::Colour dimmedWhenDisabled (juce::Colour colour, const juce::Component& component)
{
    // Enabled components keep the colour unchanged; the draw methods pass their widget colours
    // through this so disabled widgets turn grey.
    return component.isEnabled() ? colour : greyedForDisabled (colour);
}

namespace
{
struct FontRow
{
    // Looked up with ResourceTable::find in the constructor.
    const char* resourceName;
    // Key under which the typeface, its cached font and its metrics are stored.
    int weight;
    LookAndFeel::FontMetrics metrics;
};

// Inter's figures sit small for their nominal height next to the system faces the layouts were
// made with; a tenth more height and slightly tighter spacing bring them level.
constexpr FontRow fontTable[] = {
    { "InterLight_ttf", 300, { 1.10315f, 1.0f, -0.02f } },
    { "InterRegular_ttf", 400, { 1.10315f, 1.0f, -0.02f } },
    { "InterMedium_ttf", 500, { 1.10315f, 1.0f, -0.02f } },
    { "InterSemiBold_ttf", 600, { 1.10315f, 1.0f, -0.02f } },
    { "InterBold_ttf", 700, { 1.10315f, 1.0f, -0.02f } },
};

/** A closed outline of a polyline drawn with a round pen: the shapes of the look are given as
    centre lines and a thickness, so their extents are exact.
*/
juce::Path roundedStroke (std::initializer_list<juce::Point<float>> points, float thickness)
{
    juce::Path centreLine;
    auto first = true;

    for (const auto& p : points)
    {
        // The first point opens the path and each later point extends it with a straight segment.
        if (first)
            centreLine.startNewSubPath (p);
        else
            centreLine.lineTo (p);

        first = false;
    }

    juce::Path outline;
    // Curved joints and rounded caps push the outline half the thickness beyond every centre-line
    // point, which is where the extents in the shape comments below come from.
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (outline, centreLine);
    return outline;
}

/** Downward chevron in a 448 x 512 box: x 1.4 .. 446.6, y 142.8 .. 398.4, point at x 224. */
const juce::Path& comboBoxArrow()
{
    // Built once on first use and shared by every call; the end points at x 27.4 and 420.6 grow by
    // half of 52 to 1.4 and 446.6.
    static const auto path = roundedStroke ({ { 27.4f, 168.8f }, { 224.0f, 372.4f }, { 420.6f, 168.8f } }, 52.0f);
    return path;
}

/** Check mark in a 512 box: x 26 .. 486, y 79 .. 433. */
const juce::Path& tickShape()
{
    // Half of 64 widens 58 .. 454 to 26 .. 486 and 111 .. 401 to 79 .. 433.
    static const auto path = roundedStroke ({ { 58.0f, 289.0f }, { 186.0f, 401.0f }, { 454.0f, 111.0f } }, 64.0f);
    return path;
}

/** Right-pointing chevron in a 512 box: x 0.2 .. 255.8, y 33 .. 479, point at y 256. */
const juce::Path& subMenuArrow()
{
    // Half of 52 widens x 26.2 .. 229.8 to 0.2 .. 255.8 and y 59 .. 453 to 33 .. 479.
    static const auto path = roundedStroke ({ { 26.2f, 59.0f }, { 229.8f, 256.0f }, { 26.2f, 453.0f } }, 52.0f);
    return path;
}

const juce::String& modalLogoIcon()
{
    // Built once and passed to getIconPath by drawModal, which fills the resulting path in the
    // logo area.
    static const juce::String icon =
        "inline:modal-sorvan-logo/"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 800\">"
        "<path d=\"M800 400A400 400 0 1 0 0 400A400 400 0 1 0 800 400Z"
        "M730 400A330 330 0 1 1 70 400A330 330 0 1 1 730 400Z\"/>"
        "<g transform=\"translate(0 -28.5714) scale(3.5714286)\">"
        "<path d=\"M123 82.1A13.4 13.4 0 1 0 112 103.2A47 47 0 1 1 73.5 177.2A16.8 16.8 0 0 1 101 157.9"
        "A13.4 13.4 0 1 0 112 136.8A47 47 0 1 1 150.5 62.8A16.8 16.8 0 0 1 123 82.1Z\"/>"
        "</g></svg>";
    return icon;
}

float floatProperty (const juce::Component& component, const juce::Identifier& name, float defaultValue)
{
    // Falls back to defaultValue when the component has no property of that name.
    return (float) component.getProperties().getWithDefault (name, defaultValue);
}

bool boolProperty (const juce::Component& component, const juce::Identifier& name, bool defaultValue)
{
    return (bool) component.getProperties().getWithDefault (name, defaultValue);
}

float stringWidth (const juce::Font& font, const juce::String& text)
{
    // Width of the text laid out as glyphs in this font; drawModal and the menu code use it to
    // centre text and to place tab stops.
    return juce::GlyphArrangement::getStringWidth (font, text);
}
} // namespace

//==============================================================================
LookAndFeel::LookAndFeel()
{
    // Fitted text keeps its proportions everywhere in the process: squeezed glyphs look broken.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    // Each row's metrics are stored even when its resource is missing or fails to load, so
    // getCachedFont still sizes that weight; the font then falls back to the default face.
    for (const auto& row : fontTable)
    {
        int size = 0;

        // find reports the byte count through size; a missing or empty resource registers no
        // typeface for the row.
        if (const auto* data = ResourceTable::find (row.resourceName, size); data != nullptr && size > 0)
            addTypeface (row.weight, data, (size_t) size);

        fontMetrics[row.weight] = row.metrics;
    }

    // The shared dark background of windows, combo boxes, bubbles, tooltips, popup menus and code
    // editors, and the text colour of text buttons.
    const juce::Colour base (33, 42, 48);
    const juce::Colour aliceBlue (240, 248, 255);
    const auto whitesmoke = juce::Colours::whitesmoke;
    const juce::Colour editorText (0xff94aac2);

    setColour (juce::ResizableWindow::backgroundColourId, base);
    setColour (juce::ComboBox::backgroundColourId, base);
    setColour (juce::ComboBox::buttonColourId, base);
    setColour (juce::ComboBox::outlineColourId, juce::Colours::black);
    setColour (juce::ComboBox::textColourId, whitesmoke);
    setColour (juce::ComboBox::arrowColourId, whitesmoke);
    // Half-opaque whitesmoke, or three-quarter-opaque when on, with base as the text colour.
    setColour (juce::TextButton::buttonColourId, whitesmoke.withAlpha (0.5f));
    setColour (juce::TextButton::buttonOnColourId, whitesmoke.withAlpha (0.75f));
    setColour (juce::TextButton::textColourOffId, base);
    setColour (juce::TextButton::textColourOnId, base);
    setColour (juce::TextEditor::textColourId, editorText);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff29333f));
    setColour (juce::TextEditor::highlightColourId, editorText);
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff29333f));
    // Editor outlines are the editor text colour at 10% alpha, rising to 50% when focused, as
    // drawTextEditorOutline chooses.
    setColour (juce::TextEditor::outlineColourId, editorText.withMultipliedAlpha (0.1f));
    setColour (juce::TextEditor::focusedOutlineColourId, editorText.withMultipliedAlpha (0.5f));
    setColour (FocusHighlighter::ringColourId, juce::Colours::cornflowerblue);
    setColour (FocusHighlighter::innerGlowColourId, juce::Colours::transparentBlack);
    setColour (FocusHighlighter::outerGlowColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, whitesmoke);
    setColour (juce::ScrollBar::backgroundColourId, juce::Colours::black);
    // The thumb is white taken 80% of the way to black, so it is darker than the 50% track;
    // drawScrollbar blends the thumb toward the track on hover and uses the plain track colour
    // while dragging.
    setColour (juce::ScrollBar::thumbColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.8f));
    setColour (juce::ScrollBar::trackColourId, juce::Colours::white.interpolatedWith (juce::Colours::black, 0.5f));
    setColour (juce::BubbleComponent::backgroundColourId, base);
    setColour (juce::BubbleComponent::outlineColourId, juce::Colour (0, 0, 0));
    setColour (juce::TooltipWindow::backgroundColourId, base);
    setColour (juce::TooltipWindow::textColourId, whitesmoke);
    setColour (juce::TooltipWindow::outlineColourId, juce::Colours::black.withAlpha (0.1f));
    setColour (juce::PopupMenu::backgroundColourId, base);
    setColour (juce::PopupMenu::textColourId, aliceBlue);
    // The highlighted menu row is base moved 20% of the way toward aliceBlue.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, base.interpolatedWith (aliceBlue, 0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, aliceBlue);
    setColour (PathButton::iconColourId, whitesmoke.withAlpha (0.5f));
    setColour (PathButton::iconOverColourId, whitesmoke);
    setColour (PathButton::backgroundColourId, juce::Colours::transparentBlack);
    setColour (PathButton::backgroundOverColourId, juce::Colours::transparentBlack);
    setColour (PathButton::iconOnColourId, whitesmoke.withAlpha (0.5f));
    setColour (PathButton::iconOnOverColourId, whitesmoke);
    setColour (PathButton::backgroundOnColourId, juce::Colours::transparentBlack);
    setColour (PathButton::backgroundOnOverColourId, juce::Colours::transparentBlack);
    // Both knob outline colours are transparent, so drawToggleButton skips the knob ring unless a
    // component overrides them.
    setColour (IOSToggle::trackOffColourId, juce::Colours::black.withAlpha (0.8f));
    setColour (IOSToggle::knobOutlineOnColourId, juce::Colours::transparentBlack);
    setColour (IOSToggle::knobOutlineOffColourId, juce::Colours::transparentBlack);
    setColour (juce::CodeEditorComponent::backgroundColourId, base);
    setColour (juce::CodeEditorComponent::highlightColourId, juce::Colours::cornflowerblue);
    setColour (juce::CodeEditorComponent::defaultTextColourId, juce::Colours::white);
    setColour (juce::CodeEditorComponent::lineNumberBackgroundId, base);
    setColour (juce::CodeEditorComponent::lineNumberTextId, juce::Colours::cornflowerblue);
}

LookAndFeel::~LookAndFeel() = default;

void LookAndFeel::addTypeface (int weight, const void* data, size_t size)
{
    // Builds a typeface from the in-memory font data.
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);

    // A typeface that cannot be made leaves both maps untouched, so that weight falls back to 400
    // in getTypefaceForWeight.
    if (typeface == nullptr)
        return;

    // A later call for the same weight replaces the earlier face and its cached font.
    typefaces.insert_or_assign (weight, typeface);
    // The cached font is unsized; getCachedFont applies the height and metrics on every request.
    fontCache.insert_or_assign (weight, juce::Font (juce::FontOptions (typeface)));
}

//==============================================================================
juce::Font LookAndFeel::getFontWithHeight (float height)
{
    // Weight 500 with the table's factor 1.10315: a request for 10 gives a font 11.0315 high.
    return getCachedFont (500, height);
}

juce::Font LookAndFeel::getCachedFont (int weight, float height)
{
    // Metrics stored for the weight by the constructor.
    const auto metrics = fontMetrics[weight];
    const auto adjust = [&metrics, height] (const juce::Font& font)
    {
        // The height is scaled while horizontal scale and kerning are set rather than multiplied,
        // so adjusting an already adjusted font gives the same result.
        return font.withHeight (height * metrics.heightFactor)
            .withHorizontalScale (metrics.horizontalScale)
            .withExtraKerningFactor (metrics.extraKerning);
    };

    if (const auto found = fontCache.find (weight); found != fontCache.end())
        return adjust (found->second);

    // A weight with no embedded face gets the default font. The adjusted font is cached and
    // adjusted again on later calls, which is harmless because of the rule above.
    const auto font = adjust (juce::Font (juce::FontOptions()));
    fontCache.insert_or_assign (weight, font);
    return font;
}

bool LookAndFeel::shouldWantKeyboardFocus()
{
    return false;
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();

    // Fonts that ask for the default family or style get an embedded face: weight 700 when bold,
    // else 400.
    if (name == juce::Font::getDefaultSansSerifFontName() || name == juce::Font::getDefaultStyle())
        return getTypefaceForWeight (font.isBold() ? 700 : 400);

    // A named family the base class resolves is used as it is.
    if (auto named = LookAndFeelBase::getTypefaceForFont (font))
        return named;

    // The framework dereferences whatever this returns (an SVG <text> in "Helvetica" measures its
    // font at once): a family this machine lacks is drawn in the interface font instead.
    if (auto embedded = getTypefaceForWeight (font.isBold() ? 700 : 400))
        return embedded;

    // Reached only when no embedded face loaded: retries the base lookup with the system's default
    // sans-serif name and style.
    auto systemSans = font;
    systemSans.setTypefaceName (juce::Font::getDefaultSansSerifFontName());
    systemSans.setTypefaceStyle (juce::Font::getDefaultStyle());
    return LookAndFeelBase::getTypefaceForFont (systemSans);
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForWeight (int weight) const
{
    // The exact weight comes first, then 400; null when neither loaded.
    if (const auto found = typefaces.find (weight); found != typefaces.end())
        return found->second;

    if (const auto regular = typefaces.find (400); regular != typefaces.end())
        return regular->second;

    return nullptr;
}

//==============================================================================
void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The "radius" property sets the corner radius, 2 px by default.
    const auto radius = floatProperty (button, "radius", 2.0f);

    // Focused buttons get 1.3 times the saturation and others 0.9 times; disabled buttons are
    // drawn at half alpha.
    auto colour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    // A press shifts the colour 0.2 toward its contrasting colour and a hover only 0.05; the press
    // wins when both apply.
    if (shouldDrawButtonAsDown)
        colour = colour.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (0.05f);

    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), radius);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The text is 60% of the button height, capped at 16: a 20 px button gets 12 and a 30 px
    // button gets 16.
    return getFontWithHeight (juce::jmin ((float) buttonHeight * 0.6f, 16.0f));
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // p is the knob position from 0 (off) to 1 (on). An IOSToggle supplies its own position field,
    // so it can be drawn between the two states.
    float p = button.getToggleState() ? 1.0f : 0.0f;

    if (auto* toggle = dynamic_cast<IOSToggle*> (&button))
        p = toggle->position;

    const auto bounds = button.getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // The track is 1.66 times as wide as it is high: for h 20 it is 33.2 wide and the knob travels
    // 13.2 from off to on.
    const auto switchWidth = 1.66f * h;
    const auto knobShift = (switchWidth - h) * p;

    const auto trackOff = dimmedWhenDisabled (button.findColour (IOSToggle::trackOffColourId), button);
    const auto trackOn = dimmedWhenDisabled (button.findColour (juce::ToggleButton::tickColourId), button);
    // Squaring p keeps the track near its off colour until the knob is well across: at p 0.5 the
    // blend is only 0.25.
    g.setColour (trackOff.interpolatedWith (trackOn, p * p));
    g.fillRoundedRectangle (x, y, switchWidth, h, h * 0.5f);

    g.setColour (dimmedWhenDisabled (juce::Colours::lightgrey.interpolatedWith (juce::Colours::white, p), button));
    // The knob sits 3 px inside the track on every side; jmax keeps its size at zero for toggles
    // under 6 px high.
    const auto knobSize = juce::jmax (0.0f, h - 6.0f);
    g.fillEllipse (x + knobShift + 3.0f, y + 3.0f, knobSize, knobSize);

    const auto outline = dimmedWhenDisabled (button.findColour (IOSToggle::knobOutlineOffColourId)
                                                 .interpolatedWith (button.findColour (IOSToggle::knobOutlineOnColourId), p * p),
                                             button);

    // The outline ring is 1 px larger than the knob on every side and is skipped when its blended
    // colour is transparent.
    if (! outline.isTransparent())
    {
        const auto outlineSize = juce::jmax (0.0f, h - 4.0f);
        g.setColour (outline);
        g.drawEllipse (x + knobShift + 2.0f, y + 2.0f, outlineSize, outlineSize, 2.0f);
    }

    if (button.getButtonText().isNotEmpty())
    {
        // The text starts 10 px after the rounded track width and stops 2 px short of the right
        // edge. Its font is 80% of the height but never below 13.
        const auto r = (float) juce::roundToInt (switchWidth);
        g.setColour (dimmedWhenDisabled (button.findColour (juce::ToggleButton::textColourId), button));
        g.setFont (getFontWithHeight (juce::jmax (0.8f * h, 13.0f)));
        g.drawFittedText (button.getButtonText(),
                          juce::Rectangle<float> (x + r + 10.0f, y, juce::jmax (0.0f, w - (r + 10.0f) - 2.0f), h).toNearestInt(),
                          juce::Justification::centredLeft,
                          10,
                          0.0f);
    }
}

//==============================================================================
void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // TextEditorEx chooses its own corner size and which corners are rounded; plain editors get 5
    // px corners on all four.
    if (auto* editorEx = dynamic_cast<TextEditorEx*> (&editor))
    {
        // A transparent editor sits in a field that paints its own background.
        if (! editorEx->transparentBackground)
            fillPartlyRoundedRectangle (g, { 0.0f, 0.0f, (float) width, (float) height }, editor.findColour (juce::TextEditor::backgroundColourId), editorEx->cornerSize, editorEx->roundedCorners, juce::Colours::transparentBlack, 1.0f);
    }
    else
    {
        g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);
    }

    // Inside an AlertWindow a one-pixel line along the bottom stands in for the outline, which
    // drawTextEditorOutline skips there.
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr)
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.drawLine (0.0f, (float) height - 1.0f, (float) width, (float) height - 1.0f);
    }
}

void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The "borderWidth" property, 1 by default; a value of zero or less draws no outline.
    const auto borderWidth = floatProperty (editor, "borderWidth", 1.0f);

    if (auto* editorEx = dynamic_cast<TextEditorEx*> (&editor); editorEx != nullptr && editorEx->transparentBackground)
        return;

    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr || ! editor.isEnabled()
        || borderWidth <= 0.0f)
        return;

    // Read-only editors keep the normal outline colour even while focused.
    const auto focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    // Inset by half the border so the centred stroke stays inside the component: a 1 px border
    // runs from 0.5 to width - 0.5.
    g.drawRoundedRectangle (borderWidth * 0.5f, borderWidth * 0.5f, juce::jmax (0.0f, (float) width - borderWidth), juce::jmax (0.0f, (float) height - borderWidth), 5.0f, borderWidth);
}

//==============================================================================
void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    auto background = dimmedWhenDisabled (box.findColour (juce::ComboBox::backgroundColourId), box);
    auto outline = dimmedWhenDisabled (box.findColour (juce::ComboBox::outlineColourId), box);
    auto arrow = dimmedWhenDisabled (box.findColour (juce::ComboBox::arrowColourId), box);

    // A hover darkens all three colours by 0.2, and only on enabled boxes.
    if (box.isMouseOver (true) && box.isEnabled())
    {
        background = background.darker (0.2f);
        outline = outline.darker (0.2f);
        arrow = arrow.darker (0.2f);
    }

    // The "radius" property sets the corner radius, 3 px by default; the outline is 1 px.
    fillPartlyRoundedRectangle (g, { 0.0f, 0.0f, (float) width, (float) height }, background, floatProperty (box, "radius", 3.0f), allCorners, outline, 1.0f);

    if (boolProperty (box, "drawArrow", true))
    {
        // The arrow scales with the font ascent a: the 512 box shrinks to a, so the chevron spans
        // from about width - 1.66a to width - 0.79a and is centred vertically.
        // positionComboBoxText keeps the same 1.66a strip free of text.
        const auto a = getComboBoxFont (box).getAscent();
        g.setColour (arrow);
        g.fillPath (comboBoxArrow(), juce::AffineTransform::scale (a / 512.0f).translated ((float) width - 1.66f * a, ((float) height - a) * 0.5f));
    }
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The font is 85% of the box height, capped at 12.5: a 12 px box gets 10.2.
    return getFontWithHeight (juce::jmin ((float) box.getHeight() * 0.85f, 12.5f));
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto font = getComboBoxFont (box);

    // The label stops where the arrow's 1.66 × ascent strip begins; when "drawArrow" is false it
    // fills the box.
    if (boolProperty (box, "drawArrow", true))
        label.setBounds (0, 0, juce::jmax (0, box.getWidth() - juce::roundToInt (1.66f * font.getAscent())), box.getHeight());
    else
        label.setBounds (box.getLocalBounds());

    label.setFont (font);
}

//==============================================================================
void LookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A label inside a combo box takes the box's text colour, greyed when the box is disabled.
    // This overwrites the label's own colour on every paint.
    if (auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent()))
        label.setColour (juce::Label::textColourId, dimmedWhenDisabled (box->findColour (juce::ComboBox::textColourId), *box));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // The "altText" property, when not empty, is drawn in place of the label's text; getText
        // itself is unchanged.
        const auto altText = label.getProperties().getWithDefault ("altText", juce::String()).toString();

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        // The line limit is the number of font heights that fit the area, at least one.
        g.drawFittedText (altText.isNotEmpty() ? altText : label.getText(), area, label.getJustificationType(), juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());

        // This sets the colour used by drawRect at the end: the outline colour at the label's
        // alpha.
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

//==============================================================================
juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class builds the box. Only its font is replaced, by the interface font at the
    // base's height scaled by the weight-500 metrics.
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (getFontWithHeight (label->getFont().getHeight()));
    return label;
}

juce::Font LookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return standardFonts[1];
}

int LookAndFeel::getSliderPopupPlacement (juce::Slider&)
{
    return juce::BubbleComponent::below;
}

//==============================================================================
void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    const auto active = isMouseOver || isMouseDown;
    // The "inset" property overrides both defaults. By default the thumb shrinks 4 px on each side
    // at rest and 2 px under hover or drag, so it grows under the mouse.
    const auto inset = floatProperty (bar, "inset", active ? 2.0f : 4.0f);

    // The rounded background only shows while the bar is hovered or dragged.
    if (const auto background = bar.findColour (juce::ScrollBar::backgroundColourId); active && ! background.isTransparent())
    {
        g.setColour (background);
        // A radius of half the bar's thickness gives fully rounded ends.
        g.fillRoundedRectangle ((float) x, (float) y, (float) width, (float) height, (float) (isScrollbarVertical ? width : height) * 0.5f);
    }

    const auto thumb = isScrollbarVertical ? juce::Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                           : juce::Rectangle<int> (thumbStartPosition, y, thumbSize, height);

    // A thumb as large as the bar means there is nothing to scroll.
    if (thumb == bar.getLocalBounds())
        return;

    const auto track = bar.findColour (juce::ScrollBar::trackColourId);
    // A drag shows the track colour, a hover is halfway from thumb to track, and at rest the thumb
    // colour is used.
    const auto colour = isMouseDown ? track
                                    : bar.findColour (juce::ScrollBar::thumbColourId).interpolatedWith (track, isMouseOver ? 0.5f : 0.0f);

    const auto area = thumb.toFloat().reduced (inset);
    g.setColour (colour);
    g.fillRoundedRectangle (area, (isScrollbarVertical ? area.getWidth() : area.getHeight()) * 0.5f);
}

// Draws nothing, so resizable windows get no frame from this look.
void LookAndFeel::drawResizableFrame (juce::Graphics&, int, int, const juce::BorderSize<int>&)
{
}

//==============================================================================
void LookAndFeel::drawModal (juce::Graphics& g, Modal& modal, float cornerRadius)
{
    const auto area = modal.getLocalBounds().toFloat();

    // Drawing order: the panel, then a 100 px header rounded only on its top corners, then the
    // logo and title, then the outline over everything.
    g.setColour (modal.panelColour);
    g.fillRoundedRectangle (area, cornerRadius);

    juce::Path header;
    header.addRoundedRectangle (0.0f, 0.0f, area.getWidth(), 100.0f, cornerRadius, cornerRadius, true, true, false, false);
    g.setColour (modal.headerColour);
    g.fillPath (header);

    g.setColour (modal.headerColour.contrasting (0.66f));
    // The title uses the popup-menu face at 35 px, so it follows that font's weight and metrics.
    const auto font = getPopupMenuFont().withHeight (35.0f);
    const auto title = modal.getName();
    const auto titleWidth = stringWidth (font, title);

    // Logo and title sit centred as one group, 10 px apart.
    const juce::Rectangle<float> logoArea (area.getX() - 18.0f + (area.getWidth() - titleWidth) * 0.5f, 37.0f, 26.0f, 26.0f);
    // Example: width 400 and a title 100 wide put the logo at x 132 to 158 and the title at 168 to
    // 268, so the 136 px group is centred on 200.
    g.fillPath (getIconPath (modalLogoIcon(), logoArea, juce::RectanglePlacement::centred, 0.0f));

    g.setFont (font);
    // The title box starts 36 px after the logo's left edge (26 for the logo, 10 for the gap) and
    // spans the header's height.
    g.drawText (title, juce::Rectangle<float> (logoArea.getX() + 36.0f, area.getY(), area.getWidth(), 100.0f), juce::Justification::centredLeft, false);

    g.setColour (modal.outlineColour);
    g.drawRoundedRectangle (area, cornerRadius, 1.0f);
}

void LookAndFeel::drawModalButton (juce::Graphics& g, juce::Button& button, bool isHighlighted, bool, const juce::String& icon)
{
    // Only a modal gives these buttons their colours and corners.
    auto* modal = button.findParentComponentOfClass<Modal>();

    // Outside a modal the button draws nothing at all.
    if (modal == nullptr)
        return;

    const auto enabled = button.isEnabled();
    // The "defaultButton" property picks the accent fill, but only while the button is enabled; a
    // disabled default button looks like the others.
    const auto isDefault = boolProperty (button, "defaultButton", false);
    const auto radius = modal->getCornerRadius();
    const auto bounds = button.getLocalBounds().toFloat();

    auto colour = isDefault && enabled ? juce::Colour (0xfffc8152) : modal->panelColour.brighter (enabled ? 0.2f : 0.1f);

    if (isHighlighted && enabled)
        colour = colour.contrasting (0.1f);

    g.setColour (colour);
    g.fillRoundedRectangle (bounds, radius);

    // Only focus on the button itself counts, not focus on a child; the ring is inset 1 px so its
    // 2 px stroke stays inside.
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (colour.contrasting (0.5f));
        g.drawRoundedRectangle (1.0f, 1.0f, bounds.getWidth() - 2.0f, bounds.getHeight() - 2.0f, radius, 2.0f);
    }

    const auto& font = standardFonts[0];
    // An icon takes half the button height in the width budget but is drawn in a box 0.7 of that
    // wide; text and icon are then centred together as one group.
    const auto iconSize = icon.isNotEmpty() ? bounds.getHeight() * 0.5f : 0.0f;
    const auto totalWidth = stringWidth (font, button.getButtonText()) + iconSize;
    const auto x0 = bounds.getX() + (bounds.getWidth() - totalWidth) * 0.5f;

    g.setColour (juce::Colour (0xff121214).withMultipliedAlpha (enabled ? 1.0f : 0.5f));

    if (icon.isNotEmpty())
        g.fillPath (getIconPath (icon,
                                 { x0, bounds.getY(), juce::jmax (0.0f, 0.7f * iconSize), juce::jmax (0.0f, bounds.getHeight()) },
                                 juce::RectanglePlacement::centred,
                                 0.0f));

    g.setFont (font);
    // The text is right-justified in the group box, so it ends at the group's right edge and
    // leaves the icon its space on the left.
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> (x0, bounds.getY(), juce::jmax (0.0f, totalWidth), juce::jmax (0.0f, bounds.getHeight())),
                juce::Justification::centredRight,
                false);
}

//==============================================================================
// Popup menus
juce::Font LookAndFeel::getPopupMenuFont()
{
    // Weight 500 at 14, which the table's height factor makes about 15.44 high.
    return getFontWithWeight (500, 14.0f);
}

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    const auto text = findColour (juce::PopupMenu::textColourId);

    // Without a compositor the menu window is opaque: its corners would show the framework's
    // white, so the whole window takes the menu's colour.
    if (! juce::Desktop::canUseSemiTransparentWindows())
    {
        g.setColour (background);
        g.fillRect (0, 0, width, height);
    }

    g.setColour (background);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 5.0f);

    // The outline is the background taken 10% of the way toward the text colour, inset half a
    // pixel so the 1 px stroke stays inside.
    g.setColour (background.interpolatedWith (text, 0.1f));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f), juce::jmax (0.0f, (float) height - 1.0f), 5.0f, 1.0f);
}

void LookAndFeel::drawPopupMenuColumnSeparatorWithOptions (juce::Graphics& g, const juce::Rectangle<int>& bounds, const juce::PopupMenu::Options&)
{
    g.setColour (findColour (juce::PopupMenu::backgroundColourId)
                     .interpolatedWith (findColour (juce::PopupMenu::highlightedTextColourId), 0.1f));

    const auto area = bounds.toFloat();
    // d leaves a 1.5 px strip centred in the column: for the 4 px column width returned below, d
    // is 1.25 and the strip runs from 1.25 to 2.75.
    const auto d = area.getWidth() * 0.5f - 0.75f;
    g.fillRect (juce::Rectangle<float> (area.getX() + d, area.getY(), juce::jmax (0.0f, area.getWidth() - 2.0f * d), juce::jmax (0.0f, area.getHeight())));
}

void LookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    const auto r = area.toFloat();

    // An empty area keeps the current font; otherwise the header is bold at 60% of the row height.
    if (r.getHeight() > 0.0f)
        g.setFont (getFontWithWeight (700, 0.6f * r.getHeight()));

    g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    g.drawText (sectionName,
                juce::Rectangle<float> (r.getX() + 5.0f, r.getY(), juce::jmax (0.0f, r.getWidth() - 10.0f), r.getHeight()),
                juce::Justification::centredLeft,
                true);
}

void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& itemArea, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour*)
{
    const auto background = findColour (juce::PopupMenu::backgroundColourId);
    const auto textColourNormal = findColour (juce::PopupMenu::textColourId);
    const auto highlightedBackground = findColour (juce::PopupMenu::highlightedBackgroundColourId);
    const auto highlightedText = findColour (juce::PopupMenu::highlightedTextColourId);

    const auto x = (float) itemArea.getX(), y = (float) itemArea.getY();
    const auto w = (float) itemArea.getWidth(), h = (float) itemArea.getHeight();

    if (isSeparator)
    {
        // A 1.5 px line centred vertically and indented 2 × h on each side: for h 10 it runs from
        // x + 20 to x + w - 20.
        const auto d = h * 0.5f - 0.75f;
        g.setColour (background.interpolatedWith (highlightedText, 0.1f));
        g.fillRect (juce::Rectangle<float> (x + 2.0f * h, y + d, juce::jmax (0.0f, w - 4.0f * h), juce::jmax (0.0f, h - 2.0f * d)));
        return;
    }

    const auto itemHeight = juce::jmax (0.0f, h);
    auto font = getPopupMenuFont();

    // The font is never taller than the item height divided by 1.3: an 18 px item cuts the 15.44
    // px menu font to about 13.85.
    if (font.getHeight() > itemHeight / 1.3f && itemHeight > 0.0f)
        font = font.withHeight (itemHeight / 1.3f);

    // A ticked item uses the highlighted text colour even when it is not highlighted.
    auto textColour = isTicked ? highlightedText : textColourNormal;
    const auto r = juce::jmax (0.0f, w - 5.0f);

    if (isHighlighted && isActive)
    {
        g.setColour (highlightedBackground);
        // The highlight is inset by itemHeight / 5.2 on the left and is itemHeight / 2.6 narrower,
        // with 0.5 px off the top and bottom.
        g.fillRoundedRectangle (x + 2.5f + itemHeight / 5.2f, y + 0.5f, juce::jmax (0.0f, r - itemHeight / 2.6f), juce::jmax (0.0f, itemHeight - 1.0f), 2.5f);
        textColour = highlightedText;
    }

    if (! isActive)
        textColour = background.interpolatedWith (highlightedText, 0.3f);

    g.setColour (textColour);
    g.setFont (font);

    // Layout: the margin is 5% of the width but at most 5 px, an icon column itemHeight / 1.3 wide
    // comes next, and the text takes the rest.
    const auto margin = juce::jmin (w * 0.05f, 5.0f);
    const auto left = x + 2.5f + margin;
    const auto room = juce::jmax (0.0f, r - 2.0f * margin);
    const auto iconColumn = juce::jmin (itemHeight / 1.3f, room);
    auto textStart = left + iconColumn;
    auto textWidth = room - iconColumn;
    // The ascent of the unshrunk menu font, so the tick and arrow do not follow the shrink above.
    const auto ascent = getPopupMenuFont().getAscent();

    if (icon != nullptr)
    {
        icon->drawWithin (g, { left, y, iconColumn, itemHeight }, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        // With an icon the text moves a further itemHeight / 2.6 to the right, or less when the
        // text room is smaller.
        const auto gap = juce::jmin (itemHeight / 2.6f, textWidth);
        textStart += gap;
        textWidth -= gap;
    }
    else if (isTicked)
    {
        // A ticked item with a submenu shows a dot 45% of the icon column wide; one without a
        // submenu shows the tick shape.
        if (hasSubMenu)
        {
            const auto dot = 0.45f * iconColumn;
            g.fillEllipse (left + 0.275f * iconColumn, y + (itemHeight - dot) * 0.5f, dot, dot);
        }
        else
        {
            // Scaling by ascent / 640 turns the tick's 512 box into 0.8 of the ascent.
            g.fillPath (tickShape(), juce::AffineTransform::scale (ascent / 640.0f).translated (itemHeight - 0.9f * ascent, (itemHeight - ascent) * 2.0f / 3.0f));
        }
    }

    if (hasSubMenu)
        g.fillPath (subMenuArrow(), juce::AffineTransform::scale (ascent * 0.9f / 512.0f).translated (textStart + textWidth - ascent / 1.3f, (itemHeight - ascent) * 5.0f / 9.0f));

    // Keeps up to 3 px free at the right of the text, or all of the width when it is narrower than
    // that.
    textWidth -= juce::jmin (3.0f, textWidth);

    const auto top = juce::roundToInt (y);
    // The row height comes from the rounded bottom edge minus the rounded top, so adjacent rows
    // neither overlap nor leave a gap.
    const auto rowHeight = juce::roundToInt (h + y) - top;
    const auto startX = juce::roundToInt (textStart);

    // Each tab-separated column starts at the next multiple of the width of ten spaces: with a tab
    // width of 50, a 70 px column moves the next one 100 px on.
    if (text.containsChar ('\t'))
    {
        juce::StringArray columns;
        columns.addTokens (text, "\t", {});

        const auto tabWidth = stringWidth (font, juce::String::repeatedString (" ", 10));
        auto offset = 0.0f;
        auto remaining = textWidth;

        for (const auto& column : columns)
        {
            g.drawFittedText (column, startX + juce::roundToInt (offset), top, juce::roundToInt (remaining), rowHeight, juce::Justification::centredLeft, 1, 0.0f);

            const auto measured = stringWidth (font, column);
            // An exact multiple stays where it is (a 50 px column advances 50); a zero tab width
            // advances by the measured width.
            const auto advance = tabWidth > 0.0f ? std::ceil (measured / tabWidth) * tabWidth : measured;
            // The step is capped at the remaining width, so later columns get zero width instead
            // of overrunning the item.
            const auto step = juce::jmin (advance, remaining);
            offset += step;
            remaining -= step;
        }
    }
    else
    {
        g.drawFittedText (text, startX, top, juce::roundToInt (textStart + textWidth) - startX, rowHeight, juce::Justification::centredLeft, 1, 0.0f);
    }

    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is 75% of the item font's height at 95% horizontal scale, right-aligned in
        // the same text area.
        g.setFont (font.withHeight (font.getHeight() * 0.75f).withHorizontalScale (0.95f));
        g.drawText (shortcutKeyText, juce::Rectangle<float> (textStart, y, textWidth, itemHeight), juce::Justification::centredRight, true);
    }
}

int LookAndFeel::getMenuWindowFlags()
{
    return 0;
}

void LookAndFeel::preparePopupMenuWindow (juce::Component& newWindow)
{
    // A soft shadow needs a compositor; without one the window stays opaque and unshadowed.
    if (! juce::Desktop::canUseSemiTransparentWindows())
        return;

    // Not opaque, so the window does not fill the areas outside the rounded corners drawn by
    // drawPopupMenuBackground.
    newWindow.setOpaque (false);
    DesktopDropshadow::attachTo (newWindow);
}

bool LookAndFeel::shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&)
{
    // Menus keep their own size rather than following the target component's scale.
    return false;
}

int LookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    return 10;
}

int LookAndFeel::getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&)
{
    return 4;
}

//==============================================================================
// Tooltips
juce::TextLayout LookAndFeel::layoutTooltipText (const juce::String& text)
{
    const auto textColour = findColour (juce::TooltipWindow::textColourId);
    const auto dimmed = textColour.interpolatedWith (findColour (juce::TooltipWindow::backgroundColourId), 0.5f);

    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centredLeft);

    // A line starting with '#' is drawn in a colour halfway toward the background. Every '#' is
    // removed from every line, not only a leading one.
    for (const auto& line : juce::StringArray::fromLines (text))
        attributed.append (line.removeCharacters ("#") + "\n", standardFonts[1], line.startsWith ("#") ? dimmed : textColour);

    juce::TextLayout layout;
    // The text wraps at a width of 600.
    layout.createLayout (attributed, 600.0f);
    return layout;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> mouse, juce::Rectangle<int> parentArea)
{
    const auto f = standardFonts[1].getHeight();
    const auto layout = layoutTooltipText (tipText);
    // Padding of 3.5 font heights in width and 2.5 in height: with f 15 and a 200 × 30 layout, the
    // tooltip is 252 × 67.
    const auto w = (int) (layout.getWidth() + 3.5f * f);
    const auto h = (int) (2.5f * f + layout.getHeight());

    // Open away from the nearer screen edges: left of the mouse on the right half, above it on
    // the lower half.
    const auto x = mouse.x > parentArea.getCentreX() ? mouse.x - w : (int) ((float) mouse.x + f);
    // The tooltip keeps f / 3 vertical distance from the mouse on both sides.
    const auto y = mouse.y > parentArea.getCentreY() ? mouse.y - (int) (f / 3.0f + (float) h) : mouse.y + (int) (f / 3.0f);

    // Clamped inside parentArea; a tooltip larger than that area is cut to its size and pinned to
    // its top-left corner.
    return { juce::jlimit (parentArea.getX(), parentArea.getX() + juce::jmax (0, parentArea.getWidth() - w), x),
             juce::jlimit (parentArea.getY(), parentArea.getY() + juce::jmax (0, parentArea.getHeight() - h), y),
             juce::jmin (parentArea.getWidth(), w),
             juce::jmin (parentArea.getHeight(), h) };
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto f = standardFonts[1].getHeight();
    const auto e = f * 0.5f;
    const auto fw = (float) width, fh = (float) height;

    // The shadow is a half-black rounded rectangle inset by e = f / 2, blurred and drawn first; it
    // is skipped when the width or height is zero.
    if (width > 0 && height > 0)
    {
        juce::Image shadow (juce::Image::ARGB, width, height, true);

        {
            juce::Graphics shadowGraphics (shadow);
            shadowGraphics.setColour (juce::Colours::black.withAlpha (0.5f));
            shadowGraphics.fillRoundedRectangle (e, e, juce::jmax (0.0f, fw - f), juce::jmax (0.0f, fh - f), 5.0f);
        }

        // The blur radius is e truncated to whole pixels.
        stackBlur (shadow, (juce::uint32) (int) e);
        g.drawImageAt (shadow, 0, 0);
    }

    const auto inset = 1.0f + e;
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    // The body is inset by 1 + e and raised by f / 8, so more of the shadow shows below it than
    // above.
    g.fillRoundedRectangle (inset, inset - f / 8.0f, juce::jmax (0.0f, fw - 2.0f * inset), juce::jmax (0.0f, fh - 2.0f * inset), 5.0f);

    if (const auto outline = findColour (juce::TooltipWindow::outlineColourId); ! outline.isTransparent())
    {
        // The outline sits 0.6 px inside the body's edge, is 1.2 px wide and is raised by the same
        // f / 8.
        const auto e2 = e + 0.6f;
        g.setColour (outline);
        g.drawRoundedRectangle (e2, e2 - f / 8.0f, juce::jmax (0.0f, fw - 2.0f * e2), juce::jmax (0.0f, fh - 2.0f * e2), 5.0f, 1.2f);
    }

    const auto layout = layoutTooltipText (text);
    // The text is centred in the window and raised by f / 8 like the body.
    layout.draw (g, { (fw - layout.getWidth()) * 0.5f, (fh - layout.getHeight()) * 0.5f - f / 8.0f, layout.getWidth(), layout.getHeight() });
}

//==============================================================================
// Bubbles
void LookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip, const juce::Rectangle<float>& body)
{
    const auto w = juce::jmax (0.0f, body.getWidth() - 1.0f);
    const auto h = juce::jmax (0.0f, body.getHeight() - 1.0f);
    constexpr auto corner = 3.0f;

    // The pointer's depth is two thirds of the gap between the tip and the body: a tip 9 px above
    // the body's top gives a pointer 6 px deep on a 12 px base.
    const auto above = (body.getY() - tip.y) * 2.0f / 3.0f;
    const auto below = (tip.y - (body.getHeight() + body.getY())) * 2.0f / 3.0f;

    // When the tip lies within 0.15 px of the body vertically (beside it or inside it), the base
    // class draws the bubble.
    if (above <= 0.1f && below <= 0.1f)
    {
        LookAndFeel_V4::drawBubble (g, bubble, tip, body);
        return;
    }

    // The pointer sits in the middle of the edge that faces the tip, whatever the tip's x.
    juce::Path path;
    path.startNewSubPath (corner, 0.0f);

    if (above > 0.1f)
    {
        path.lineTo (w * 0.5f - above, 0.0f);
        path.lineTo (w * 0.5f, -above);
        path.lineTo (w * 0.5f + above, 0.0f);
    }

    path.lineTo (w - corner, 0.0f);
    path.quadraticTo (w, 0.0f, w, corner);
    path.lineTo (w, h - corner);
    path.quadraticTo (w, h, w - corner, h);

    // The pointer goes on the bottom edge only when it is not on the top, so one bubble never gets
    // two.
    if (above <= 0.1f)
    {
        path.lineTo (w * 0.5f + below, h);
        path.lineTo (w * 0.5f, h + below);
        path.lineTo (w * 0.5f - below, h);
    }

    path.lineTo (corner, h);
    path.quadraticTo (0.0f, h, 0.0f, h - corner);
    path.lineTo (0.0f, corner);
    path.quadraticTo (0.0f, 0.0f, corner, 0.0f);
    path.closeSubPath();
    // The path is built in body-local coordinates from 0 to w and h, then moved onto the body with
    // a half-pixel offset so the 1 px stroke covers whole pixels.
    path.applyTransform (juce::AffineTransform::translation (body.getX() + 0.5f, body.getY() + 0.5f));

    g.setColour (bubble.findColour (juce::BubbleComponent::backgroundColourId));
    g.fillPath (path);
    g.setColour (bubble.findColour (juce::BubbleComponent::outlineColourId));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

//==============================================================================
// Table headers
void LookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName, int, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);

    // A pressed column fills with the full highlight; a hovered one fills at 62.5% of its alpha.
    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    // 4 px of padding on each side; columns under 9 px wide get no text width.
    auto textWidth = width >= 9 ? width - 8 : 0;

    const auto forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const auto backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;

    if (forwards || backwards)
    {
        // The sort arrow takes up to half the height out of the text width.
        const auto s = juce::jmin (textWidth, height / 2);
        textWidth -= s;

        // The arrow box starts 6 px after the text and has a 2 px margin. Sizes under 5 become
        // zero, so isEmpty skips the arrow in tiny columns.
        const juce::Rectangle<float> arrowArea ((float) textWidth + 6.0f, 2.0f, s >= 5 ? (float) (s - 4) : 0.0f, height >= 5 ? (float) (height - 4) : 0.0f);

        if (! arrowArea.isEmpty())
        {
            juce::Path triangle;
            // A unit triangle whose apex points up when sorted forwards (-0.8) and down when
            // sorted backwards, scaled to fit the box with its proportions kept.
            triangle.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
            triangle.applyTransform (triangle.getTransformToScaleToFit (arrowArea, true));
            g.setColour (juce::Colour (0x99000000));
            g.fillPath (triangle);
        }
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));

    // A zero height keeps the current font; otherwise the text is half the header height.
    if (height > 0)
        g.setFont (getFontWithHeight ((float) height * 0.5f));

    g.drawFittedText (columnName, 4, 0, textWidth, juce::jmax (0, height), juce::Justification::centredLeft, 1);
}
} // namespace Sorvan

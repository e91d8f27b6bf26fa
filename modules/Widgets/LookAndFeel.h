#pragma once

#include "LookAndFeelBase.h"
#include "Modal.h"

#include <array>
#include <unordered_map>

namespace Sorvan
{
/** A colour as a disabled component draws it: same hue and alpha, no saturation, brightness
    times 0.375.
*/
juce::Colour greyedForDisabled (juce::Colour colour);

/** The colour, or its greyed form when the component is disabled. */
juce::Colour dimmedWhenDisabled (juce::Colour colour, const juce::Component& component);

/** The maker's look-and-feel: a dark colour table, the embedded Inter family in five weights with
    per-weight metrics, its own buttons, switches, labels, combo boxes, text editors, scroll bars,
    popup menus, tooltips, bubbles and table headers, and the drawing of modal panels.

    Widgets take styling hints from their component properties: "radius", "drawArrow", "altText",
    "borderWidth", "inset" and "defaultButton". Message thread only.
*/
class LookAndFeel : public LookAndFeelBase,
                    public Modal::LookAndFeelMethods
{
public:
    LookAndFeel();
    ~LookAndFeel() override;

    /** Adjustments applied to every font of one weight. */
    struct FontMetrics
    {
        float heightFactor = 1.0f;
        float horizontalScale = 1.0f;
        float extraKerning = 0.0f;
    };

    //==============================================================================
    juce::Font getFontWithHeight (float height) override;
    juce::Font getCachedFont (int weight, float height) override;

    /** Whether the toolkit's icon buttons, switches and text editors take the keyboard focus. */
    virtual bool shouldWantKeyboardFocus();

    /** Inter for the framework's placeholder names, the system's face for other names, and Inter
        again for a name the system does not have: never null while any face can be found. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** The embedded typeface of the weight, else the one of weight 400; null when both are missing. */
    juce::Typeface::Ptr getTypefaceForWeight (int weight) const;

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

    //==============================================================================
    // Popup menus, tooltips, bubbles and table headers.
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    int getMenuWindowFlags() override;
    void preparePopupMenuWindow (juce::Component& newWindow) override;
    bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;
    void drawPopupMenuColumnSeparatorWithOptions (juce::Graphics&, const juce::Rectangle<int>& bounds, const juce::PopupMenu::Options&) override;
    int getPopupMenuColumnSeparatorWidthWithOptions (const juce::PopupMenu::Options&) override;

    /** The tooltip text laid out: one paragraph a line, "#" removed, lines that began with "#"
        dimmed towards the tooltip background; at most 600 px wide.
    */
    juce::TextLayout layoutTooltipText (const juce::String& text);
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& positionOfTip, const juce::Rectangle<float>& body) override;

    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName, int columnId, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;

    //==============================================================================
    void drawModal (juce::Graphics&, Modal&, float cornerRadius) override;
    void drawModalButton (juce::Graphics&, juce::Button&, bool isHighlighted, bool isDown, const juce::String& icon) override;

    /** The alpha that the toolkit's widgets give themselves while disabled. */
    float disabledAlpha = 0.5f;

protected:
    /** Makes the typeface of the weight from font-file bytes and caches a font of it. */
    void addTypeface (int weight, const void* data, size_t size);

    std::unordered_map<int, FontMetrics> fontMetrics;
    std::unordered_map<int, juce::Typeface::Ptr> typefaces;

    /** Fonts of the framework's default options: [1] for tooltips and slider pop-ups, [0] for
        the modal buttons.
    */
    const std::array<juce::Font, 3> standardFonts { juce::Font (juce::FontOptions()),
                                                    juce::Font (juce::FontOptions()),
                                                    juce::Font (juce::FontOptions()) };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};
} // namespace Sorvan

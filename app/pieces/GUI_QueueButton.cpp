/*
 * A toggling sidebar button that paints the queue figures straight from a shared progress
 * formatter. It registers a callback under its own address in the formatter's callbacks. That
 * callback copies the progress into its child bar and repaints. The destructor erases the entry,
 * because the callback captures this. Each paint reads the formatter's texts and queue size
 * afresh.
 */
#include "GUI_QueueButton.h"

#include "look/AppIcons.h"
#include "look/Palette.h"
#include "pieces/ProgressFormatter.h"

#include <LookAndFeelBase.h>

GUI_QueueButton::GUI_QueueButton (ProgressFormatter& formatter, const juce::String& text)
    : juce::TextButton (text)
    , progressFormatter (formatter)
{
    setClickingTogglesState (true);
    addAndMakeVisible (progressBar);
    // The bar sits between the title row, which ends at 30, and the size row, which starts at 43.
    progressBar.setBounds (12, 40, 125, 2);

    // The count badge and the texts change with the queue: the whole button repaints.
    progressFormatter.callbacks[this] = [this]
    {
        progressBar.value = progressFormatter.progress;
        progressBar.repaint();
        repaint();
    };
}

GUI_QueueButton::~GUI_QueueButton()
{
    progressFormatter.callbacks.erase (this);
}

void GUI_QueueButton::paintButton (juce::Graphics& g, bool mouseOver, bool down)
{
    const auto width = (float) getWidth();

    // The count is later drawn in this same colour, so its digits look cut out of the badge.
    const auto background = Palette::entryBackground (getToggleState(), mouseOver || down, Palette::buttonBackground);
    g.setColour (background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    const auto& icon = getAppIcon (AppIcon::queue);
    const auto font = Sorvan::getFontWithWeight (*this, 500, 14.0f);
    g.setColour (Palette::buttonIcon);
    g.fillPath (icon, icon.getTransformToScaleToFit ({ 10.0f, 10.0f, 20.0f, 20.0f }, true));

    g.setFont (font);
    g.drawText (getButtonText(), juce::Rectangle<float> (40.0f, 10.0f, width - 40.0f, 20.0f), juce::Justification::centredLeft, false);

    const juce::Rectangle<float> sizeArea (10.0f, 43.0f, width - 20.0f, 20.0f);
    g.drawText (progressFormatter.downloadedText, sizeArea, juce::Justification::left, false);
    g.drawText (progressFormatter.percentText, sizeArea, juce::Justification::right, false);

    const auto count = juce::String (progressFormatter.queueSize);
    const auto textWidth = juce::GlyphArrangement::getStringWidth (font, count);
    // A count 8 pixels wide gives badgeWidth 20 and a 16 by 16 circle. One 15 wide gives 25 and a
    // 21-pixel rounded rectangle. Either way the badge ends 12 pixels from the right edge.
    const auto badgeWidth = juce::jmax (20.0f, textWidth + 10.0f);
    const juce::Rectangle<float> badge (width - badgeWidth - 8.0f, 12.0f, juce::jmax (0.0f, badgeWidth - 4.0f), 16.0f);

    // This holds exactly when badgeWidth is 20, so the badge is square and the ellipse comes out
    // round.
    if (textWidth + 10.0f <= 20.0f)
        g.fillEllipse (badge);
    else
        g.fillRoundedRectangle (badge, 5.0f);

    g.setColour (background);
    g.drawText (count, badge, juce::Justification::centred, false);
}

/*
 * The queue page's header, with a title plus a download line, bar and cancel cross shown only
 * while downloads are pending. It registers progressChanged under its own address in the shared
 * formatter's callbacks and erases the entry on destruction. Each call updates the bar and the
 * cross through the shared helpers and repaints the line.
 */
#include "GUI_QueueHeader.h"

#include "look/AppIcons.h"
#include "look/Palette.h"
#include "pieces/DownloadQueueControls.h"
#include "pieces/ProgressFormatter.h"

GUI_QueueHeader::GUI_QueueHeader (ProductManager& manager, ProgressFormatter& formatter)
    : productManager (manager)
    , progressFormatter (formatter)
{
    addAndMakeVisible (title);

    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);
    // Added hidden. showDownloadControls shows it while downloads are pending.
    addChildComponent (progressBar);

    cancelButton.background = juce::Colour (0x00000000);
    cancelButton.foreground = juce::Colour (0xffff662a);
    cancelButton.icon = getAppIcon (AppIcon::cancel);
    cancelButton.setSize (13, 13);
    // The question is asked from this header, and the answer goes to the manager itself.
    cancelButton.onClick = [this]
    { stopAllDownloads (*this, productManager); };
    addChildComponent (cancelButton);

    setTitle ("queue");
    setDescription ("queue");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setSize (10, 40);

    progressFormatter.callbacks[this] = [this]
    { progressChanged(); };
}

GUI_QueueHeader::~GUI_QueueHeader()
{
    progressFormatter.callbacks.erase (this);
}

void GUI_QueueHeader::progressChanged()
{
    showDownloadControls (productManager, progressFormatter, progressBar, cancelButton);

    // The progress line is painted here, not by a child: it has to follow the texts too.
    repaint();
}

void GUI_QueueHeader::resized()
{
    title.setBounds (0, 0, 471, 40);
    // The bar leaves 130 pixels on the left and 90 on the right. At 700 wide it spans 130 to 610.
    progressBar.setBounds (130, 28, getWidth() - 220, 4);
    // The cross sits just above the bar's right end. With the bar ending at 610 at y 28, the
    // 13-pixel button lands at 593, 11.
    cancelButton.setTopLeftPosition (progressBar.getRight() - 4 - cancelButton.getWidth(),
                                     progressBar.getY() - cancelButton.getHeight() - 4);
}

void GUI_QueueHeader::paint (juce::Graphics& g)
{
    // The same test that shows the bar, so the line appears and disappears with it.
    if (! productManager.hasPendingDownloads())
        return;

    createDownloadLine (*this, progressFormatter, Palette::text.withAlpha (0.6f))
        .draw (g, juce::Rectangle<float> (132.0f, 0.0f, (float) getWidth() - 224.0f, 26.0f));
}

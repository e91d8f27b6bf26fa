/*
 * Keeps the left-hand page list in step with the product manager. Clicks go through selectItem,
 * which asks the owner for the page it shows, ticks that entry and stores a family choice. Both
 * listener callbacks end in one asynchronous update. After a catalogue change that update rebuilds
 * the buttons and restores the saved family; after a state change it only refreshes the dots. The
 * dots come from per-family outdated counts that noteOutdated keeps up to date one product at a
 * time.
 */
#include "GUI_Sidebar.h"

#include "MainSettings.h"
#include "SettingsKeys.h"
#include "look/AppIcons.h"
#include "look/Palette.h"

#include <LookAndFeelBase.h>

#include <set>

namespace
{
constexpr int radioGroup = 1;
// The two fixed pages take negative indices, so they never clash with family indices, which start
// at 0.
constexpr int queuePage = -1;
constexpr int settingsPage = -2;
} // namespace

GUI_Sidebar::GUI_Sidebar (Sorvan::JsonFile& settingsFile, ProductManager& manager, ProgressFormatter& formatter, std::function<int (int)> onPageSelected)
    : settings (settingsFile)
    , productManager (manager)
    , progressFormatter (formatter)
    , onSelect (std::move (onPageSelected))
{
    setTitle ("sidebar");
    setDescription ("sidebar");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (12);
    addAndMakeVisible (viewport);

    queueButton.onClick = [this]
    { selectItem (queuePage); };
    queueButton.setRadioGroupId (radioGroup, juce::sendNotification);
    queueButton.setToggleable (true);
    addAndMakeVisible (queueButton);

    settingsButton.setClickingTogglesState (true);
    settingsButton.onClick = [this]
    { selectItem (settingsPage); };
    settingsButton.setRadioGroupId (radioGroup, juce::sendNotification);
    settingsButton.setToggleable (true);
    addAndMakeVisible (settingsButton);

    // The destructor removes this listener, since the manager is only referenced and may outlive
    // the sidebar.
    productManager.addListener (this);
}

GUI_Sidebar::~GUI_Sidebar()
{
    productManager.removeListener (this);
}

void GUI_Sidebar::selectItem (int index)
{
    // The page changes first, and the buttons then show the page the owner shows, which need
    // not be the one chosen.
    const auto shown = onSelect != nullptr ? onSelect (index) : index;

    // When a negative page such as the queue is shown, no family index matches, so every family
    // entry is unticked.
    for (int k = 0; k < familyButtons.size(); ++k)
        familyButtons[k]->setToggleState (k == shown, juce::dontSendNotification);

    const auto& families = productManager.getFamilies();

    // Only a family index in range is saved, so showing the queue or settings keeps the last
    // family for the next start.
    if (shown >= 0 && shown < (int) families.size())
        MainSettings::write (settings, SettingsKeys::selectedFamily, families[(size_t) shown]);

    queueButton.setToggleState (shown == queuePage, juce::dontSendNotification);
    settingsButton.setToggleState (shown == settingsPage, juce::dontSendNotification);
}

void GUI_Sidebar::productsChanged()
{
    // Several catalogue changes before the update runs collapse into a single rebuild.
    needsRebuild = true;
    triggerAsyncUpdate();
}

void GUI_Sidebar::stateUpdated (int productId)
{
    // Most state changes repaint nothing. A product that stays outdated in the same family returns
    // false and triggers no update.
    if (noteOutdated (productId))
        triggerAsyncUpdate();
}

bool GUI_Sidebar::noteOutdated (int productId)
{
    const auto before = outdatedProducts.find (productId);
    juce::String family;

    if (productManager.hasProduct (productId))
    {
        const auto& product = std::as_const (productManager).getProduct (productId);

        if (product.state == product::Instance::outdated)
            family = juce::String::fromUTF8 (product.info.FAMILY.c_str()).toLowerCase();
    }

    const auto counted = before != outdatedProducts.end();

    // Nothing changes when an uncounted product is still not outdated, or when a counted one is
    // outdated in the same family.
    if ((! counted && family.isEmpty()) || (counted && before->second == family && family.isNotEmpty()))
        return false;

    if (counted)
    {
        // A count that drops to zero is erased, so a key in outdatedCounts always means at least
        // one outdated product. Example: the only outdated product of f0 becomes installed, its
        // count goes from 1 to 0, and f0 loses its dot.
        if (--outdatedCounts[before->second] <= 0)
            outdatedCounts.erase (before->second);

        outdatedProducts.erase (before);
    }

    if (family.isNotEmpty())
    {
        ++outdatedCounts[family];
        outdatedProducts.emplace (productId, family);
    }

    return true;
}

void GUI_Sidebar::countOutdatedProducts()
{
    outdatedCounts.clear();
    outdatedProducts.clear();

    for (const auto id : productManager.getProductIds())
        noteOutdated (id);
}

void GUI_Sidebar::handleAsyncUpdate()
{
    // The flag is read and cleared in one step, so a catalogue change arriving meanwhile sets it
    // again for the next update.
    if (! needsRebuild.exchange (false))
    {
        updateMarks();
        return;
    }

    build();

    const auto saved = MainSettings::getString (settings, SettingsKeys::selectedFamily, {});
    const auto& families = productManager.getFamilies();
    const auto found = std::find (families.begin(), families.end(), saved);
    // A saved family that is no longer in the catalogue falls back to the first family.
    selectItem (found == families.end() ? 0 : (int) std::distance (families.begin(), found));
}

void GUI_Sidebar::build()
{
    // The OwnedArray deletes the old buttons, which also takes them out of content.
    familyButtons.clear();

    const auto& families = productManager.getFamilies();

    for (int i = 0; i < (int) families.size(); ++i)
    {
        auto* button = familyButtons.add (std::make_unique<GUI_SidebarButton> (families[(size_t) i]));
        button->setToggleState (i == 0, juce::dontSendNotification);
        button->setRadioGroupId (radioGroup, juce::sendNotification);
        button->setToggleable (true);
        // Index i is captured by value, so each button selects its own position in this build's
        // family list.
        button->onClick = [this, i]
        { selectItem (i); };
        content.addAndMakeVisible (button);
    }

    countOutdatedProducts();
    updateMarks();
    resized();
}

void GUI_Sidebar::updateMarks()
{
    const auto& families = productManager.getFamilies();

    for (int k = 0; k < familyButtons.size(); ++k)
    {
        // Family names are lower-cased to match the keys noteOutdated stores.
        const auto marked = k < (int) families.size() && outdatedCounts.count (families[(size_t) k].toLowerCase()) > 0;
        auto* button = familyButtons[k];

        if (button->hasUpdates != marked)
        {
            button->hasUpdates = marked;
            button->repaint();
        }
    }
}

void GUI_Sidebar::paint (juce::Graphics& g)
{
    g.setColour (Palette::buttonIcon);

    const auto& logo = getAppIcon (AppIcon::logoMark);
    g.fillPath (logo, logo.getTransformToScaleToFit ({ 59.0f, 42.0f, 49.0f, 49.0f }, true));

    const auto& word = getAppIcon (AppIcon::wordMark);
    g.fillPath (word, word.getTransformToScaleToFit ({ 59.0f, 94.64f, 50.0f, 14.36f }, true));
}

void GUI_Sidebar::resized()
{
    for (int k = 0; k < familyButtons.size(); ++k)
        familyButtons[k]->setBounds (11, 44 * k, 146, 39);

    queueButton.setBounds (11, getHeight() - 129, 146, 67);
    settingsButton.setBounds (11, getHeight() - 57, 146, 39);
    // The viewport stops 5 px above the queue button. For a height of 1113, the queue button sits
    // at y 984 and the viewport runs from 145 with height 834.
    viewport.setBounds (0, 145, getWidth(), queueButton.getY() - 150);

    const auto count = familyButtons.size();
    // Each button takes 44 px, without the 5 px gap after the last one: 3 buttons give 39, 83 and
    // 127.
    content.setSize (viewport.getWidth(), count > 0 ? 44 * count - 5 : 0);
}

void GUI_Sidebar::GUI_SidebarButton::paintButton (juce::Graphics& g, bool mouseOver, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    g.setColour (Palette::entryBackground (getToggleState(), mouseOver || down, juce::Colours::transparentBlack));
    g.fillRoundedRectangle (bounds, 5.0f);

    // A 15 px inset on each side leaves the text area. For w = 146, textWidth is 116; with a dot,
    // the dot spans x 123 to 131 and the text shrinks to 102.
    auto textWidth = juce::jmax (0.0f, w - 30.0f);

    if (hasUpdates)
    {
        g.setColour (Palette::badge);
        g.fillEllipse (x + textWidth + 7.0f, y + h / 2.0f - 4.0f, 8.0f, 8.0f);
        textWidth -= juce::jmin (14.0f, textWidth);
    }

    g.setColour (Palette::buttonIcon);
    g.setFont (Sorvan::getFontWithWeight (*this, 600, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (x + 15.0f, y, textWidth, juce::jmax (0.0f, h)), juce::Justification::centredLeft, false);
}

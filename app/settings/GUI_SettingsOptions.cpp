/*
 * Builds the Advanced switches from a table of label and settings key, each entry paired with the
 * switch at the same index. A switch starts at its stored value, true when unset, and each click
 * writes the new value back and hands it to apply.
 */
#include "GUI_SettingsOptions.h"

#include "MainSettings.h"
#include "SettingsKeys.h"
#include "SettingsPanel.h"

#include <ProductManager.h>

namespace
{
struct Option
{
    const char* text;
    const char* key;
};

// Order must match switches: apply treats index 1 as notifications and index 2 as auto-update.
const Option options[] = {
    { "Confirm delete and cancel actions", SettingsKeys::confirmDestructive },
    { "Show notifications on download completion", SettingsKeys::notifications },
    { "Automatically update products", SettingsKeys::autoUpdate },
};
} // namespace

GUI_SettingsOptions::GUI_SettingsOptions (Sorvan::JsonFile& settingsFile, ProductManager& productManager)
    : settings (settingsFile)
    , manager (productManager)
{
    setTitle ("advanced");
    setDescription ("advanced");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    for (int i = 0; i < switches.size(); ++i)
    {
        auto& toggle = *switches[i];
        const auto& option = options[i];
        const auto value = MainSettings::getBool (settings, option.key, true);

        toggle.setToggleState (value, juce::dontSendNotification);
        // Called at construction too, so the product manager's flags match the stored values from
        // the start.
        apply (i, value);
        toggle.setButtonText (option.text);
        toggle.onClick = [this, i]
        {
            const auto now = switches[i]->getToggleState();
            MainSettings::write (settings, options[i].key, now);
            apply (i, now);
        };
        addAndMakeVisible (toggle);
    }

    setSize (0, height);
}

void GUI_SettingsOptions::apply (int index, bool value)
{
    if (index == 1)
        manager.setNotifications (value);
    else if (index == 2)
        manager.setAutoUpdate (value);
}

void GUI_SettingsOptions::paint (juce::Graphics& g)
{
    SettingsPanel::paint (g, *this, "Advanced");
}

void GUI_SettingsOptions::resized()
{
    // Rows at y 54, 89 and 124, each 20 high; the last ends at 144, 30 above the panel's height of
    // 174.
    int y = 54;

    for (auto* toggle : switches)
    {
        toggle->setBounds (30, y, juce::jmax (0, getWidth() - 60), 20);
        y += 35;
    }
}

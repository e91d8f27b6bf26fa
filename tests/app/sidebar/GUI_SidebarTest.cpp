#include "sidebar/GUI_Sidebar.h"
#include "SettingsKeys.h"
#include "look/Palette.h"
#include "pieces/ProgressFormatter.h"

#include "../../product/ProductTestSupport.h"
#include "../pieces/PieceTestSupport.h"
#include "../pieces/QueueFixture.h"

#include <ImageTestHelpers.h>
#include <MessagePump.h>

#include <gtest/gtest.h>

#include <optional>

using halvane::test::coloursNear;
using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;

namespace
{
/** A catalogue of one main product per family, family keys in upper case. */
juce::String catalogueOf (const juce::StringArray& families)
{
    auto* names = new juce::DynamicObject();
    auto* categories = new juce::DynamicObject();
    auto* data = new juce::DynamicObject();
    juce::Array<juce::var> keys;
    int id = 100;

    for (const auto& family : families)
    {
        const auto key = family.toUpperCase();
        keys.add (key);
        names->setProperty (key, family);
        categories->setProperty (key, juce::Array<juce::var> { "main" });

        auto* product = new juce::DynamicObject();
        product->setProperty ("PRODUCT_ID", ++id);
        product->setProperty ("FAMILY", key);
        product->setProperty ("CATEGORY", "main");
        product->setProperty ("DISPLAY_NAME", family);

        auto* byCategory = new juce::DynamicObject();
        byCategory->setProperty ("main", juce::Array<juce::var> { juce::var (product) });
        data->setProperty (key, juce::var (byCategory));
    }

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("families", keys);
    reply->setProperty ("familyNames", juce::var (names));
    reply->setProperty ("categories", juce::var (categories));
    reply->setProperty ("data", juce::var (data));
    return juce::JSON::toString (juce::var (reply));
}

class Sidebar : public halvane::test::WithAppLookAndFeel
{
protected:
    void SetUp() override
    {
        WithAppLookAndFeel::SetUp();
        sidebar.setSize (168, 700);
    }

    ProductManager& manager() { return *queue.manager; }

    /** Applies a catalogue of these families and waits for the rebuild's selection. */
    void loadCatalogue (const juce::StringArray& families)
    {
        selected.clear();
        halvane::test::QueueFixture::Access::handleCatalogueReply (manager(), halvane::test::replyWith (catalogueOf (families)));
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return ! selected.isEmpty(); }));
        pumpMessagesFor (20);
    }

    /** The family saved in the file on disk; "(none)" without one. */
    juce::String savedOnDisk() const
    {
        const auto file = queue.folder.getChildFile ("settings.json");

        if (! file.existsAsFile())
            return "(no file)";

        const Sorvan::JsonFile reread (file);
        return getJsonPointer (reread.data, SettingsKeys::selectedFamily, "(none)").toString();
    }

    juce::StringArray buttonTexts() const
    {
        juce::StringArray texts;

        for (auto* button : sidebar.familyButtons)
            texts.add (button->getButtonText());

        return texts;
    }

    /** The toggle states: one character per family button, then the queue and the settings. */
    juce::String toggles() const
    {
        juce::String states;

        for (auto* button : sidebar.familyButtons)
            states << (button->getToggleState() ? "1" : "0");

        return states + " " + (sidebar.queueButton.getToggleState() ? "1" : "0") + (sidebar.settingsButton.getToggleState() ? "1" : "0");
    }

    void click (juce::Button& button)
    {
        const auto before = selected.size();
        button.triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return selected.size() > before; }));
    }

    halvane::test::QueueFixture queue;
    ProgressFormatter formatter { manager() };
    juce::Array<int> selected;
    /** The page the owner keeps whatever is chosen; none: it shows each choice. */
    std::optional<int> keptPage;
    GUI_Sidebar sidebar { *queue.settings, manager(), formatter, [this] (int index)
                          {
        selected.add (index);
        return keptPage.value_or (index);
                         } };
};
} // namespace

TEST_F (Sidebar, RebuildsOnEveryCatalogueAndSelectsTheSavedFamily)
{
    const struct
    {
        const char* name;
        const char* saved; // nullptr: no saved family
        int index;
        const char* savedAfter;
    } cases[] = {
        { "saved family found", "Brennet", 1, "Brennet" },
        { "a name differing in case is not found", "brennet", 0, "Aurel" },
        { "a family that is gone", "Solen", 0, "Aurel" },
        { "nothing saved", nullptr, 0, "Aurel" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        queue.settings->data = juce::var (new juce::DynamicObject());

        if (c.saved != nullptr)
            setJsonPointer (queue.settings->data, SettingsKeys::selectedFamily, juce::String (c.saved));

        // The rebuild writes the file again even when the family is unchanged.
        queue.folder.getChildFile ("settings.json").deleteFile();

        manager().clearProducts();
        loadCatalogue ({ "Mirava", "Aurel", "Brennet" });

        EXPECT_EQ (selected, juce::Array<int> { c.index });
        EXPECT_EQ (buttonTexts(), juce::StringArray ({ "Aurel", "Brennet", "Mirava" }));
        EXPECT_EQ (savedOnDisk(), c.savedAfter);
        EXPECT_EQ (toggles(), c.index == 0 ? "100 00" : "010 00");
    }

    EXPECT_EQ (sidebar.content.getHeight(), 3 * 44 - 5);
    EXPECT_EQ (sidebar.familyButtons[2]->getBounds(), juce::Rectangle<int> (11, 88, 146, 39));

    // Another catalogue: new buttons, one rebuild for several notices.
    selected.clear();
    manager().clearProducts();
    loadCatalogue ({ "Aurel", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9" });
    EXPECT_EQ (selected, juce::Array<int> { 0 }) << "the clearing and the catalogue make one rebuild";
    EXPECT_EQ (sidebar.familyButtons.size(), 10);
    EXPECT_EQ (sidebar.content.getHeight(), 435);
    EXPECT_EQ (sidebar.queueButton.getBounds(), juce::Rectangle<int> (11, 571, 146, 67));
    EXPECT_EQ (sidebar.settingsButton.getBounds(), juce::Rectangle<int> (11, 643, 146, 39));
    EXPECT_EQ (sidebar.viewport.getBounds(), juce::Rectangle<int> (0, 145, 168, 421));
    EXPECT_TRUE (sidebar.viewport.getVerticalScrollBar().isVisible()) << "435 pixels in 421";

    // No families at all: index 0 still goes out, and nothing is saved.
    selected.clear();
    manager().clearProducts();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return ! selected.isEmpty(); }));
    EXPECT_EQ (selected, juce::Array<int> { 0 });
    EXPECT_TRUE (sidebar.familyButtons.isEmpty());
    EXPECT_EQ (sidebar.content.getHeight(), 0);
    EXPECT_EQ (savedOnDisk(), "Aurel");
}

TEST_F (Sidebar, ChosenFamilyIsSavedTheQueueAndTheSettingsAreNot)
{
    loadCatalogue ({ "Aurel", "Brennet", "Mirava" });
    ASSERT_EQ (savedOnDisk(), "Aurel");

    const struct
    {
        const char* name;
        juce::Button* button;
        int index;
        const char* toggles;
        const char* saved;
    } steps[] = {
        { "the third family", sidebar.familyButtons[2], 2, "001 00", "Mirava" },
        { "the queue", &sidebar.queueButton, -1, "000 10", "Mirava" },
        { "the settings", &sidebar.settingsButton, -2, "000 01", "Mirava" },
        { "the settings again stay on", &sidebar.settingsButton, -2, "000 01", "Mirava" },
        { "the second family", sidebar.familyButtons[1], 1, "010 00", "Brennet" },
        { "the same family again", sidebar.familyButtons[1], 1, "010 00", "Brennet" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        selected.clear();
        click (*step.button);

        // The settings entry turns the queue entry off with a click of its own, so the queue
        // may be chosen again on the way: the last choice counts.
        EXPECT_EQ (selected.getLast(), step.index);
        EXPECT_EQ (toggles(), step.toggles);
        EXPECT_EQ (savedOnDisk(), step.saved);
    }
}

TEST_F (Sidebar, MarksFollowThePageTheOwnerKeepsWhenItRefusesAChoice)
{
    loadCatalogue ({ "Aurel", "Brennet", "Mirava" });
    click (sidebar.settingsButton);
    ASSERT_EQ (toggles(), "000 01");
    ASSERT_EQ (savedOnDisk(), "Aurel");

    // The owner keeps the settings page (a library folder needs fixing).
    keptPage = -2;

    for (auto* button : { static_cast<juce::Button*> (sidebar.familyButtons[2]), static_cast<juce::Button*> (&sidebar.queueButton), static_cast<juce::Button*> (&sidebar.settingsButton) })
    {
        SCOPED_TRACE (button->getButtonText());
        click (*button);
        EXPECT_EQ (toggles(), "000 01");
        EXPECT_EQ (savedOnDisk(), "Aurel") << "a family not shown is not remembered";
    }

    // A rebuild's selection of the saved family is refused the same way.
    manager().clearProducts();
    loadCatalogue ({ "Aurel", "Brennet", "Mirava" });
    EXPECT_EQ (selected, juce::Array<int> { 0 });
    EXPECT_EQ (toggles(), "000 01");

    // Once the owner lets the page go, the choice shows.
    keptPage.reset();
    click (*sidebar.familyButtons[1]);
    EXPECT_EQ (toggles(), "010 00");
    EXPECT_EQ (savedOnDisk(), "Brennet");
}

TEST_F (Sidebar, FamiliesWithAnOutdatedProductCarryADot)
{
    // Automatic updates would take outdated products on, and their failed downloads would
    // change the states under the test.
    manager().setAutoUpdate (false);
    loadCatalogue ({ "Aurel", "Brennet", "Mirava" });

    // Product ids follow the catalogue: 101 Aurel, 102 Brennet, 103 Mirava.
    const auto setState = [this] (int id, int state)
    {
        manager().getProduct (id).state = state;
        manager().sendStateUpdate (id);
        pumpMessagesFor (20);
    };

    const auto marks = [this]
    {
        juce::String text;

        for (auto* button : sidebar.familyButtons)
            text << (button->hasUpdates ? "1" : "0");

        return text;
    };

    setState (102, product::Instance::outdated);
    EXPECT_EQ (marks(), "010");

    // The dot sits right of the text area, on the middle of the button.
    auto* button = sidebar.familyButtons[1];
    juce::Image image (juce::Image::ARGB, button->getWidth(), button->getHeight(), true);
    {
        juce::Graphics g (image);
        button->paintButton (g, false, false);
    }
    EXPECT_TRUE (coloursNear (image.getPixelAt (127, 19), Palette::badge));
    EXPECT_EQ (image.getPixelAt (127, 19 + 6).getAlpha(), 0);

    setState (103, product::Instance::outdated);
    EXPECT_EQ (marks(), "011");

    setState (102, product::Instance::installed);
    EXPECT_EQ (marks(), "001");

    // A rebuild keeps the marks of the new catalogue's states.
    manager().clearProducts();
    loadCatalogue ({ "Aurel", "Brennet", "Mirava" });
    EXPECT_EQ (marks(), "000");
}

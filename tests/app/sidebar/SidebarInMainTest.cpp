#include "AppConstants.h"
#include "MainComponent.h"
#include "SettingsKeys.h"

#include "../../product/ProductTestSupport.h"

#include <FakeServer.h>
#include <MessagePump.h>
#include <ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <optional>

using halvane::test::pumpMessagesUntil;

namespace
{
/** A main component signed in from the command line against the fake server, whose default
    catalogue holds the families Brennet and Mirava. */
class SidebarInMainNet : public halvane::test::FakeServerTest
{
protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        environment.set ("HALVANE_CA_FILE", server().caFile().getFullPathName());
        ASSERT_TRUE (server().setCatalogue ({}));
        appDataFolder().deleteRecursively();
        settings.emplace (folder.getChildFile ("settings.json"));
        setJsonPointer (settings->data, SettingsKeys::eulaVersion, MainComponent::getEulaFingerprint());
    }

    void TearDown() override
    {
        main.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    void start()
    {
        MainComponent::Setup setup;
        setup.serverUrl = server().appUrl();
        setup.accountUrl = server().accountUrl();
        setup.arguments = { "--username", "ada@example.com", "--password", "correct horse+battery" };
        setup.environmentPassword = {};
        setup.quit = [] (int) {};
        setup.installCrashHandlers = false;
        main = std::make_unique<MainComponent> (*settings, setup);
    }

    template <typename ComponentType>
    juce::Array<ComponentType*> childrenOf() const
    {
        juce::Array<ComponentType*> found;

        for (auto* child : main->getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                found.add (typed);

        return found;
    }

    /** The families of the visible product pages ("" for the queue page). */
    juce::StringArray visiblePages() const
    {
        juce::StringArray families;

        for (auto* page : childrenOf<GUI_ContentArea>())
            if (page->isVisible())
                families.add (page->family);

        return families;
    }

    halvane::test::ScopedEnvironment environment;
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sidebar", {});
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (SidebarInMainNet, SavedFamilyIsShownAfterTheCatalogueAndTheLoadingScreenEndsTheStart)
{
    setJsonPointer (settings->data, SettingsKeys::selectedFamily, "Mirava");
    halvane::test::LogWatch log;
    start();

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return visiblePages() == juce::StringArray ("Mirava"); },
                                    15000));

    const auto sidebars = childrenOf<GUI_Sidebar>();
    ASSERT_EQ (sidebars.size(), 1);
    auto& sidebar = *sidebars[0];
    ASSERT_EQ (sidebar.familyButtons.size(), 2);
    EXPECT_EQ (sidebar.familyButtons[0]->getButtonText(), "Brennet");
    EXPECT_FALSE (sidebar.familyButtons[0]->getToggleState());
    EXPECT_TRUE (sidebar.familyButtons[1]->getToggleState());

    // The empty registry of the reload selected no family and kept the saved one.
    EXPECT_EQ (getJsonPointer (Sorvan::JsonFile (settings->file).data, SettingsKeys::selectedFamily, {}).toString(), "Mirava");

    // The loading screen was shown while the catalogue came and logged the start when it went.
    const auto screens = childrenOf<GUI_LoadingScreen>();
    ASSERT_EQ (screens.size(), 1);
    EXPECT_FALSE (screens[0]->isVisible());
    EXPECT_EQ (log.linesStartingWith ("Start up time: ").size(), 1);

    // The queue entry shows the queue page.
    sidebar.queueButton.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return visiblePages() == juce::StringArray { juce::String() }; }));
    EXPECT_TRUE (sidebar.queueButton.getToggleState());
    EXPECT_FALSE (sidebar.familyButtons[1]->getToggleState());
}

TEST_F (SidebarInMainNet, EntriesStayOnTheSettingsWhileTheyRefuseToBeLeft)
{
    setJsonPointer (settings->data, SettingsKeys::selectedFamily, "Mirava");
    start();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return visiblePages() == juce::StringArray ("Mirava"); },
                                    15000));

    auto& sidebar = *childrenOf<GUI_Sidebar>()[0];
    auto& settingsPage = *childrenOf<GUI_SettingsFrame>()[0];
    sidebar.settingsButton.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return settingsPage.isVisible(); }));

    // The start's checks and the automatic updates' look at the library folders (on the general
    // pool) have ended: nothing writes in the folder while it is taken away.
    auto& manager = main->getProductManager();
    ASSERT_TRUE (pumpMessagesUntil ([&manager]
                                    { return manager.getPendingChecks() == 0 && manager.arePoolsIdle(); }));

    // A family's library folder is gone: the settings page stays, and so do the entries. The
    // entries are chosen through the routine their clicks run, before any job can make the folder
    // again.
    const auto family = main->getProductManager().getFamilies()[0];
    ASSERT_EQ (family, "Brennet");
    const juce::File library (main->getProductManager().getPlaceholderPath (family));
    ASSERT_TRUE (library.deleteRecursively());

    for (const auto index : { 0, 1, -1 })
    {
        SCOPED_TRACE (index);
        sidebar.selectItem (index);
        EXPECT_TRUE (settingsPage.isVisible());
        EXPECT_TRUE (visiblePages().isEmpty());
        EXPECT_TRUE (sidebar.settingsButton.getToggleState());
        EXPECT_FALSE (sidebar.familyButtons[0]->getToggleState());
        EXPECT_FALSE (sidebar.familyButtons[1]->getToggleState());
        EXPECT_FALSE (sidebar.queueButton.getToggleState());
        EXPECT_EQ (getJsonPointer (Sorvan::JsonFile (settings->file).data, SettingsKeys::selectedFamily, {}).toString(), "Mirava");
    }

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return main->getShownDialog() != 0; }));
    main->closeDialog (main->getShownDialog());

    // With the folder back the choice goes through.
    ASSERT_TRUE (library.createDirectory());
    sidebar.selectItem (0);
    EXPECT_EQ (visiblePages(), juce::StringArray ("Brennet"));
    EXPECT_TRUE (sidebar.familyButtons[0]->getToggleState());
    EXPECT_FALSE (sidebar.settingsButton.getToggleState());
    EXPECT_EQ (getJsonPointer (Sorvan::JsonFile (settings->file).data, SettingsKeys::selectedFamily, {}).toString(), "Brennet");
}

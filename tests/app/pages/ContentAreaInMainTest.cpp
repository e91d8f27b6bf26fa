/*
 * Tests a whole main component running against the fake server. The queue page it builds is found
 * among its children as the content area with an empty family, and it must fill with the products
 * a test queues. The avatar it places must keep clear of that page's scroll bar at several window
 * sizes. The fixture points the CA file at the fake server and clears the app data folder. It
 * writes fresh settings that already hold the current EULA fingerprint before making the
 * component.
 */
#include "AppConstants.h"
#include "MainComponent.h"
#include "SettingsKeys.h"
#include "pages/GUI_ProductCard.h"

#include "../../product/ProductManagerTestAccess.h"
#include "ContentAreaTestAccess.h"

#include <FakeServer.h>
#include <MessagePump.h>
#include <ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <optional>

namespace
{
/** A main component against the fake server, not signed in: its pages come from the products a
    test adds to its product manager. */
class ContentAreaInMainNet : public halvane::test::FakeServerTest
{
protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        environment.set ("HALVANE_CA_FILE", server().caFile().getFullPathName());
        // Starts from an empty app data folder, so state left by an earlier run cannot reach this
        // component.
        appDataFolder().deleteRecursively();
        settings.emplace (folder.getChildFile ("settings.json"));
        setJsonPointer (settings->data, SettingsKeys::eulaVersion, MainComponent::getEulaFingerprint());

        MainComponent::Setup setup;
        setup.serverUrl = server().appUrl();
        setup.accountUrl = server().accountUrl();
        setup.arguments = {};
        setup.environmentPassword = {};
        setup.quit = [] (int) {};
        setup.installCrashHandlers = false;
        main = std::make_unique<MainComponent> (*settings, setup);
    }

    void TearDown() override
    {
        // The main component goes first because it was given the settings by reference, and it
        // must not outlive them.
        main.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    // Returns the first child content area with no family, or nullptr when the main component has
    // none.
    GUI_ContentArea* queuePage() const
    {
        for (auto* child : main->getChildren())
            if (auto* page = dynamic_cast<GUI_ContentArea*> (child); page != nullptr && page->family.isEmpty())
                return page;

        return nullptr;
    }

    halvane::test::ScopedEnvironment environment;
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("content-area-main", {});
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (ContentAreaInMainNet, QueuePageIsMadeInQueueModes)
{
    auto& manager = main->getProductManager();
    const std::pair<int, const char*> products[] = { { 10, "Choir" }, { 11, "Bass" }, { 12, "Arp" } };

    for (const auto& [id, name] : products)
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = "MIRAVA";
        info.CATEGORY = "exp";
        info.DISPLAY_NAME = name;
        ProductManagerTestAccess::addProduct (manager, info);
        manager.getProduct (id).state = product::Instance::notInstalled;
    }

    auto* page = queuePage();
    ASSERT_NE (page, nullptr);
    // Nothing is queued yet, so the page holds only its queue header.
    EXPECT_EQ (page->getNumItems(), 1);

    {
        // The queue is edited under the manager's queue lock, which is released before the change
        // is announced.
        const juce::ScopedLock lock (ProductManagerTestAccess::queueLock (manager));

        for (const auto id : { 10, 11 })
        {
            ProductManagerTestAccess::downloadQueue (manager).add ({ &manager.getProduct (id), 0 });
            manager.getProduct (id).action = product::Instance::queued;
        }
    }

    // The page hears of the queue only through this posted change, so the posted messages must be
    // delivered before it is checked.
    manager.sendQueueSizeChange (2);
    halvane::test::deliverPostedMessages();

    // Only the busy products, in the queue's order rather than by name; their cards fade under
    // the queue header's shorter band.
    auto& grid = GUI_ContentAreaTestAccess::grid (*page);
    // Three items are the header plus the two queued cards; product 12 is not queued and so stays
    // off the page.
    ASSERT_EQ (page->getNumItems(), 3);
    EXPECT_EQ (dynamic_cast<GUI_ProductCard&> (*grid.getItemComponent (1)).getProductId(), 10);
    EXPECT_EQ (dynamic_cast<GUI_ProductCard&> (*grid.getItemComponent (2)).getProductId(), 11);
    EXPECT_EQ (grid.getViewport()->getProperties()["fadeStart"], juce::var (40));
}

// The avatar sits at the window's top right, beside the pages' scroll bar and never on it: over
// the bar's top it hid the bar and took the clicks meant for it.
TEST_F (ContentAreaInMainNet, AvatarLeavesThePagesScrollBarFree)
{
    GUI_Avatar* avatar = nullptr;

    // Keeps the last avatar among the children if there were more than one.
    for (auto* child : main->getChildren())
        if (auto* found = dynamic_cast<GUI_Avatar*> (child))
            avatar = found;

    ASSERT_NE (avatar, nullptr);
    auto* page = queuePage();
    ASSERT_NE (page, nullptr);
    const auto& scrollBar = GUI_ContentAreaTestAccess::viewport (*page).getVerticalScrollBar();

    for (const auto& size : { juce::Point<int> (1113, 1113), juce::Point<int> (1920, 1080), juce::Point<int> (700, 500) })
    {
        SCOPED_TRACE (size.toString());
        main->setSize (size.x, size.y);

        const auto bar = main->getLocalArea (&scrollBar, scrollBar.getLocalBounds());
        ASSERT_FALSE (bar.isEmpty());
        EXPECT_FALSE (avatar->getBounds().intersects (bar));
        // The avatar is a 49-pixel square, 21 down and 7 pixels left of the bar. If the bar starts
        // at x 1000, the avatar spans 944 to 993.
        EXPECT_EQ (avatar->getBounds(), juce::Rectangle<int> (bar.getX() - 7 - 49, 21, 49, 49));
    }
}

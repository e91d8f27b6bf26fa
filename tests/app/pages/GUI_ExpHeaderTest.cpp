/*
 * Tests the expansions page header against a fixture that supplies a product manager, a fake
 * formatter and a record of questions. The filter menu tests read the built menu back as entries
 * and pass the entries' ids to filterMenuItemChosen. They check the ticks, the filterMode and
 * sortMode fields and the onFilterChanged callback. The bulk tests fill the manager with products
 * in chosen states, list their ids in listedIds and pick a bulk menu item. They then check which
 * products were queued and which log lines were written. The last test fires the formatter's
 * callbacks to show or hide the header's progress bar.
 */
#include "PageHeadersFixture.h"

#include "pages/GUI_ExpHeader.h"

#include "../../product/ProductTestSupport.h"

#include <gtest/gtest.h>

using namespace halvane::test;

namespace
{
struct ExpHeaderOnFixture : PageHeadersFixture
{
    ExpHeaderOnFixture()
    {
        header = std::make_unique<GUI_ExpHeader> (*manager, *formatter);
        // The width gives the header room, while the height stays the one the header set for
        // itself.
        header->setSize (1000, header->getHeight());
    }

    // Destroys the header in the body, while the base fixture's manager and formatter still exist.
    ~ExpHeaderOnFixture() { header.reset(); }

    std::unique_ptr<GUI_ExpHeader> header;
};

/** One listed product of a bulk test and what the action should have done to it. */
struct BulkCase
{
    int id;
    int state;
    bool inDevelopment;
    // Defaults to idle; the uninstall cases set downloading or queued here to make a product busy.
    int action = product::Instance::idle;
};

// Builds the log line a bulk action writes for a skipped product; for example, skipLine ("Verify
// All", 2) gives: Verify All skips "Product 2": it is in development.
juce::String skipLine (const char* action, int id)
{
    return juce::String (action) + " skips \"Product " + juce::String (id) + "\": it is in development";
}
} // namespace

TEST (ExpHeader, FilterMenuTicksTheModesChosenLast)
{
    ExpHeaderOnFixture f;
    // Reads the menu afresh on each call, so it reflects the current modes; every entry must be
    // enabled.
    const auto entries = [&f]
    {
        std::vector<juce::String> ticked, all;

        for (const auto& entry : readMenu (f.header->createFilterMenu()))
        {
            EXPECT_TRUE (entry.enabled) << entry;
            all.push_back (entry.text);

            if (entry.ticked)
                ticked.push_back (entry.text);
        }

        return std::make_pair (all, ticked);
    };

    const std::vector<juce::String> order { "Owned", "Installed", "-", "New", "Free", "Not installed", "Outdated", "-", "Alphabetical", "Purchase Date", "Release Date" };
    EXPECT_EQ (entries().first, order);
    // A fresh header starts at filter 0 and sort 1, which tick Owned and Alphabetical.
    EXPECT_EQ (entries().second, (std::vector<juce::String> { "Owned", "Alphabetical" }));

    // Maps filter numbers to entries (1 Installed, 2 Not installed, 3 Outdated, 5 Free, 6 New) and
    // sort numbers to entries (1 Alphabetical, 2 Purchase Date, 3 Release Date); one entry of each
    // group is ticked.
    const struct
    {
        int filter, sort;
        std::vector<juce::String> ticked;
    } cases[] = {
        { 1, 1, { "Installed", "Alphabetical" } },
        { 6, 2, { "New", "Purchase Date" } },
        { 5, 3, { "Free", "Release Date" } },
        { 2, 3, { "Not installed", "Release Date" } },
        { 3, 2, { "Outdated", "Purchase Date" } },
    };

    for (const auto& c : cases)
    {
        f.header->filterMode = c.filter;
        f.header->sortMode = c.sort;
        EXPECT_EQ (entries().second, c.ticked) << c.filter << " " << c.sort;
    }
}

TEST (ExpHeader, FilterMenuChoiceSetsOneModeAndTellsThePageBoth)
{
    ExpHeaderOnFixture f;
    std::vector<std::pair<int, int>> calls;
    f.header->onFilterChanged = [&calls] (int filter, int sort)
    { calls.emplace_back (filter, sort); };

    // Finds an entry's item id by its text, or returns 0, the same id a dismissed menu passes.
    const auto idOf = [&f] (const juce::String& text)
    {
        for (const auto& entry : readMenu (f.header->createFilterMenu()))
            if (entry.text == text)
                return entry.itemId;

        return 0;
    };

    // The steps run in order on one header: a filter entry changes only the filter and a sort
    // entry only the sort, so Release Date after Outdated reports (3, 3).
    const struct
    {
        const char* entry;
        std::pair<int, int> reported;
    } steps[] = {
        { "Outdated", { 3, 1 } },
        { "Release Date", { 3, 3 } },
        { "New", { 6, 3 } },
        { "Free", { 5, 3 } },
        { "Purchase Date", { 5, 2 } },
        { "Not installed", { 2, 2 } },
        { "Installed", { 1, 2 } },
        { "Alphabetical", { 1, 1 } },
        { "Owned", { 0, 1 } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.entry);
        calls.clear();
        f.header->filterMenuItemChosen (idOf (step.entry));
        // Each choice calls onFilterChanged exactly once with both modes, and the fields must
        // match what was reported.
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[0], step.reported);
        EXPECT_EQ (std::make_pair (f.header->filterMode, f.header->sortMode), step.reported);
    }

    // Dismissed, and the queue page's modes (busy filter, queue order), which are not offered.
    calls.clear();
    // Id 0 and the mode-4 ids leave the callback silent and the modes at (0, 1), where the Owned
    // and Alphabetical steps left them.
    for (const auto itemId : { 0, GUI_ExpHeader::filterItemBase + 4, GUI_ExpHeader::sortItemBase + 4 })
        f.header->filterMenuItemChosen (itemId);

    EXPECT_TRUE (calls.empty());
    EXPECT_EQ (std::make_pair (f.header->filterMode, f.header->sortMode), std::make_pair (0, 1));
}

TEST (ExpHeader, BulkMenuOffersInstallUpdateVerifyAndUninstall)
{
    ExpHeaderOnFixture f;
    const std::vector<MenuEntry> expected { { "Install All" }, { "Update All" }, { "-" }, { "Verify All" }, { "Uninstall All" } };
    EXPECT_EQ (readMenu (f.header->createBulkMenu()), expected);
}

// The bulk actions ask nothing; what the controller does only after its warning about products
// in development, they leave alone, with a log line.
TEST (ExpHeader, InstallAndUpdateAllSkipOutdatedExpansionsInDevelopment)
{
    // Only not-installed and outdated products are queued. An outdated product in development is
    // skipped and logged, while a not-installed one in development is still queued. Installed and
    // unknown products are left alone without a log line.
    const BulkCase products[] = {
        { 1, product::Instance::notInstalled, false },
        { 2, product::Instance::outdated, false },
        { 3, product::Instance::installed, false },
        { 4, product::Instance::outdated, true },     // skipped
        { 5, product::Instance::notInstalled, true }, // no warning for a first install
        { 6, product::Instance::unknown, false },
    };
    const std::set<int> expectedQueued { 1, 2, 5 };

    for (const auto item : { GUI_ExpHeader::installAllItem, GUI_ExpHeader::updateAllItem })
    {
        SCOPED_TRACE (item);
        // A fresh fixture for each item, so the first action's queue does not count for the
        // second.
        ExpHeaderOnFixture f;
        for (const auto& p : products)
        {
            f.add (p.id, "exp", p.inDevelopment, p.state);
            f.header->listedIds.add (p.id);
        }

        LogWatch log;
        f.header->bulkMenuItemChosen (item);

        for (const auto& p : products)
            EXPECT_EQ (f.queued (p.id), expectedQueued.count (p.id) != 0) << p.id;

        const auto action = item == GUI_ExpHeader::installAllItem ? "Install All" : "Update All";
        EXPECT_EQ (log.linesStartingWith (action), juce::StringArray (skipLine (action, 4)));
        // Neither action records a question.
        EXPECT_TRUE (f.questions.empty());
    }
}

TEST (ExpHeader, BulkActionsWorkOnTheListedIdsOnly)
{
    ExpHeaderOnFixture f;
    f.add (1, "exp", false, product::Instance::notInstalled);
    f.add (2, "exp", false, product::Instance::notInstalled);
    // Product 1 exists in the manager but is not listed, so the action must not touch it.
    f.header->listedIds = { 2 };

    f.header->bulkMenuItemChosen (GUI_ExpHeader::installAllItem);

    EXPECT_FALSE (f.queued (1));
    EXPECT_TRUE (f.queued (2));
}

TEST (ExpHeader, VerifyAllSkipsExpansionsInDevelopment)
{
    ExpHeaderOnFixture f;
    f.add (1, "exp", false, product::Instance::installed);
    f.add (2, "exp", true, product::Instance::installed);
    f.add (3, "exp", false, product::Instance::notInstalled);
    f.header->listedIds = { 1, 2, 3 };

    LogWatch log;
    f.header->bulkMenuItemChosen (GUI_ExpHeader::verifyAllItem);

    // A verification shown in the queue.
    EXPECT_TRUE (f.queued (1));
    // Verification is queued even for the not-installed product 3; only the product in development
    // is left out.
    EXPECT_FALSE (f.queued (2));
    EXPECT_TRUE (f.queued (3));
    EXPECT_EQ (log.linesStartingWith ("Verify All"), juce::StringArray (skipLine ("Verify All", 2)));
}

TEST (ExpHeader, UninstallAllSkipsProductsInDevelopmentAndStopsAtABusyOne)
{
    // First case: installed, outdated and incompatible products are deleted, and those in
    // development are skipped with a log line, but the not-installed product 4 gets neither.
    // Second case: product 1 is deleted, then the downloading product 2 ends the run, so product 3
    // is never deleted. Third case: the queued product in development is neither deleted nor
    // logged, and product 2 is not reached.
    const struct
    {
        const char* name;
        std::vector<BulkCase> products;
        std::vector<int> deleted;
        std::vector<int> skipped;
    } cases[] = {
        { "every installed one but those in development",
          { { 1, product::Instance::installed, false }, { 2, product::Instance::installed, true }, { 3, product::Instance::outdated, false }, { 4, product::Instance::notInstalled, true }, { 5, product::Instance::incompatible, false }, { 6, product::Instance::outdated, true } },
          { 1, 3, 5 },
          { 2, 6 } },
        { "a busy product is cancelled and ends the run",
          { { 1, product::Instance::installed, false }, { 2, product::Instance::notInstalled, false, product::Instance::downloading }, { 3, product::Instance::installed, false } },
          { 1 },
          {} },
        { "a busy product in development is cancelled too",
          { { 1, product::Instance::installed, true, product::Instance::queued }, { 2, product::Instance::installed, false } },
          {},
          {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExpHeaderOnFixture f;
        for (const auto& p : c.products)
        {
            // The fifth argument sets the product's running action, which makes it busy when not
            // idle.
            f.add (p.id, "exp", p.inDevelopment, p.state, p.action);
            f.header->listedIds.add (p.id);
        }

        LogWatch log;
        f.header->bulkMenuItemChosen (GUI_ExpHeader::uninstallAllItem);

        juce::StringArray deleted, skipped;
        for (const auto id : c.deleted)
            deleted.add ("Deleting product: Product " + juce::String (id));
        for (const auto id : c.skipped)
            skipped.add (skipLine ("Uninstall All", id));

        // Deletions are checked only through their log lines, in the order they were written.
        EXPECT_EQ (log.linesStartingWith ("Deleting product: "), deleted);
        EXPECT_EQ (log.linesStartingWith ("Uninstall All"), skipped);
        EXPECT_TRUE (f.questions.empty());
    }
}

TEST (ExpHeader, ProgressLineShowsOnlyWhileADownloadIsQueued)
{
    ExpHeaderOnFixture f;
    f.add (1, "exp", false, product::Instance::notInstalled);
    f.add (2, "exp", false, product::Instance::installed);
    // Fixed formatter texts make the line exact: two spaces follow Downloading, and time left and
    // speed are joined with //.
    auto& formatter = *f.formatter;
    formatter.downloadedText = "1.20 GB";
    formatter.totalText = "4.56 GB";
    formatter.timeLeftText = "5 minutes";
    formatter.speedText = "12 MB/s";

    EXPECT_EQ (f.header->createProgressText().getText(), "Downloading  1.20 GB - 4.56 GB // 5 minutes // 12 MB/s");

    // Calls every callback registered with the formatter, as a progress update would, so the
    // header shows or hides its bar.
    const auto notify = [&formatter]
    {
        for (auto& [subscriber, callback] : formatter.callbacks)
            callback();
    };

    // A verification alone is not a download.
    f.manager->verifyProduct (2, true, false);
    // The queue holds one job, yet a verification alone keeps the bar and the cancel button
    // hidden.
    ASSERT_EQ (f.manager->getQueueSize(), 1);
    notify();
    EXPECT_FALSE (f.header->progressBar.isVisible());
    EXPECT_FALSE (f.header->cancelButton.isVisible());

    f.manager->queueDownload (1, false);
    formatter.progress = 0.25;
    notify();
    EXPECT_TRUE (f.header->progressBar.isVisible());
    EXPECT_TRUE (f.header->cancelButton.isVisible());
    // The bar takes its value from the formatter's progress.
    EXPECT_EQ (f.header->progressBar.value, 0.25);

    f.header.reset();
    // Destroying the header removes its subscription, so no callback is left pointing at it.
    EXPECT_TRUE (formatter.callbacks.empty());
}

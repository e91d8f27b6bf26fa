// A catalogue of many families applied and shown by the window's pieces as the main component
// holds them (the sidebar, the settings page with its drive bars, the queue page and one product
// page per family, in the page area of a 1113 x 1113 window), with the longest wait of the
// message thread: a thread posts a call every 20 ms and the longest time one took to be run is
// kept. The arguments are the number of families and of products per family (one main product
// and the rest expansions). Targets: the window answers within a second throughout; the cost
// grows with the catalogue, not with families x products. Build with CMAKE_BUILD_TYPE=Release.
//   BM_CatalogueShown  the catalogue reply read, applied and every page made and laid out;
//                      shownMs is the time until then, longestWaitMs the longest wait.
//   BM_StateBurst      10,000 state and progress changes posted from a worker thread, spread
//                      over every family (installed, then not, with their completion), as a
//                      busy download queue sends them; burstMs until the window has heard all,
//                      longestWaitMs the longest wait meanwhile.
//   BM_QueueBatch      every expansion of the families queued in one call, as Install All does
//                      (the download pool held, so nothing downloads), until the queue page lists
//                      them all; windowMs is the message thread's processor time for it, which
//                      grows with the products queued, not with their square.
#include <MetadataTestAccess.h>
#include <ProductManagerTestAccess.h>

#include "Controller.h"
#include "pages/GUI_ContentArea.h"
#include "pieces/ProgressFormatter.h"
#include "settings/GUI_SettingsFrame.h"
#include "sidebar/GUI_Sidebar.h"

#include <JsonFile.h>
#include <Metadata.h>
#include <ProductManager.h>
#include <ServerLogin.h>

#include "ManagerPieces.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

namespace
{
const juce::File benchFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("catalogue-window-bench", {});

// Components are laid out without a display: none is opened. The run keeps to a folder of its
// own, so nothing it writes reaches the user's settings or documents.
[[maybe_unused]] const int isolated = ::unsetenv ("DISPLAY")
                                      + ::setenv ("HOME", benchFolder.getFullPathName().toRawUTF8(), 1)
                                      + ::setenv ("XDG_CONFIG_HOME", benchFolder.getChildFile ("config").getFullPathName().toRawUTF8(), 1)
                                      + ::setenv ("XDG_DATA_HOME", benchFolder.getChildFile ("data").getFullPathName().toRawUTF8(), 1)
                                      + ::setenv ("XDG_DOCUMENTS_DIR", benchFolder.getChildFile ("documents").getFullPathName().toRawUTF8(), 1);

constexpr int stateChanges = 10000;
constexpr int firstProductId = 100000;

/** A catalogue reply of the families F0, F1, ... each with one main product and the rest
    expansions; product ids count up from firstProductId family by family. */
juce::MemoryBlock makeCatalogue (int families, int productsPerFamily)
{
    juce::StringArray keys, names, categories, data;

    for (int f = 0; f < families; ++f)
    {
        const auto key = "F" + juce::String (f);
        keys.add (key.quoted());
        names.add (key.quoted() + ":" + ("Family " + juce::String (f)).quoted());
        categories.add (key.quoted() + R"(:["main","exp"])");

        juce::StringArray expansions;
        const auto firstId = firstProductId + f * productsPerFamily;

        for (int p = 1; p < productsPerFamily; ++p)
            expansions.add (R"({"PRODUCT_ID":)" + juce::String (firstId + p) + R"(,"FAMILY":")" + key
                            + R"(","CATEGORY":"exp","DISPLAY_NAME":"Expansion_)" + juce::String (p) + R"(","PAYMENT_DATE":"2020-01-01"})");

        data.add (key.quoted() + R"(:{"main":[{"PRODUCT_ID":)" + juce::String (firstId) + R"(,"FAMILY":")" + key
                  + R"(","CATEGORY":"main","DISPLAY_NAME":"Main"}],"exp":[)" + expansions.joinIntoString (",") + "]}");
    }

    const auto text = R"({"families":[)" + keys.joinIntoString (",") + R"(],"familyNames":{)" + names.joinIntoString (",")
                      + R"(},"categories":{)" + categories.joinIntoString (",") + R"(},"data":{)" + data.joinIntoString (",") + "}}";
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** Posts a call to the message thread every 20 ms and keeps the longest time one waited. */
class WaitWatch
{
public:
    WaitWatch()
        : thread ([this]
                  { run(); })
    {
    }

    ~WaitWatch()
    {
        stop = true;
        thread.join();
    }

    double getLongestMs() const { return (double) longestMicros.load() / 1000.0; }
    void reset() { longestMicros = 0; }

private:
    void run()
    {
        while (! stop)
        {
            const auto posted = juce::Time::getHighResolutionTicks();
            juce::MessageManager::callAsync ([this, posted, alive = alive]
                                             {
                                                 if (! *alive)
                                                     return;

                                                 const auto waited = (juce::int64) (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - posted) * 1.0e6);

                                                 if (waited > longestMicros.load())
                                                     longestMicros = waited; });
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        *alive = false;
    }

    std::atomic<bool> stop { false };
    std::atomic<juce::int64> longestMicros { 0 };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::thread thread;
};

/** The window's pieces, made and laid out as the main component does: one product page per
    family and the queue page, rebuilt on every catalogue change. */
struct Window : public ManagerPieces, public ProductManager::Listener
{
    Window()
        : ManagerPieces (benchFolder)
    {
        manager.addListener (this);
        sidebar.setBounds (0, 0, 168, 1113);
        settingsFrame.setBounds (pageArea);
        // One content drive, where the families' libraries go.
        manager.system.drives = []
        {
            Sorvan::platform::Drive drive;
            drive.root = drive.mountPoint = benchFolder.getChildFile ("disk");
            return std::vector<Sorvan::platform::Drive> { drive };
        };
        manager.system.freeSpace = [] (const juce::File&)
        { return (juce::int64) 1 << 40; };
    }

    ~Window() override
    {
        manager.removeListener (this);
        manager.stopAll();
    }

    void productsChanged() override
    {
        pages.clear();

        queuePage = GUI_ContentArea::makeQueuePage (manager, formatter, controller, metadata);
        queuePage->setBounds (pageArea);

        // As the window does: a family page lists when it is shown.
        for (const auto& family : manager.getFamilies())
        {
            auto* page = pages.add (std::make_unique<GUI_ContentArea> (manager, formatter, controller, metadata, family));
            page->listWhenShown();
            page->setBounds (pageArea);
        }
    }

    void catalogueApplied() override { applied = true; }
    void stateUpdated (int) override { ++statesHeard; }

    /** The cards asked for their pictures and details; there is no server to give them. */
    void dropRequests()
    {
        MetadataTestAccess::pendingIcons (metadata).clear();
        MetadataTestAccess::pendingJson (metadata).clear();
    }

    /** Reads the catalogue away from the window, as a reply is read, then applies and shows it; false when it is not shown within the time. */
    bool show (const juce::MemoryBlock& catalogue, int timeLimitMs)
    {
        applied = false;
        ProductManagerTestAccess::readCatalogueReply (manager, catalogue);

        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitMs; ! applied && juce::Time::getMillisecondCounter() < end;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        return applied;
    }

    GUI_Sidebar sidebar { settings, manager, formatter, [] (int index)
                          { return index; } };
    GUI_SettingsFrame settingsFrame { settings, controller, manager };
    juce::OwnedArray<GUI_ContentArea> pages;
    std::unique_ptr<GUI_ContentArea> queuePage;
    const juce::Rectangle<int> pageArea { 168, 28, 1113 - 168 - 14, 1113 - 42 };
    bool applied = false;
    int statesHeard = 0;
};

// Beyond these the figures say enough: the window hangs.
constexpr int showTimeLimitMs = 10 * 60 * 1000;
constexpr int burstTimeLimitMs = 10 * 60 * 1000;

void BM_CatalogueShown (benchmark::State& state)
{
    const auto catalogue = makeCatalogue ((int) state.range (0), (int) state.range (1));
    double longest = 0.0, shownMs = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = std::make_unique<Window>();
        WaitWatch watch;
        state.ResumeTiming();

        const auto start = juce::Time::getMillisecondCounterHiRes();

        if (! window->show (catalogue, showTimeLimitMs))
        {
            state.SkipWithError ("the catalogue was not shown in time");
            return;
        }

        shownMs = juce::Time::getMillisecondCounterHiRes() - start;
        // What was posted during the last callback is waited for too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        longest = juce::jmax (longest, watch.getLongestMs());

        state.PauseTiming();
        window->dropRequests();
        window.reset();
        state.ResumeTiming();
    }

    state.counters["shownMs"] = shownMs;
    state.counters["longestWaitMs"] = longest;
}

void BM_StateBurst (benchmark::State& state)
{
    const auto families = (int) state.range (0);
    const auto perFamily = (int) state.range (1);
    Window window;

    if (! window.show (makeCatalogue (families, perFamily), showTimeLimitMs))
    {
        state.SkipWithError ("the catalogue was not shown in time");
        return;
    }

    window.dropRequests();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    double longest = 0.0, burstMs = 0.0;
    int round = 0;

    for (auto _ : state)
    {
        WaitWatch watch;
        const auto heardBefore = window.statesHeard;
        const auto installed = ++round % 2 == 1;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        // One product of each family in turn, as downloads of many families end.
        std::thread worker ([&]
                            {
            for (int i = 0; i < stateChanges; ++i)
            {
                const auto id = firstProductId + (i % families) * perFamily + 1 + (i / families) % juce::jmax (1, perFamily - 1);
                auto& product = window.manager.getProduct (id);
                product.completion = installed ? 1.0 : 0.0;
                product.state = installed ? product::Instance::installed : product::Instance::notInstalled;
                window.manager.sendProgressUpdate (id);
                window.manager.sendStateUpdate (id);
            } });

        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) burstTimeLimitMs;

        while (window.statesHeard - heardBefore < stateChanges && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        burstMs = juce::Time::getMillisecondCounterHiRes() - start;
        worker.join();

        if (window.statesHeard - heardBefore < stateChanges)
        {
            state.counters["heardInTime"] = window.statesHeard - heardBefore;
            state.counters["longestWaitMs"] = watch.getLongestMs();
            state.SkipWithError ("the window had not heard every change within the time");
            return;
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        longest = juce::jmax (longest, watch.getLongestMs());
    }

    state.counters["burstMs"] = burstMs;
    state.counters["longestWaitMs"] = longest;
}
/** The processor time the calling thread has spent, in milliseconds. */
double threadProcessorMs()
{
    timespec spent {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &spent);
    return (double) spent.tv_sec * 1000.0 + (double) spent.tv_nsec / 1.0e6;
}

void BM_QueueBatch (benchmark::State& state)
{
    using PoolHolder = ProductManagerTestAccess::PoolHolder;

    const auto families = (int) state.range (0);
    const auto perFamily = (int) state.range (1);
    double windowMs = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto window = std::make_unique<Window>();

        if (! window->show (makeCatalogue (families, perFamily), showTimeLimitMs))
        {
            state.SkipWithError ("the catalogue was not shown in time");
            return;
        }

        window->dropRequests();
        auto& manager = window->manager;
        std::vector<int> expansions;

        for (int f = 0; f < families; ++f)
        {
            ProductManagerTestAccess::placeholders (manager)["$f" + juce::String (f) + "$"] = benchFolder.getChildFile ("F" + juce::String (f)).getFullPathName();

            for (int p = 1; p < perFamily; ++p)
                expansions.push_back (firstProductId + f * perFamily + p);
        }

        for (const auto id : expansions)
            manager.getProduct (id).state = product::Instance::notInstalled;

        PoolHolder holder;
        ProductManagerTestAccess::downloadPool (manager).addJob (&holder, false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        state.ResumeTiming();

        const auto before = threadProcessorMs();

        {
            const ProductManager::QueueingTogether together (manager);

            for (const auto id : expansions)
                manager.queueDownload (id, false);
        }

        const auto listed = (int) expansions.size() + 1;

        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) burstTimeLimitMs;
             window->queuePage->getNumItems() < listed && juce::Time::getMillisecondCounter() < end;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        windowMs = threadProcessorMs() - before;

        state.PauseTiming();
        const auto allListed = window->queuePage->getNumItems() == listed;
        manager.cancelAllDownloads (false);
        holder.release = true;
        ProductManagerTestAccess::downloadPool (manager).removeJob (&holder, true, -1);
        window.reset();
        state.ResumeTiming();

        if (! allListed)
        {
            state.SkipWithError ("the queue page did not list the batch in time");
            return;
        }
    }

    state.counters["windowMs"] = windowMs;
}
} // namespace

BENCHMARK (BM_CatalogueShown)->Args ({ 50, 100 })->Args ({ 1000, 100 })->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_StateBurst)->Args ({ 50, 100 })->Args ({ 1000, 100 })->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_QueueBatch)->Args ({ 1, 201 })->Args ({ 1, 2001 })->Args ({ 1, 10001 })->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

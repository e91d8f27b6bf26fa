// The framework's thread pool, as mended by patches/juce: its destructor waits for its threads
// however long they take to end. It once killed a thread that had not ended 500 ms after being
// asked to, and a killed thread's unwinding ends the whole program.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace
{
/** Its deletion, which runs on the pool's thread once the pool has let it go, holds that thread
    until released; it says when the thread is asked to end. */
class HeldDeletion : public juce::ThreadPoolJob,
                     private juce::Thread::Listener
{
public:
    HeldDeletion (juce::WaitableEvent& deletingEvent, juce::WaitableEvent& threadAskedToEndEvent, juce::WaitableEvent& goesEvent)
        : juce::ThreadPoolJob ("HeldDeletion")
        , deleting (deletingEvent)
        , threadAskedToEnd (threadAskedToEndEvent)
        , goes (goesEvent)
    {
    }

    ~HeldDeletion() override
    {
        auto* thread = juce::Thread::getCurrentThread();
        thread->addListener (this);
        deleting.signal();
        goes.wait (-1);
        thread->removeListener (this);
    }

    JobStatus runJob() override { return jobHasFinished; }

private:
    void exitSignalSent() override { threadAskedToEnd.signal(); }

    juce::WaitableEvent &deleting, &threadAskedToEnd, &goes;
};

/** A pool whose thread is still deleting its last job when the pool goes: the thread is asked
    to end, then held well past the bound the framework gave it. 0 when the pool waited. */
int destroyAPoolWhoseThreadCannotYetEnd()
{
    juce::WaitableEvent deleting, threadAskedToEnd, goes;

    std::thread releaser ([&]
                          {
                              threadAskedToEnd.wait (-1);
                              juce::Thread::sleep (2000);
                              goes.signal(); });

    {
        juce::ThreadPool pool (1);
        pool.addJob (new HeldDeletion (deleting, threadAskedToEnd, goes), true);
        deleting.wait (-1);
    }

    releaser.join();
    return 0;
}
} // namespace

TEST (FrameworkThreadPool, APoolWaitsForAThreadThatCannotYetEndInsteadOfKillingIt)
{
    // A kill ends the process: the pool goes in a child of its own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::_Exit (destroyAPoolWhoseThreadCannotYetEnd()), ::testing::ExitedWithCode (0), "");
}

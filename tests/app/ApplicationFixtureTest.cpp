#include "ApplicationFixture.h"

#include <platform/InstanceLock.h>

using halvane::test::ApplicationE2E;
using halvane::test::Program;

TEST_F (ApplicationE2E, AProgramGivenUpOnEndsWithEveryProcessOfItsRun)
{
    pid_t group = -1;
    {
        Program run ({ "--username", "ada@example.com" }, root.getChildFile ("run.err"));
        ASSERT_GT (run.pid, 0);
        group = run.pid;
        ASSERT_TRUE (waitForCatalogueRequests (1));
        ASSERT_TRUE (Sorvan::platform::InstanceLock::isHeldByAnyProcess (appFolder()));
        ASSERT_TRUE (Program::hasRunningProcessInGroup (group));

        // The helper gives up on the run here, as a failed test does.
    }

    EXPECT_FALSE (Program::hasRunningProcessInGroup (group));
    EXPECT_FALSE (Sorvan::platform::InstanceLock::isHeldByAnyProcess (appFolder()));

    // The next run is not met as another instance.
    Program next ({ "--username", "ada@example.com" }, root.getChildFile ("next.err"));
    EXPECT_TRUE (waitForCatalogueRequests (2));
    next.signal (SIGTERM);
    EXPECT_EQ (next.waitForExit (30000), std::optional<int> (0));
}

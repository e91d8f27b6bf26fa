// Not a test: the binary's environment, in a file the test glob picks up.
#include <DesktopNotifications.h>

#include <gtest/gtest.h>

namespace
{
// Product managers start the desktop notifier and leave it running, as the application does
// until its shutdown; stopped here, it is not reported as leaked when the binary exits.
struct NotifierShutdown : public ::testing::Environment
{
    void TearDown() override { Sorvan::shutdownDesktopNotifications(); }
};

[[maybe_unused]] auto* const notifierShutdown = ::testing::AddGlobalTestEnvironment (new NotifierShutdown);
} // namespace

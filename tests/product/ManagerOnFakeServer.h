#pragma once

#include "ProductManager.h"

#include "DesktopNotifications.h"
#include "FakeServer.h"
#include "JsonFile.h"
#include "MessagePump.h"
#include "ScopedEnvironment.h"
#include "ServerLogin.h"

#include <optional>

namespace halvane::test
{
/** A product manager whose login talks to the suite's fake server, in a fresh settings folder
    per test, with the server's catalogue back at its default. */
class ManagerOnFakeServer : public FakeServerTest
{
public:
    static void TearDownTestSuite()
    {
        Sorvan::shutdownDesktopNotifications();
        FakeServerTest::TearDownTestSuite();
    }

protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        environment.set ("HALVANE_CA_FILE", server().caFile().getFullPathName());
        ASSERT_TRUE (server().setCatalogue ({}));

        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("manager", {});
        login.emplace (folder, "halvane", server().appUrl());
        settings.emplace (folder.getChildFile ("settings.json"));
        manager = std::make_unique<ProductManager> (*login, *settings);
    }

    void TearDown() override
    {
        manager.reset();
        login.reset();
        folder.deleteRecursively();
    }

    /** Signs in as the fixture's first user; true once the session cookie is held. */
    bool signIn()
    {
        bool done = false, succeeded = false;
        login->loginWithCredentials ("ada@example.com", "correct horse+battery", "os=win",
                                     [&] (Sorvan::ServerLogin::DownloadResult result)
                                     {
                                         succeeded = result.succeeded;
                                         done = true;
                                     });
        return pumpMessagesUntil ([&] { return done; }, 15000) && succeeded;
    }

    ScopedEnvironment environment;
    juce::File folder;
    std::optional<Sorvan::ServerLogin> login;
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
};
} // namespace halvane::test

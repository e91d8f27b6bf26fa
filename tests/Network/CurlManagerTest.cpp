// The shared libcurl state lives exactly as long as somebody holds it, streams included.

#include "CurlManager.h"
#include "CurlInputStream.h"

#include <gtest/gtest.h>

#include <memory>

TEST (CurlManager, LivesWhileHeld)
{
    // The shared pointer from getInstance is a temporary, so it is released when this statement
    // ends; an expired weak pointer right after shows the manager keeps no strong reference to
    // itself.
    std::weak_ptr<Sorvan::CurlManager> first = Sorvan::CurlManager::getInstance();
    EXPECT_TRUE (first.expired()) << "nobody held it";

    auto held = Sorvan::CurlManager::getInstance();
    EXPECT_EQ (Sorvan::CurlManager::getInstance(), held) << "one instance while held";

    std::weak_ptr<Sorvan::CurlManager> weak = held;
    held.reset();
    EXPECT_TRUE (weak.expired());
}

TEST (CurlManager, AStreamKeepsItForItsLifetime)
{
    // Port 1 on the loopback address is only a placeholder target: the test checks that a live
    // stream alone keeps getInstance returning a living instance.
    auto stream = std::make_unique<Sorvan::CurlInputStream> (juce::URL ("https://127.0.0.1:1/"), false);
    std::weak_ptr<Sorvan::CurlManager> weak = Sorvan::CurlManager::getInstance();

    EXPECT_FALSE (weak.expired()) << "the stream's handles would outlive the library's state";
    stream.reset();
    EXPECT_TRUE (weak.expired());
}

#include "ApplicationFixture.h"
#include "MainWindowOnScreen.h"

#include "AppConstants.h"
#include "look/Palette.h"

#include <XKeyboard.h>
#include <platform/BrowserLauncher.h>

namespace
{
using halvane::test::ApplicationE2E;
using halvane::test::MainWindowOnScreen;
using halvane::test::Program;

/** The program on the X display, with keys the X server sends as a keyboard would: a held key
    repeats at the server's own pace. */
class HeldKeyE2E : public ApplicationE2E
{
protected:
    const juce::File xdotool = Sorvan::platform::findProgramOnPath ("xdotool");
};
} // namespace

// The question of a missing content drive comes up right after the sign-in and the catalogue. A
// Return held from before the sign-in, repeating, never answers it, however long it is held on;
// let go and pressed afresh, Return answers it once.
TEST_F (HeldKeyE2E, ReturnHeldThroughTheSignInAnswersNotTheContentDriveQuestion)
{
    ASSERT_NE (xdotool, juce::File()) << "xdotool is missing (scripts/setup installs it)";
    const auto repeat = halvane::test::turnOnServerKeyRepeat();
    ASSERT_TRUE (repeat.has_value() && repeat->returnRepeats) << "the X server does not repeat a held Return";

    const auto familySettings = home.getChildFile ("Documents/Sorvan/mirava/settings.json");
    const juce::String absent = "/media/halvane-no-such-drive/Mirava library";
    ASSERT_TRUE (familySettings.getParentDirectory().createDirectory());
    ASSERT_TRUE (familySettings.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (absent) + "}"));
    const auto storedFolder = [&]
    { return juce::JSON::parse (familySettings)["library_folder"].toString(); };

    // Return goes down before the program starts and stays down through the sign-in and the
    // catalogue.
    const halvane::test::PlaceholderWindow placeholder;
    ASSERT_TRUE (placeholder.isShown());
    MainWindowOnScreen window (xdotool);
    ASSERT_TRUE (window.keys ({ "keydown", "Return" }));
    ASSERT_TRUE (halvane::test::isReturnDown());

    // Whatever becomes of the test, the key is let go: the display serves the tests that follow.
    const juce::ScopeGuard letGo { [&window]
                                   { window.keys ({ "keyup", "Return" }); } };

    // The sign-in answers late, so that the window has the keyboard focus before the question
    // comes: a question that comes up in a window without it does not take it (left alone here).
    ASSERT_TRUE (server().script ("/login/halvane/", R"([{"passThrough":true,"delayMs":5000}])"));

    Program app ({ "--username", "ada@example.com" }, root.getChildFile ("app.err"));
    ASSERT_GT (app.pid, 0);
    ASSERT_TRUE (waitFor ([&]
                          { return window.find (getMainWindowTitle()); },
                          10000))
        << "no main window";
    ASSERT_TRUE (window.focus());
    ASSERT_EQ (server().requests ("/products/owned/").size(), 0) << "the catalogue, and so the question, came before the window had the focus";

    // The question's backdrop: the plain sidebar below its entries (and left of the shadow of a
    // question's panel), dimmed.
    const juce::Point<int> sidebar { 40, 400 };
    const halvane::test::Probe plain { "the sidebar", sidebar, Palette::sidebar };
    const halvane::test::Probe dimmed { "the sidebar under a question", sidebar, Palette::sidebar.overlaidWith (juce::Colour (48, 48, 56).withAlpha (0.5f)) };

    ASSERT_TRUE (waitFor ([&]
                          { return window.shows ({ dimmed }); },
                          30000))
        << "no question came up\n"
        << window.seen << readLog();

    // Held on for three seconds more, dozens of repeats past the question's first moment.
    std::this_thread::sleep_for (std::chrono::seconds (3));
    EXPECT_TRUE (halvane::test::isReturnDown());
    EXPECT_EQ (storedFolder(), absent);
    EXPECT_TRUE (window.shows ({ dimmed })) << window.seen;
    EXPECT_FALSE (app.waitForExit (0).has_value());

    // Let go, then pressed afresh: "Reset" (the default button) puts the library at its default
    // place, and the question is gone.
    ASSERT_TRUE (window.keys ({ "keyup", "Return" }));
    ASSERT_TRUE (window.keys ({ "key", "Return" }));
    EXPECT_TRUE (waitFor ([&]
                          { return storedFolder() != absent; },
                          10000));
    EXPECT_TRUE (storedFolder().endsWith ("Mirava library")) << storedFolder();
    EXPECT_TRUE (waitFor ([&]
                          { return window.shows ({ plain }); },
                          20000))
        << window.seen;
    EXPECT_FALSE (app.waitForExit (0).has_value());

    app.signal (SIGTERM);
    EXPECT_EQ (app.waitForExit (30000), std::optional<int> (0));
}

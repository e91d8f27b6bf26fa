#include "ApplicationFixture.h"
#include "MainWindowOnScreen.h"

#include "AppConstants.h"
#include "look/Palette.h"

#include <ModalKeyGate.h>
#include <XKeyboard.h>
#include <platform/BrowserLauncher.h>

namespace
{
using halvane::test::ApplicationE2E;
using halvane::test::MainWindowOnScreen;
using halvane::test::Program;

/** The program on the X display, with keys the X server sends as a keyboard would: a held key
    repeats at the server's own pace. The family's library is on a drive that is not there, so
    that the question of the content drive comes up right after the sign-in and the catalogue;
    "Reset", its default button, puts the library at its default place. A window of the test's
    own is there to take the keyboard focus from the program's, as another program's would. */
class HeldKeyE2E : public ApplicationE2E
{
protected:
    void SetUp() override
    {
        ApplicationE2E::SetUp();
        ASSERT_NE (xdotool, juce::File()) << "xdotool is missing (scripts/setup installs it)";
        ASSERT_TRUE (placeholder.isShown());
        ASSERT_FALSE (juce::File (absent).exists()) << "left by an earlier run: the drive must be missing";
        ASSERT_TRUE (familySettings.getParentDirectory().createDirectory());
        ASSERT_TRUE (familySettings.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (absent) + "}"));
    }

    /** Starts the program with a sign-in that answers late, so that the test has its window
        before the catalogue, and so the question, comes; null without a window. */
    std::unique_ptr<Program> start()
    {
        if (! server().script ("/login/halvane/", R"([{"passThrough":true,"delayMs":5000}])"))
            return {};

        auto app = std::make_unique<Program> (juce::StringArray { "--username", "ada@example.com" }, root.getChildFile ("app.err"));

        if (app->pid > 0 && waitFor ([&]
                                     { return window.find (getMainWindowTitle()); },
                                     10000))
            return app;

        ADD_FAILURE() << "no main window";
        return {};
    }

    /** The same, and the window has the keyboard focus before the question comes. */
    std::unique_ptr<Program> startWithFocus()
    {
        auto app = start();

        if (app == nullptr || ! refocus())
            return {};

        EXPECT_EQ (server().requests ("/products/owned/").size(), 0) << "the catalogue, and so the question, came before the window had the focus";
        return app;
    }

    /** Whether the question came up within the time (its backdrop dims the window). */
    bool waitForQuestion()
    {
        if (waitFor ([&]
                     { return window.shows ({ dimmed }); },
                     30000))
            return true;

        ADD_FAILURE() << "no question came up\n"
                      << window.seen << readLog();
        return false;
    }

    /** The question was answered with "Reset" and is gone, and the program runs on. */
    void expectAnsweredOnce (Program& app)
    {
        EXPECT_TRUE (waitFor ([&]
                              { return storedFolder() != absent; },
                              10000));
        EXPECT_TRUE (storedFolder().endsWith ("Mirava library")) << storedFolder();
        EXPECT_TRUE (waitFor ([&]
                              { return window.shows ({ plain }); },
                              20000))
            << window.seen;
        EXPECT_FALSE (app.waitForExit (0).has_value());
    }

    /** Gives the program's window the keyboard focus back, and waits until the X server says
        it has it. */
    bool refocus()
    {
        return window.focus() && waitFor ([&]
                                          { return window.hasFocus(); },
                                          10000);
    }

    /** Starts the program with Return held (as `repeats` and `held` say it is) and the window
        focused, and waits for the question. */
    void startHeldIntoQuestion (bool repeats, bool held, std::unique_ptr<Program>& app)
    {
        ASSERT_TRUE (repeats) << "the X server does not repeat a held Return";
        ASSERT_TRUE (held);

        app = startWithFocus();
        ASSERT_TRUE (app != nullptr && window.hasFocus());
        ASSERT_TRUE (waitForQuestion());
    }

    /** Waits past the question's first moment, so that a press may answer it. */
    static void waitPastTheQuestionsFirstMoment()
    {
        std::this_thread::sleep_for (std::chrono::milliseconds ((int) Sorvan::ModalKeyGate::settleMs + 500));
    }

    /** A SIGTERM ends the program that still runs, with exit code 0. */
    static void expectEndsOnSignal (Program& app)
    {
        app.signal (SIGTERM);
        EXPECT_EQ (app.waitForExit (30000), std::optional<int> (0));
    }

    juce::String storedFolder() const { return juce::JSON::parse (familySettings)["library_folder"].toString(); }

    const juce::File xdotool = Sorvan::platform::findProgramOnPath ("xdotool");
    const juce::File familySettings = home.getChildFile ("Documents/Sorvan/mirava/settings.json");
    const juce::String absent = "/media/halvane-no-such-drive/Mirava library";
    halvane::test::PlaceholderWindow placeholder;
    MainWindowOnScreen window { xdotool };

    // The question's backdrop: the plain sidebar below its entries (and left of the shadow of a
    // question's panel), dimmed.
    static constexpr juce::Point<int> sidebar { 40, 400 };
    const halvane::test::Probe plain { "the sidebar", sidebar, Palette::sidebar };
    const halvane::test::Probe dimmed { "the sidebar under a question", sidebar, Palette::sidebar.overlaidWith (juce::Colour (48, 48, 56).withAlpha (0.5f)) };
};

/** Return held on, at the X server's repeat, from before the program starts; let go whatever
    becomes of the test, since the display serves the tests that follow. */
class HeldReturn
{
public:
    explicit HeldReturn (MainWindowOnScreen& screen)
        : window (screen)
    {
        const auto repeat = halvane::test::turnOnServerKeyRepeat();
        repeats = repeat.has_value() && repeat->returnRepeats;
        held = repeats && window.keys ({ "keydown", "Return" }) && halvane::test::isReturnDown();
    }

    ~HeldReturn() { window.keys ({ "keyup", "Return" }); }

    MainWindowOnScreen& window;
    bool repeats = false;
    bool held = false;
};
} // namespace

// A Return held from before the sign-in, repeating, never answers the question, however long it
// is held on; let go and pressed afresh, Return answers it once.
TEST_F (HeldKeyE2E, ReturnHeldThroughTheSignInAnswersNotTheContentDriveQuestion)
{
    const HeldReturn key (window);
    std::unique_ptr<Program> app;
    ASSERT_NO_FATAL_FAILURE (startHeldIntoQuestion (key.repeats, key.held, app));

    // Held on for three seconds more, dozens of repeats past the question's first moment.
    std::this_thread::sleep_for (std::chrono::seconds (3));
    EXPECT_TRUE (halvane::test::isReturnDown());
    EXPECT_EQ (storedFolder(), absent);
    EXPECT_TRUE (window.shows ({ dimmed })) << window.seen;
    EXPECT_FALSE (app->waitForExit (0).has_value());

    ASSERT_TRUE (window.keys ({ "keyup", "Return" }));
    ASSERT_TRUE (window.keys ({ "key", "Return" }));
    expectAnsweredOnce (*app);

    expectEndsOnSignal (*app);
}

// Return let go and pressed again while the program is busy: when it reads the release, the X
// server holds the key down again, yet the press is a fresh one and answers.
TEST_F (HeldKeyE2E, ReturnLetGoAndPressedAgainAtOnceAnswersWhileStillHeld)
{
    const HeldReturn key (window);
    std::unique_ptr<Program> app;
    ASSERT_NO_FATAL_FAILURE (startHeldIntoQuestion (key.repeats, key.held, app));

    waitPastTheQuestionsFirstMoment();
    EXPECT_EQ (storedFolder(), absent);

    // Pressed again some milliseconds after the release, as no hand does in the same one, and
    // held on until the question is answered.
    ASSERT_TRUE (app->pause());
    const auto keysSent = window.keys ({ "keyup", "Return", "sleep", "0.05", "keydown", "Return" });
    app->resume();
    ASSERT_TRUE (keysSent);
    expectAnsweredOnce (*app);
    EXPECT_TRUE (halvane::test::isReturnDown());

    expectEndsOnSignal (*app);
}

// Held into the question, Return is let go while another window has the focus, where the
// program sees no release: once the focus is back, one press answers the question.
TEST_F (HeldKeyE2E, ReturnLetGoInAnotherWindowLeavesOnePressToAnswer)
{
    const HeldReturn key (window);
    std::unique_ptr<Program> app;
    ASSERT_NO_FATAL_FAILURE (startHeldIntoQuestion (key.repeats, key.held, app));

    ASSERT_TRUE (placeholder.takeFocus());
    ASSERT_TRUE (window.keys ({ "keyup", "Return" }));
    ASSERT_FALSE (halvane::test::isReturnDown());
    ASSERT_TRUE (refocus());

    waitPastTheQuestionsFirstMoment();
    EXPECT_EQ (storedFolder(), absent);
    ASSERT_TRUE (window.keys ({ "key", "Return" }));
    expectAnsweredOnce (*app);

    expectEndsOnSignal (*app);
}

// The question comes up while another window has the focus: once the program's window has it
// again, the keys go to the question, though the window gives the focus back to what had it
// before, below the question.
TEST_F (HeldKeyE2E, QuestionShownInAnUnfocusedWindowTakesTheKeysOnceTheWindowIsFocused)
{
    auto app = startWithFocus();
    ASSERT_TRUE (app != nullptr && window.hasFocus());
    ASSERT_TRUE (placeholder.takeFocus());
    ASSERT_EQ (server().requests ("/products/owned/").size(), 0) << "the question came before the other window had the focus";
    ASSERT_TRUE (waitForQuestion());

    ASSERT_TRUE (refocus());

    waitPastTheQuestionsFirstMoment();
    ASSERT_TRUE (window.keys ({ "key", "Return" }));
    expectAnsweredOnce (*app);

    expectEndsOnSignal (*app);
}

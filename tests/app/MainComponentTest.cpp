#include "MainComponent.h"
#include "AppConstants.h"
#include "SettingsKeys.h"

#include "../Network/NetTestSupport.h"

#include <FakeServer.h>
#include <Logging.h>
#include <MessagePump.h>
#include <ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <optional>

using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;

struct MainComponentTestAccess
{
    static Sorvan::ModalDialog& dialog (MainComponent& main) { return main.mainDialog; }
    static Sorvan::ModalLogin& loginForm (MainComponent& main) { return main.loginForm; }
    static juce::ToggleButton& eulaAccept (MainComponent& main) { return main.eulaAcceptToggle; }
    static juce::ProgressBar& progressBar (MainComponent& main) { return main.progressBar; }
};

namespace
{
using Access = MainComponentTestAccess;

bool logged (const juce::String& text, Sorvan::LogLevel level)
{
    for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
        if (entry.text == text && entry.level == level)
            return true;

    return false;
}

/** A main component of a run against the fake server, in a settings file of its own. Each
    test starts without the account files of the one before. */
class MainComponentFixture : public halvane::test::FakeServerTest
{
protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        environment.set ("HALVANE_CA_FILE", server().caFile().getFullPathName());
        ASSERT_TRUE (server().setCatalogue ({}));
        setUpdateOffer ({});

        appDataFolder().deleteRecursively();
        settings.emplace (folder.getChildFile ("settings.json"));
    }

    void TearDown() override
    {
        main.reset();
        settings.reset();
        folder.deleteRecursively();
        setUpdateOffer ({});
    }

    void setUpdateOffer (const juce::String& query)
    {
        const auto address = server().appUrl() + "/update/offer" + (query.isEmpty() ? juce::String() : "?" + query);
        halvane::test::plainRequest (query.isEmpty() ? "DELETE" : "POST", address, server().caFile());
    }

    void acceptAgreementBefore() { setJsonPointer (settings->data, SettingsKeys::eulaVersion, MainComponent::getEulaFingerprint()); }

    MainComponent& start (const juce::StringArray& arguments = {}, const juce::String& environmentPassword = {})
    {
        MainComponent::Setup setup;
        setup.serverUrl = server().appUrl();
        setup.accountUrl = server().accountUrl();
        setup.arguments = arguments;
        setup.environmentPassword = environmentPassword;
        setup.quit = [this] (int exitCode)
        { exitCodes.add (exitCode); };
        setup.installCrashHandlers = false;

        main = std::make_unique<MainComponent> (*settings, setup);
        return *main;
    }

    Sorvan::ModalDialog& dialog() { return Access::dialog (*main); }

    /** Waits until the shared dialog shows the title. */
    bool waitForDialog (const juce::String& title, int timeLimitMs = 10000)
    {
        return pumpMessagesUntil ([&]
                                  { return main->getShownDialog() != 0 && dialog().title == title; },
                                  timeLimitMs);
    }

    void press (int buttonIndex)
    {
        const auto shown = main->getShownDialog();
        dialog().dialogButtons[(size_t) buttonIndex].triggerClick();
        pumpMessagesUntil ([&]
                           { return main->getShownDialog() != shown; });
    }

    int countRequests (const juce::String& path) { return server().requests (path).size(); }

    bool loginFormShown() { return Access::loginForm (*main).isVisible() && Sorvan::Modal::getOpenModals().contains (&Access::loginForm (*main)); }

    static inline const juce::StringArray credentials { "--username", "ada@example.com", "--password", "correct horse+battery" };

    halvane::test::ScopedEnvironment environment;
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("main", {});
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<MainComponent> main;
    juce::Array<int> exitCodes;
};

class StartupChainNet : public MainComponentFixture
{
};

class DialogHelperNet : public MainComponentFixture
{
protected:
    void SetUp() override
    {
        MainComponentFixture::SetUp();
        acceptAgreementBefore();
        start();
        // The start-up ends at the sign-in form, which is not the shared dialog.
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return loginFormShown(); },
                                        10000));
    }
};
} // namespace

//==============================================================================
TEST_F (StartupChainNet, WithoutAnUpdateTheAgreementComesFirst)
{
    start (credentials);

    ASSERT_TRUE (waitForDialog ("EULA"));
    EXPECT_EQ (dialog().labels, juce::StringArray ({ "Decline", "Proceed" }));
    EXPECT_FALSE (Access::eulaAccept (*main).getToggleState());
    EXPECT_EQ (countRequests ("/login/halvane/"), 0);

    // Decline ends the run.
    press (0);
    EXPECT_EQ (exitCodes, juce::Array<int> ({ 0 }));
}

TEST_F (StartupChainNet, ClosingWhileTheAgreementIsOpenLeavesNothingBehind)
{
    start();
    ASSERT_TRUE (waitForDialog ("EULA"));
    main.reset();
    pumpMessagesFor (100);
    EXPECT_TRUE (Sorvan::Modal::getOpenModals().isEmpty());
}

TEST_F (StartupChainNet, AcceptedAgreementGoesToTheStoredSessionOrTheForm)
{
    acceptAgreementBefore();
    start();

    // No stored session: the form, without asking the server.
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return loginFormShown(); },
                                    10000));
    EXPECT_EQ (countRequests ("/login/halvane/"), 0);
    EXPECT_EQ (main->getShownDialog(), 0);
}

TEST_F (StartupChainNet, FormShowsARefusalThenSignsIn)
{
    acceptAgreementBefore();
    start();
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return loginFormShown(); },
                                    10000));

    auto& form = Access::loginForm (*main);
    const auto submit = [&] (const juce::String& password)
    {
        form.emailField.editor.setText ("ada@example.com");
        form.passwordField.editor.setText (password);
        form.setEnabled (false);
        form.onSubmit();
    };

    submit ("wrong password");
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return form.isEnabled(); },
                                    10000));
    EXPECT_TRUE (form.errorBox.errorText.isNotEmpty());
    EXPECT_TRUE (form.passwordField.editor.getText().isEmpty());
    EXPECT_TRUE (loginFormShown());

    submit ("correct horse+battery");
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return countRequests ("/products/owned/") > 0; },
                                    10000));
    EXPECT_TRUE (pumpMessagesUntil ([this]
                                    { return ! loginFormShown(); }));
}

TEST_F (StartupChainNet, CommandLineSignInLoadsTheCatalogue)
{
    acceptAgreementBefore();
    start ({ "--username", "ada@example.com" }, "correct horse+battery");

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return countRequests ("/products/owned/") > 0; },
                                    10000));
    EXPECT_EQ (countRequests ("/login/halvane/"), 1);
    EXPECT_TRUE (logged ("Signing in as ada@example.com from the command line", Sorvan::LogLevel::info));
    EXPECT_FALSE (loginFormShown());

    // The password is never logged.
    for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
        EXPECT_FALSE (entry.text.contains ("correct horse")) << entry.text;
}

TEST_F (StartupChainNet, UnattendedRunSkipsTheOfferedUpdateAndAcceptsTheAgreement)
{
    setUpdateOffer ("version=3.2.0&size=100");
    auto arguments = credentials;
    arguments.add ("--install_all");

    start (arguments);

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return countRequests ("/products/owned/") > 0; },
                                    10000));
    EXPECT_TRUE (logged ("Unattended install: skipping the update to version 3.2.0", Sorvan::LogLevel::info));
    EXPECT_TRUE (logged ("Unattended install: accepting the EULA", Sorvan::LogLevel::info));
    EXPECT_EQ (Sorvan::JsonFile (settings->file).data["eula_version"], juce::var (MainComponent::getEulaFingerprint()));
    EXPECT_EQ (countRequests ("/update/installer/setup.exe"), 0);
    EXPECT_EQ (countRequests ("/login/halvane/"), 1);
    EXPECT_TRUE (main->getProductManager().unattended);
    EXPECT_TRUE (exitCodes.isEmpty());
}

TEST_F (StartupChainNet, FailedUpdateDownloadGoesOnToTheAgreement)
{
    setUpdateOffer ("version=3.2.0&size=100");
    ASSERT_TRUE (server().script ("/update/installer/setup.exe", R"([{"status":404}])"));
    start();

    ASSERT_TRUE (waitForDialog ("Update"));
    EXPECT_EQ (dialog().message, "Sorvan Halvane will now update to version 3.2.0");
    press (0);

    ASSERT_TRUE (waitForDialog ("Error"));
    EXPECT_EQ (dialog().message, "Update has failed to download");
    press (0);

    EXPECT_TRUE (waitForDialog ("EULA"));
}

TEST_F (StartupChainNet, ProceedUntickedTwiceShowsTheErrorEachTimeThenOneSignIn)
{
    start (credentials);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (waitForDialog ("EULA"));
        press (1);

        ASSERT_TRUE (waitForDialog ("EULA") && dialog().message == "You must accept the EULA to continue");
        EXPECT_EQ (dialog().labels, juce::StringArray ({ "OK" }));
        press (0);
    }

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return main->getShownDialog() != 0 && dialog().title == "EULA" && dialog().message.isEmpty(); }));
    Access::eulaAccept (*main).setToggleState (true, juce::dontSendNotification);
    press (1);

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return countRequests ("/products/owned/") > 0; },
                                    10000));
    pumpMessagesFor (500);
    EXPECT_EQ (countRequests ("/login/halvane/"), 1);
    EXPECT_EQ (countRequests ("/update/3.1.6/"), 1);
    EXPECT_EQ (Sorvan::JsonFile (settings->file).data["eula_version"], juce::var (MainComponent::getEulaFingerprint()));
}

TEST_F (StartupChainNet, CommandLineSignInFailureEndsOnlyAnUnattendedRun)
{
    for (const bool unattended : { true, false })
    {
        SCOPED_TRACE (unattended);
        exitCodes.clear();
        acceptAgreementBefore();
        juce::StringArray arguments { "--username", "ada@example.com", "--password", "wrong password" };

        if (unattended)
            arguments.add ("--install_all");

        start (arguments);

        if (unattended)
        {
            ASSERT_TRUE (pumpMessagesUntil ([this]
                                            { return ! exitCodes.isEmpty(); },
                                            10000));
            EXPECT_EQ (exitCodes, juce::Array<int> ({ 1 }));
            EXPECT_FALSE (loginFormShown());
        }
        else
        {
            ASSERT_TRUE (pumpMessagesUntil ([this]
                                            { return loginFormShown(); },
                                            10000));
            EXPECT_TRUE (exitCodes.isEmpty());
        }

        bool failureLogged = false;

        for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
            failureLogged = failureLogged || (entry.text.startsWith ("Sign in failed: ") && entry.level == Sorvan::LogLevel::error);

        EXPECT_TRUE (failureLogged);
        main.reset();
    }
}

//==============================================================================
TEST (DialogPlaceholders, AreReplacedWhereverTheyStandAndUnknownOnesStay)
{
    const MainComponent::Placeholders placeholders { { "file", "/a/b.txt" }, { "n", "2" } };

    EXPECT_EQ (MainComponent::replacePlaceholders ("{file} and {file}", placeholders), "/a/b.txt and /a/b.txt");
    EXPECT_EQ (MainComponent::replacePlaceholders ("{missing} {n}", placeholders), "{missing} 2");
    EXPECT_EQ (MainComponent::replacePlaceholders ("{File}", placeholders), "{File}");
    EXPECT_EQ (MainComponent::replacePlaceholders ("no keys", {}), "no keys");
}

TEST_F (DialogHelperNet, SkipAnswersWithTheLastButtonWithoutShowing)
{
    int answer = -1;
    main->showDialog (
        "Question",
        "text",
        " A | B | C ",
        [&] (int index)
        { answer = index; },
        true);

    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return answer != -1; }));
    EXPECT_EQ (answer, 2);
    EXPECT_EQ (main->getShownDialog(), 0);
}

TEST_F (DialogHelperNet, ConfirmationAsksUnlessItsSettingIsOff)
{
    juce::Component child;
    main->addChildComponent (child);

    struct Case
    {
        const char* name;
        std::optional<bool> setting;
        const char* key;
        bool asks;
    };

    const Case cases[] = {
        { "key missing from the settings", std::nullopt, SettingsKeys::confirmDestructive, true },
        { "setting on", true, SettingsKeys::confirmDestructive, true },
        { "setting off", false, SettingsKeys::confirmDestructive, false },
        { "no key", false, nullptr, true },
        { "empty key", false, "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (auto* object = settings->data.getDynamicObject())
            object->removeProperty ("confirmDestructive");

        if (c.setting.has_value())
            setJsonPointer (settings->data, SettingsKeys::confirmDestructive, *c.setting);

        int answer = -1;
        MainComponent::showConfirmationFrom (
            &child,
            "Cancel",
            "Stop?",
            " Continue | Stop ",
            [&] (int index)
            { answer = index; },
            c.key);

        if (c.asks)
        {
            ASSERT_TRUE (waitForDialog ("Cancel"));
            press (0);
            EXPECT_EQ (answer, 0);
        }
        else
        {
            ASSERT_TRUE (pumpMessagesUntil ([&]
                                            { return answer != -1; }));
            EXPECT_EQ (answer, 1);
            EXPECT_EQ (main->getShownDialog(), 0);
        }
    }

    main->removeChildComponent (&child);
}

TEST_F (DialogHelperNet, NothingHappensWithoutAMainComponentAbove)
{
    juce::Component loose;
    bool called = false;

    MainComponent::showDialogFrom (
        &loose,
        "Error",
        "x",
        "OK",
        [&] (int)
        { called = true; },
        true);
    MainComponent::showErrorFrom (nullptr, "x");
    pumpMessagesFor (100);

    EXPECT_FALSE (called);
    EXPECT_EQ (main->getShownDialog(), 0);
}

TEST_F (DialogHelperNet, ALaterCallReplacesTheShownDialogAndItsCallback)
{
    int firstAnswers = 0, secondAnswer = -1;
    main->showDialog ("First", "one", "OK", [&] (int)
                      { ++firstAnswers; });
    ASSERT_TRUE (waitForDialog ("First"));

    main->showDialog ("Second", "*{file}* and {file}, {missing}", "No | Yes", [&] (int index)
                      { secondAnswer = index; },
                      false,
                      { { "file", "/a/b.txt" } });
    ASSERT_TRUE (waitForDialog ("Second"));
    EXPECT_EQ (dialog().message, "*/a/b.txt* and /a/b.txt, {missing}");
    EXPECT_EQ (dialog().labels, juce::StringArray ({ "No", "Yes" }));

    press (1);
    EXPECT_EQ (secondAnswer, 1);
    EXPECT_EQ (firstAnswers, 0);
    EXPECT_EQ (main->getShownDialog(), 0);
}

TEST_F (DialogHelperNet, QuitQuestionKeepsOrCancelsTheDownloads)
{
    for (const int answer : { 0, 1 })
    {
        SCOPED_TRACE (answer);
        main->askUserToQuit();
        ASSERT_TRUE (waitForDialog ("Quit"));
        EXPECT_EQ (dialog().message, "Downloads are currently in progress. Would you like to cancel and exit?");
        EXPECT_EQ (dialog().labels, juce::StringArray ({ "Continue", "Exit" }));

        press (answer);
        EXPECT_EQ (main->getShownDialog(), 0);
    }

    // Exit asks the application again through the quit job, which has none to ask here.
    EXPECT_TRUE (exitCodes.isEmpty());
}

TEST_F (DialogHelperNet, WaitBoxClosedRightAfterItsStartNeverShows)
{
    struct Case
    {
        const char* name;
        std::function<void (MainComponent&)> startAndEnd;
    };

    const Case cases[] = {
        { "install", [] (MainComponent& m)
          {
        m.sendActionMessage ("install:start:Mirava");
        m.sendActionMessage ("install:finished");
         } },
        { "first run", [] (MainComponent& m)
          {
        m.sendActionMessage ("firstrun:start");
        m.sendActionMessage ("firstrun:end");
         } },
               { "content move", [] (MainComponent& m)
                 {
        m.taskStateChanged (ProductManager::Task::moveContentFolder, ProductManager::State::started, 0.0f);
        m.taskStateChanged (ProductManager::Task::moveContentFolder, ProductManager::State::finished, 1.0f);
                } },
        };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.startAndEnd (*main);
        pumpMessagesFor (300);

        EXPECT_EQ (main->getShownDialog(), 0);
        EXPECT_FALSE (Sorvan::Modal::getOpenModals().contains (&dialog()));
        EXPECT_EQ (Access::progressBar (*main).getParentComponent(), nullptr);
    }
}

TEST_F (DialogHelperNet, ErrorThatReplacedAWaitBoxSurvivesTheWaitBoxsEnd)
{
    main->sendActionMessage ("install:start:Mirava");
    ASSERT_TRUE (waitForDialog ("Install"));
    EXPECT_EQ (dialog().message, "Installing Mirava");
    EXPECT_TRUE (dialog().labels.isEmpty());

    main->errorReported ("The installer failed.");
    ASSERT_TRUE (waitForDialog ("Error"));

    main->sendActionMessage ("install:finished");
    pumpMessagesFor (300);
    EXPECT_NE (main->getShownDialog(), 0);
    EXPECT_EQ (dialog().title, "Error");

    // A wait box shown on its own is closed by its end.
    press (0);
    main->sendActionMessage ("firstrun:start");
    ASSERT_TRUE (waitForDialog ("First Run"));
    EXPECT_EQ (Access::progressBar (*main).getParentComponent(), &dialog());
    main->sendActionMessage ("firstrun:end");
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return main->getShownDialog() == 0; }));
    EXPECT_EQ (Access::progressBar (*main).getParentComponent(), nullptr);
}

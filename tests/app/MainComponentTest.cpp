/*
 * Tests MainComponent against a fake server. They cover the start-up chain of update offer,
 * agreement and sign-in, the shared dialog and what replaces it, the routing of action messages
 * and pages, sign-out, automatic updates, the message thread's cost for large catalogues, and what
 * the keyboard and the screen show. MainComponentTestAccess hands the tests the component's
 * members, and MainComponentFixture gives each test a fresh settings file and no account files.
 * Its start() builds the component with quit and URL callbacks that only record, so a test can go
 * on after a quit. Tests drive the component by calling its methods or posting action messages,
 * then pump the message loop until a condition holds.
 */
#include "MainComponent.h"
#include "AppConstants.h"
#include "SettingsKeys.h"
#include "VersionHistory.h"
#include "pages/ContentAreaTestAccess.h"
#include "pages/GUI_ExpHeader.h"
#include "pages/GUI_PluginHeader.h"
#include "pieces/DownloadQueueControls.h"

#include "../Network/NetTestSupport.h"
#include "../Widgets/ModalTestWindows.h"
#include "../product/ProductManagerTestAccess.h"

#include <BlockingJob.h>
#include <FakeServer.h>
#include <FolderMove.h>
#include <GetLogWindow.h>
#include <ImageTestHelpers.h>
#include <LargeCatalogues.h>
#include <Logging.h>
#include <LoggingWindowHost.h>
#include <MessagePump.h>
#include <ProcessFigures.h>
#include <ScopedEnvironment.h>
#include <ScreenPixels.h>
#include <platform/Folders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;

// Hands the tests references into a live MainComponent, so they can read its state and work its
// controls directly. Every reference points into *main and is only good while that component
// exists.
struct MainComponentTestAccess
{
    static Sorvan::ModalDialog& dialog (MainComponent& main) { return main.mainDialog; }
    static Sorvan::ModalLogin& loginForm (MainComponent& main) { return main.loginForm; }
    static juce::ToggleButton& eulaAccept (MainComponent& main) { return main.eulaAcceptToggle; }
    static juce::ProgressBar& progressBar (MainComponent& main) { return main.progressBar; }
    static double progress (MainComponent& main) { return main.progress; }
    static juce::OwnedArray<GUI_ContentArea>& pages (MainComponent& main) { return main.contentAreas; }
    // May be null, and "load_data" replaces it with a new page object, so tests read it again
    // after each catalogue load rather than keeping it.
    static GUI_ContentArea* queuePage (MainComponent& main) { return main.queueArea.get(); }
    static GUI_SettingsFrame& settingsPage (MainComponent& main) { return main.settingsFrame; }
    static GUI_LoadingScreen& loadingScreen (MainComponent& main) { return main.loadingScreen; }
    static Sorvan::MarkdownViewerComponent& viewer (MainComponent& main) { return main.markdownViewer; }
    // Returns the address of the avatar member itself, so the pointer lasts exactly as long as the
    // component.
    static GUI_Avatar* avatar (MainComponent& main) { return &main.avatar; }
    static Controller& controller (MainComponent& main) { return main.controller; }
    static GUI_Sidebar& sidebar (MainComponent& main) { return main.sidebar; }
    static ProgressFormatter& progressFormatter (MainComponent& main) { return main.progressFormatter; }
};

namespace
{
using Access = MainComponentTestAccess;

// Scans the whole shared log for an entry whose text equals the given text exactly and whose level
// matches. A longer line that merely contains the text does not count, and the same text at
// another level does not count either.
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
    // The order matters. The base fixture's server must exist before its CA file and addresses are
    // used, and the app data folder is deleted before any component can read a stored session from
    // it. Each test therefore starts signed out, with an empty catalogue and no update offer.
    void SetUp() override
    {
        FakeServerTest::SetUp();
        // Points the component's requests at the fake server's certificate through the
        // environment, so its TLS connections to the server are accepted.
        environment.set ("HALVANE_CA_FILE", server().caFile().getFullPathName());
        ASSERT_TRUE (server().setCatalogue ({}));
        setUpdateOffer ({});

        appDataFolder().deleteRecursively();
        // The settings file sits in a folder that did not exist before this fixture, so nothing is
        // carried over from an earlier test.
        settings.emplace (folder.getChildFile ("settings.json"));
    }

    // The component is destroyed before the settings because start() builds it on *settings. The
    // update offer is cleared again on the server so that it cannot leak into the next test.
    void TearDown() override
    {
        main.reset();
        settings.reset();
        folder.deleteRecursively();
        setUpdateOffer ({});
    }

    // An empty query deletes the offer, and any other query posts one. For example,
    // "version=3.2.0&size=100" posts to appUrl + "/update/offer?version=3.2.0&size=100".
    void setUpdateOffer (const juce::String& query)
    {
        const auto address = server().appUrl() + "/update/offer" + (query.isEmpty() ? juce::String() : "?" + query);
        halvane::test::plainRequest (query.isEmpty() ? "DELETE" : "POST", address, server().caFile());
    }

    // Stores the current agreement fingerprint under the agreement key, so the next start counts
    // the agreement as accepted and skips its dialog.
    void acceptAgreementBefore() { setJsonPointer (settings->data, SettingsKeys::eulaVersion, MainComponent::getEulaFingerprint()); }

    // Builds a fresh component on the shared settings. The quit callback only records the exit
    // code and openUrl only records the address and reports success, so nothing ever leaves the
    // test process. If a component already exists, it is only destroyed after the new one has been
    // made and assigned, which is why loops reset main first.
    MainComponent& start (const juce::StringArray& arguments = {}, const juce::String& environmentPassword = {})
    {
        MainComponent::Setup setup;
        setup.serverUrl = server().appUrl();
        setup.accountUrl = server().accountUrl();
        setup.arguments = arguments;
        setup.environmentPassword = environmentPassword;
        setup.quit = [this] (int exitCode)
        { exitCodes.add (exitCode); };
        // Crash handlers stay off, so the test process keeps its own handling of faults.
        setup.installCrashHandlers = false;
        setup.openUrl = [this] (const juce::String& url)
        {
            openedUrls.add (url);
            return true;
        };

        main = std::make_unique<MainComponent> (*settings, setup);
        return *main;
    }

    // The component's one shared dialog. Every helper that uses it needs start() to have run
    // first.
    Sorvan::ModalDialog& dialog() { return Access::dialog (*main); }

    /** Waits until the shared dialog shows the title. */
    bool waitForDialog (const juce::String& title, int timeLimitMs = 10000)
    {
        // A dialog only counts while getShownDialog() is nonzero. A closed dialog whose title
        // still matches therefore does not satisfy the wait.
        return pumpMessagesUntil ([&]
                                  { return main->getShownDialog() != 0 && dialog().title == title; },
                                  timeLimitMs);
    }

    // triggerClick goes through the message loop, so the helper pumps until the shown dialog's id
    // changes. That happens when the dialog closes or when the answer opens another one. The index
    // is the button's position in the label list, so for "Decline | Proceed", 1 is Proceed.
    void press (int buttonIndex)
    {
        const auto shown = main->getShownDialog();
        dialog().dialogButtons[(size_t) buttonIndex].triggerClick();
        pumpMessagesUntil ([&]
                           { return main->getShownDialog() != shown; });
    }

    int countRequests (const juce::String& path) { return server().requests (path).size(); }

    /** Requests for any product's content. */
    int contentRequests()
    {
        // Counts every request so far whose path starts with the content prefix, whatever the
        // product id or file number.
        const auto requests = server().requests();
        int count = 0;

        for (int i = 0; i < requests.size(); ++i)
            count += requests[i]["path"].toString().startsWith ("/products/content/") ? 1 : 0;

        return count;
    }

    /** A way for other dialogs to take the place of the one on screen, and to go again. */
    struct PushAside
    {
        // Names the case in the SCOPED_TRACE output when a loop over the ways fails.
        const char* name;
        std::function<void()> pushAsideAndClose;
    };

    /** The ways that the question the start-up waits for may be pushed aside. */
    std::vector<PushAside> waysToPushAside()
    {
        // Matches on the message instead of the title, because an error's title alone would not
        // tell two errors apart.
        const auto waitForMessage = [this] (const juce::String& message)
        {
            return pumpMessagesUntil ([this, message]
                                      { return main->getShownDialog() != 0 && dialog().message == message; });
        };

        // Each way leaves no dialog of its own behind once it has finished. The caller can then
        // check that the question it pushed aside comes back by itself.
        return {
            { "licences, answered", [this]
              {
            main->showLicensingInformation();
            ASSERT_TRUE (waitForDialog ("Licensing Information"));
            press (0);
             } },
            { "an error, answered", [this, waitForMessage]
              {
            main->errorReported ("The installer could not be started.");
            ASSERT_TRUE (waitForMessage ("The installer could not be started."));
            press (0);
             } },
            { "licences, then an error in their place", [this, waitForMessage]
              {
            main->showLicensingInformation();
            ASSERT_TRUE (waitForDialog ("Licensing Information"));
            main->errorReported ("x");
            ASSERT_TRUE (waitForMessage ("x"));
            press (0);
             } },
            { "a wait box, closed by its end", [this]
              {
            // A wait box has no buttons, so only its end message closes it. The returning question
            // must survive the box's end too.
            main->actionListenerCallback ("install:start:Mirava");
            ASSERT_TRUE (waitForDialog ("Install"));
            main->actionListenerCallback ("install:finished");
             } },
            { "sign-out, then \"Login again\"", [this]
              {
            // The sign-out dialog's first button is "Login again", which the start-up must hold
            // back while its own question is still open.
            main->actionListenerCallback ("logout");
            ASSERT_TRUE (waitForDialog ("Logout"));
            press (0);
             } },
            { "itself closed by code", [this]
              { main->closeDialog (main->getShownDialog()); } },
            };
    }

    // Both conditions are required: the form must be visible and also on the list of open modals,
    // so a form left visible but closed does not count as shown.
    bool loginFormShown() { return Access::loginForm (*main).isVisible() && Sorvan::Modal::getOpenModals().contains (&Access::loginForm (*main)); }

    // Indexes 1 and 3 hold the e-mail and the password, and signOutAndIn types them into the form
    // from there.
    static inline const juce::StringArray credentials { "--username", "ada@example.com", "--password", "correct horse+battery" };

    halvane::test::ScopedEnvironment environment;
    // A new, not yet existing temporary folder for each fixture instance. TearDown deletes it
    // again.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("main", {});
    // Kept optional so that SetUp can open it after the folder is cleared and TearDown can close
    // it after main.
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<MainComponent> main;
    // Every code passed to the quit callback, in order. Because quit only records, a test can
    // check both that a quit came and that it came just once.
    juce::Array<int> exitCodes;
    juce::StringArray openedUrls;
};

// Adds nothing to the fixture: these tests call start() themselves with the arguments of each
// case.
class StartupChainNet : public MainComponentFixture
{
};

// Accepts the agreement and starts without credentials or a stored session, so the start-up stops
// at the sign-in form. Because that form is not the shared dialog, getShownDialog() is 0 and a
// test's dialogs open on a quiet component.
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
    // Credentials are given, but the agreement was never accepted. The agreement must come first,
    // and no sign-in request may be sent before it.
    start (credentials);

    ASSERT_TRUE (waitForDialog ("EULA"));
    EXPECT_EQ (dialog().labels, juce::StringArray ({ "Decline", "Proceed" }));
    EXPECT_FALSE (Access::eulaAccept (*main).getToggleState());
    EXPECT_EQ (countRequests ("/login/halvane/"), 0);

    // Decline ends the run; nothing asks again or offers a sign-in before it has ended.
    press (0);
    // Decline quits with code 0. Since the quit only records, the component stays, and the lines
    // below check that nothing reopens the sign-in after that.
    EXPECT_EQ (exitCodes, juce::Array<int> ({ 0 }));
    main->actionListenerCallback ("show_login");
    pumpMessagesFor (200);
    EXPECT_FALSE (loginFormShown());
    EXPECT_EQ (main->getShownDialog(), 0);
    EXPECT_EQ (countRequests ("/login/halvane/"), 0);
}

TEST_F (StartupChainNet, AgreementPushedAsideComesBackAndNoSignInIsOfferedBeforeItIsAccepted)
{
    // Started without credentials, so the agreement is followed by the form, not by a command-line
    // sign-in.
    start();
    ASSERT_TRUE (waitForDialog ("EULA"));

    // The viewer must sit inside the dialog and the message must be empty. That tells the
    // agreement itself apart from its own "You must accept" error, which shares the "EULA" title.
    const auto agreementShown = [this]
    {
        return main->getShownDialog() != 0 && dialog().title == "EULA" && dialog().message.isEmpty()
               && Access::viewer (*main).getParentComponent() == &dialog();
    };

    auto cases = waysToPushAside();
    cases.push_back ({ "its own error, pushed aside by another", [&]
                       {
        // With the box unticked, Proceed brings up the agreement's error under the same title, and
        // an unrelated error then replaces that error.
        press (1); // the box is not ticked
        ASSERT_TRUE (waitForDialog ("EULA") && dialog().message == "You must accept the EULA to continue");
        main->errorReported ("x");
        ASSERT_TRUE (waitForDialog ("Error"));
        press (0);
                      } });
    cases.push_back ({ "an error, answered while a wait box is on its way that ends before it shows", [&]
                       {
        main->errorReported ("x");
        ASSERT_TRUE (waitForDialog ("Error"));
        main->actionListenerCallback ("install:start:Mirava");
        // Answers the error between the wait box's start and its end, so the box is on its way but
        // ends before it is ever shown.
        dialog().dialogButtons[0].press();
        main->actionListenerCallback ("install:finished");
                      } });

    // After each way, the agreement must come back within the pump's time limit and still be there
    // 200 ms later. Meanwhile no sign-in may be offered or requested and no quit may happen.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.pushAsideAndClose();

        ASSERT_TRUE (pumpMessagesUntil (agreementShown));
        pumpMessagesFor (200);
        EXPECT_TRUE (agreementShown()) << "the agreement stays, and nothing shows over it";
        EXPECT_FALSE (loginFormShown());
        EXPECT_EQ (countRequests ("/login/halvane/"), 0);
        EXPECT_TRUE (exitCodes.isEmpty());
    }

    // The agreement is still the one way on: "Login again" waits for it, and so does the
    // avatar menu's reload, which would use a stored session.
    main->actionListenerCallback ("show_login");
    // A catalogue load requested while the agreement is unanswered must send no catalogue request
    // either.
    main->actionListenerCallback ("load_data");
    pumpMessagesFor (200);
    EXPECT_FALSE (loginFormShown());
    EXPECT_EQ (countRequests ("/products/owned/"), 0);

    // Ticks the box without a change notification, then presses Proceed, the same path a user
    // takes by ticking the box and proceeding.
    Access::eulaAccept (*main).setToggleState (true, juce::dontSendNotification);
    press (1);
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return loginFormShown(); },
                                    10000));
    // Reads the settings file again from disk, which shows that the fingerprint was written to the
    // file and not only held in memory.
    EXPECT_EQ (Sorvan::JsonFile (settings->file).data["eula_version"], juce::var (MainComponent::getEulaFingerprint()));

    // Answered, it asks no more.
    main->errorReported ("x");
    // After acceptance, an error is answered and nothing follows it: the agreement does not
    // return.
    ASSERT_TRUE (waitForDialog ("Error"));
    press (0);
    pumpMessagesFor (200);
    EXPECT_EQ (main->getShownDialog(), 0);
}

TEST_F (StartupChainNet, ClosingWhileTheAgreementIsOpenLeavesNothingBehind)
{
    start();
    ASSERT_TRUE (waitForDialog ("EULA"));
    // Destroying the component with the agreement open must remove every modal from the global
    // list, because a modal left there would outlive its parent.
    main.reset();
    pumpMessagesFor (100);
    EXPECT_TRUE (Sorvan::Modal::getOpenModals().isEmpty());
}

TEST_F (StartupChainNet, AcceptedAgreementGoesToTheStoredSessionOrTheForm)
{
    acceptAgreementBefore();
    // No credentials and no stored session, so the accepted agreement leads straight to the form.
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

    // submit disables the form before calling onSubmit. Its becoming enabled again then marks that
    // the server's reply has been handled.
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
    // A refusal leaves the form open, shows an error text and empties the password field, so the
    // next try needs the password typed again.
    EXPECT_TRUE (form.errorBox.errorText.isNotEmpty());
    EXPECT_TRUE (form.passwordField.editor.getText().isEmpty());
    EXPECT_TRUE (loginFormShown());

    // The right password leads to a catalogue request, and the form then closes.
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
    // The password comes from the environment value of the setup rather than from the arguments.
    // Exactly one sign-in request is sent.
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
    // With --install_all the offered update is skipped, so the installer is never fetched. The
    // agreement is accepted by itself and stored, and the run goes on to sign in without quitting.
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
    // The installer download is scripted to answer 404, so accepting the offer leads to the
    // download error and then on to the agreement.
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

TEST_F (StartupChainNet, UpdateOfferOrItsErrorPushedAsideComesBackAndTheStartUpGoesOnToTheAgreement)
{
    // Two starting points, offer or error, times six ways of pushing aside gives 12 runs. Each run
    // clears the server's request log, scripts the 404 again, clears the exit codes and builds a
    // new component.
    setUpdateOffer ("version=3.2.0&size=100");
    const juce::String offer = "Sorvan Halvane will now update to version 3.2.0";
    const juce::String failure = "Update has failed to download";

    for (const bool failed : { false, true })
    {
        for (const auto& way : waysToPushAside())
        {
            SCOPED_TRACE (juce::String (failed ? "the error, " : "the offer, ") + way.name);
            ASSERT_TRUE (server().clearRequests());
            ASSERT_TRUE (server().script ("/update/installer/setup.exe", R"([{"status":404}])"));
            exitCodes.clear();
            start();

            ASSERT_TRUE (waitForDialog ("Update") && dialog().message == offer);

            if (failed)
            {
                press (0);
                ASSERT_TRUE (waitForDialog ("Error") && dialog().message == failure);
            }

            // Captured before pushing aside, so the wait below recognises the very same question
            // coming back.
            const auto title = dialog().title;
            const auto message = dialog().message;
            way.pushAsideAndClose();

            // The question comes back and stays; nothing offers a sign-in meanwhile.
            ASSERT_TRUE (pumpMessagesUntil ([&]
                                            { return main->getShownDialog() != 0 && dialog().title == title && dialog().message == message; }));
            pumpMessagesFor (200);
            EXPECT_EQ (dialog().message, message);
            EXPECT_FALSE (loginFormShown());

            // When the offer was the question pushed aside, it is accepted here to reach the
            // error. Both paths then answer the error and go on to the agreement.
            if (! failed)
            {
                press (0);
                ASSERT_TRUE (waitForDialog ("Error") && dialog().message == failure);
            }

            press (0);
            EXPECT_TRUE (waitForDialog ("EULA") && dialog().message.isEmpty());
            // The update check and the installer request each happen once in a run, so pushing the
            // question aside and bringing it back never repeats them.
            EXPECT_EQ (countRequests ("/update/3.1.6/"), 1) << "the update check is not asked again";
            EXPECT_EQ (countRequests ("/update/installer/setup.exe"), 1);
            EXPECT_EQ (countRequests ("/login/halvane/"), 0);
            EXPECT_TRUE (exitCodes.isEmpty());
            main.reset();
        }
    }
}

TEST_F (StartupChainNet, ProceedUntickedTwiceShowsTheErrorEachTimeThenOneSignIn)
{
    // Credentials are given and the agreement is unaccepted. Each round presses Proceed unticked,
    // then OK on the error, which has OK as its only button.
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

    // Message empty again means the agreement itself is back after the second error.
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return main->getShownDialog() != 0 && dialog().title == "EULA" && dialog().message.isEmpty(); }));
    Access::eulaAccept (*main).setToggleState (true, juce::dontSendNotification);
    press (1);

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return countRequests ("/products/owned/") > 0; },
                                    10000));
    // Waits half a second more so that a late second sign-in or update check would still be
    // counted.
    pumpMessagesFor (500);
    EXPECT_EQ (countRequests ("/login/halvane/"), 1);
    EXPECT_EQ (countRequests ("/update/3.1.6/"), 1);
    EXPECT_EQ (Sorvan::JsonFile (settings->file).data["eula_version"], juce::var (MainComponent::getEulaFingerprint()));
}

TEST_F (StartupChainNet, CommandLineSignInFailureEndsOnlyAnUnattendedRun)
{
    // The same wrong password ends an unattended run with exit code 1, while an interactive run
    // falls back to the form and does not quit.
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

        // Looks for any error-level entry starting "Sign in failed: ", whatever reason follows the
        // prefix.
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
    // Every occurrence of a known key is replaced. Unknown keys and keys with different case are
    // left as they stand, and an empty map leaves the text alone.
    const MainComponent::Placeholders placeholders { { "file", "/a/b.txt" }, { "n", "2" } };

    EXPECT_EQ (MainComponent::replacePlaceholders ("{file} and {file}", placeholders), "/a/b.txt and /a/b.txt");
    EXPECT_EQ (MainComponent::replacePlaceholders ("{missing} {n}", placeholders), "{missing} 2");
    EXPECT_EQ (MainComponent::replacePlaceholders ("{File}", placeholders), "{File}");
    EXPECT_EQ (MainComponent::replacePlaceholders ("no keys", {}), "no keys");
}

TEST_F (DialogHelperNet, SkipAnswersWithTheLastButtonWithoutShowing)
{
    // With skip true, the callback gets the last button's index, 2 for " A | B | C ", and nothing
    // is shown.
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
    // The child makes main an ancestor, which showConfirmationFrom needs to find a component to
    // ask through.
    juce::Component child;
    main->addChildComponent (child);

    struct Case
    {
        const char* name;
        std::optional<bool> setting;
        const char* key;
        bool asks;
    };

    // Asking is skipped only when a non-empty key is given and its setting is false, and then the
    // last button is the answer. A missing setting, a true setting, a null key or an empty key all
    // ask.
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

        // Removes what the previous case stored, so the first case really finds the key missing.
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

        // When it asks, pressing the first button, Continue, must give the answer 0.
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
    // A component with no MainComponent above it: showDialogFrom shows nothing and never calls
    // back, and showErrorFrom with a null component does nothing.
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

    // A question that paused the downloads for its answer lifts the pause when nobody can ask it.
    stopAllDownloads (loose, main->getProductManager());
    EXPECT_FALSE (main->getProductManager().isPaused());
    pumpMessagesFor (100);

    EXPECT_FALSE (called);
    EXPECT_EQ (main->getShownDialog(), 0);
}

TEST_F (DialogHelperNet, ALaterCallReplacesTheShownDialogAndItsCallback)
{
    // The first dialog's callback must never run once a second dialog has replaced it. Only the
    // second's answer counts.
    int firstAnswers = 0, secondAnswer = -1;
    main->showDialog ("First", "one", "OK", [&] (int)
                      { ++firstAnswers; });
    ASSERT_TRUE (waitForDialog ("First"));

    main->showDialog ("Second", "*{file}* and {file}, {missing}", "No | Yes", [&] (int index)
                      { secondAnswer = index; },
                      false,
                      { { "file", "/a/b.txt" } });
    ASSERT_TRUE (waitForDialog ("Second"));
    // Placeholders inside markdown stars are replaced as well, and unknown ones stay, as
    // replacePlaceholders alone does. The surrounding spaces of each label are trimmed.
    EXPECT_EQ (dialog().message, "*/a/b.txt* and /a/b.txt, {missing}");
    EXPECT_EQ (dialog().labels, juce::StringArray ({ "No", "Yes" }));

    press (1);
    EXPECT_EQ (secondAnswer, 1);
    EXPECT_EQ (firstAnswers, 0);
    EXPECT_EQ (main->getShownDialog(), 0);
}

TEST_F (DialogHelperNet, AReplacedDialogTakesWhatItsFlowAddedOrChangedWithIt)
{
    // The child gives stopAllDownloads a component below main to ask from.
    juce::Component child;
    main->addChildComponent (child);
    auto& manager = main->getProductManager();
    auto& viewer = Access::viewer (*main);

    struct Flow
    {
        const char* name;
        const char* title;
        std::function<void()> open;
        /** Whether something the flow added or changed for its dialog is still there. */
        std::function<bool()> leftBehind;
        /** Whether the dialog is shown again once the one that replaced it goes. */
        bool comesBack = false;
    };

    // A queued download that has not started yet, which the controller asks about before it cancels.
    product::Info queued;
    // A queued but not yet started product, added through the test access, so that
    // cancelDownload(77) asks its question instead of cancelling at once.
    queued.PRODUCT_ID = 77;
    queued.FAMILY = "MIRAVA";
    queued.CATEGORY = "exp";
    queued.DISPLAY_NAME = "Mirava Strings";
    ProductManagerTestAccess::addProduct (manager, queued);
    manager.getProduct (77).action = product::Instance::queued;

    const Flow flows[] = {
        { "stop-all question", "Cancel", [&]
          { stopAllDownloads (child, manager); },
          [&]
          { return manager.isPaused(); } },
        { "cancel question", "Cancel", [&]
          { Access::controller (*main).cancelDownload (77); },
          [&]
          { return manager.isPaused(); } },
        { "licences", "Licensing Information", [&]
          { main->showLicensingInformation(); },
          [&]
          { return viewer.getParentComponent() != nullptr || dialog().onLayout != nullptr; } },
        { "agreement", "EULA", [&]
          { main->showEulaDialog(); },
          [&]
          { return viewer.getParentComponent() != nullptr || Access::eulaAccept (*main).getParentComponent() != nullptr || dialog().onLayout != nullptr; },
          true },
        { "first-run wait box", "First Run", [&]
          { main->actionListenerCallback ("firstrun:start"); },
          [&]
          { return Access::progressBar (*main).getParentComponent() != nullptr; } },
    };

    struct Replacement
    {
        const char* name;
        const char* title;
        std::function<void()> show, close;
    };

    const Replacement replacements[] = {
        { "by a wait box", "Install", [&]
          { main->actionListenerCallback ("install:start:Mirava"); },
          [&]
          { main->actionListenerCallback ("install:finished"); } },
        { "by an error", "Error", [&]
          { main->errorReported ("The installer could not be started."); },
          [&]
          { press (0); } },
    };

    // Five flows times two replacements gives ten runs. Each run must show the flow's additions
    // while its dialog is up and none of them once the replacement is shown.
    for (const auto& flow : flows)
    {
        for (const auto& replacement : replacements)
        {
            SCOPED_TRACE (juce::String (flow.name) + " replaced " + replacement.name);
            flow.open();
            ASSERT_TRUE (waitForDialog (flow.title));
            EXPECT_TRUE (flow.leftBehind());

            replacement.show();
            ASSERT_TRUE (waitForDialog (replacement.title));
            EXPECT_FALSE (flow.leftBehind());
            // Each replacement shows with this border whichever flow it took the place of.
            EXPECT_EQ (dialog().border, juce::BorderSize<int> (120, 80, 36, 80));

            replacement.close();

            if (flow.comesBack)
            {
                // Still unanswered, it is asked again, with all it brings; declined, it goes.
                ASSERT_TRUE (waitForDialog (flow.title));
                EXPECT_TRUE (flow.leftBehind());
                // Declines the agreement, which records a quit. The agreement's layout hook must
                // be gone after that.
                press (0);
                pumpMessagesFor (100);
                EXPECT_EQ (main->getShownDialog(), 0);
                EXPECT_EQ (dialog().onLayout, nullptr);
                continue;
            }

            ASSERT_TRUE (pumpMessagesUntil ([this]
                                            { return main->getShownDialog() == 0; }));
            EXPECT_FALSE (flow.leftBehind());
        }
    }

    // A pause the user made before the question outlives its replacement.
    manager.pause();
    // The pause made by hand before the question must not be lifted when the question is replaced.
    // The manager is resumed afterwards so that the test leaves it running.
    stopAllDownloads (child, manager);
    ASSERT_TRUE (waitForDialog ("Cancel"));
    main->errorReported ("x");
    ASSERT_TRUE (waitForDialog ("Error"));
    EXPECT_TRUE (manager.isPaused());
    press (0);
    manager.resume();

    main->removeChildComponent (&child);
}

TEST_F (DialogHelperNet, ReturnAnswersTheQuestionOnScreenOnce)
{
    juce::Component child;
    main->addChildComponent (child);
    auto& manager = main->getProductManager();
    const juce::KeyPress returnKey (juce::KeyPress::returnKey);

    product::Info queued;
    queued.PRODUCT_ID = 77;
    queued.FAMILY = "MIRAVA";
    ProductManagerTestAccess::addProduct (manager, queued);
    {
        // The queue is changed under its lock, which the test access exposes together with the
        // queue.
        const juce::ScopedLock sl (ProductManagerTestAccess::queueLock (manager));
        ProductManagerTestAccess::downloadQueue (manager).add ({ &manager.getProduct (77), 0 });
    }

    // Another dialog is on its way when Return is pressed: the question on screen is answered
    // ("Stop"), the newcomer stays to be answered.
    stopAllDownloads (child, manager);
    ASSERT_TRUE (waitForDialog ("Cancel"));
    EXPECT_EQ (dialog().message, "Stop all downloads?");
    main->errorReported ("The installer could not be started.");
    EXPECT_TRUE (dialog().keyPressed (returnKey));

    ASSERT_TRUE (waitForDialog ("Error"));
    pumpMessagesFor (200);
    // Stopping emptied the queue and lifted the pause that the question held, and the error is
    // still there to be answered.
    EXPECT_EQ (manager.getQueueSize(), 0);
    EXPECT_FALSE (manager.isPaused());
    EXPECT_NE (main->getShownDialog(), 0);
    EXPECT_EQ (dialog().title, "Error");
    press (0);

    // Pressed twice before anything else runs, one answer; the dialog its answer brings stays.
    struct Way
    {
        const char* name;
        std::function<void()> pressTwice;
    };

    // Two presses arrive before any answer has been handled. One comes as key presses handled at
    // once, the other as clicks posted to the message loop.
    const Way ways[] = {
        { "Return", [&]
          {
        dialog().keyPressed (returnKey);
        dialog().keyPressed (returnKey);
         } },
        { "clicks posted to the message loop", [&]
          {
        dialog().dialogButtons[1].triggerClick();
        dialog().dialogButtons[1].triggerClick();
         } },
              };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        int answers = 0;
        // The callback opens "Next". If a second press reached the next dialog, it would answer
        // "Next" too, and answers would no longer be 1.
        main->showDialog ("Uninstall", "Remove it?", " Keep | Uninstall ", [&] (int index)
                          {
            ++answers;
            EXPECT_EQ (index, 1);
            main->showDialog ("Next", "Then this", "OK"); });
        ASSERT_TRUE (waitForDialog ("Uninstall"));

        way.pressTwice();
        ASSERT_TRUE (waitForDialog ("Next"));
        pumpMessagesFor (200);
        EXPECT_EQ (answers, 1);
        EXPECT_EQ (dialog().title, "Next");
        EXPECT_NE (main->getShownDialog(), 0);
        press (0);
    }

    main->removeChildComponent (&child);
}

TEST_F (DialogHelperNet, QuitQuestionKeepsOrCancelsTheDownloads)
{
    // Both buttons close the question. Neither records an exit code here.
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

    // The start and end arrive back to back. The action messages travel through the message loop
    // in order, and the task states are handled directly.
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
        // Within the 300 ms of pumping, the wait box never appears, is not on the list of open
        // modals and leaves the progress bar without a parent.
        c.startAndEnd (*main);
        pumpMessagesFor (300);

        EXPECT_EQ (main->getShownDialog(), 0);
        EXPECT_FALSE (Sorvan::Modal::getOpenModals().contains (&dialog()));
        EXPECT_EQ (Access::progressBar (*main).getParentComponent(), nullptr);
    }
}

TEST_F (DialogHelperNet, ErrorThatReplacedAWaitBoxSurvivesTheWaitBoxsEnd)
{
    // The install wait box has its name in the message and no buttons.
    main->sendActionMessage ("install:start:Mirava");
    ASSERT_TRUE (waitForDialog ("Install"));
    EXPECT_EQ (dialog().message, "Installing Mirava");
    EXPECT_TRUE (dialog().labels.isEmpty());

    main->errorReported ("The installer failed.");
    ASSERT_TRUE (waitForDialog ("Error"));

    // The wait box's end must not close the error that replaced it.
    main->sendActionMessage ("install:finished");
    pumpMessagesFor (300);
    EXPECT_NE (main->getShownDialog(), 0);
    EXPECT_EQ (dialog().title, "Error");

    // A wait box shown on its own is closed by its end.
    press (0);
    // A first-run box that was never replaced holds the progress bar, and its end closes it and
    // takes the bar away.
    main->sendActionMessage ("firstrun:start");
    ASSERT_TRUE (waitForDialog ("First Run"));
    EXPECT_EQ (Access::progressBar (*main).getParentComponent(), &dialog());
    main->sendActionMessage ("firstrun:end");
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return main->getShownDialog() == 0; }));
    EXPECT_EQ (Access::progressBar (*main).getParentComponent(), nullptr);
}

//==============================================================================
TEST (PermissionErrorText, IsTheTextAfterTheFolderWhateverTheFolderHolds)
{
    // Every case has the form "permission_error:<folder>:<text>". The cases require that text
    // beginning "Failed to download" comes back whole, whatever colons the folder holds. Any other
    // text is taken from after the first colon past the prefix, as "/x:other words" gives "other
    // words".
    const juce::String text = "Failed to download *Dusk*.\n\nSorvan Halvane can not create files in *F*.\n\nEnsure you have write access to this folder and try again.";

    struct Case
    {
        const char* name;
        juce::String message;
        juce::String expected;
    };

    const Case cases[] = {
        { "plain folder", "permission_error:/home/ada/Mirava library:" + text, text },
        { "colons in the folder", "permission_error:/media/ada/D:/a:b:" + text, text },
        { "a drive letter", "permission_error:D:\\Content:" + text, text },
        { "the text names a colon too", "permission_error:/x:y:Failed to download *A:B*.", "Failed to download *A:B*." },
        { "another text: after the folder's first colon", "permission_error:/x:other words", "other words" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (MainComponent::getPermissionErrorText (c.message), c.expected);
    }
}

// Uses DialogHelperNet's start, which stops at the sign-in form.
class ActionRoutingNet : public DialogHelperNet
{
};

TEST_F (ActionRoutingNet, EachMessageReachesItsRow)
{
    struct Case
    {
        const char* message;
        const char* title; // the dialog shown afterwards; nullptr: none
        juce::String text;
    };

    // The cases run in order on one component. The permission error is replaced by the install box
    // and does not return when that box ends, so the first "install:finished" leaves nothing
    // shown.
    const Case cases[] = {
        { "permission_error:/srv/a:b/Mirava library:Failed to download *Dusk*.\n\nfolder text", "File Permission Error", "Failed to download *Dusk*.\n\nfolder text" },
        { "install:start:Mirava 2", "Install", "Installing Mirava 2" },
        { "install:finished", nullptr, {} },
        { "install:finished", nullptr, {} }, // with no dialog open: nothing
        { "firstrun:start", "First Run", "Checking existing expansions, please wait a moment.\n\n\n" },
        { "firstrun:end", nullptr, {} },
        { "data_loaded", nullptr, {} }, // an interactive run does not act on it
        { "flash:anything", nullptr, {} },
        { "Install:start:x", nullptr, {} }, // case matters
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        main->actionListenerCallback (c.message);
        pumpMessagesFor (100);

        if (c.title == nullptr)
        {
            EXPECT_EQ (main->getShownDialog(), 0);
        }
        else
        {
            ASSERT_TRUE (waitForDialog (c.title));
            // Trailing whitespace is ignored, because the first-run text ends with blank lines.
            EXPECT_EQ (dialog().message.trimEnd(), c.text.trimEnd());
        }
    }

    EXPECT_TRUE (exitCodes.isEmpty());
}

TEST_F (ActionRoutingNet, FirstRunProgressFollowsItsStatusMessages)
{
    main->actionListenerCallback ("firstrun:start");
    ASSERT_TRUE (waitForDialog ("First Run"));
    EXPECT_NE (Access::progressBar (*main).getParentComponent(), nullptr);

    // Each status is taken in at once. An empty value gives 0, as "firstrun:status:" shows.
    for (const auto& [message, value] : { std::pair { "firstrun:status:0.5", 0.5 }, { "firstrun:status:1", 1.0 }, { "firstrun:status:", 0.0 } })
    {
        main->actionListenerCallback (message);
        EXPECT_DOUBLE_EQ (Access::progress (*main), value) << message;
    }

    main->actionListenerCallback ("firstrun:end");
    // The end closes the box within the call itself, with no pumping, and releases the progress
    // bar.
    EXPECT_EQ (main->getShownDialog(), 0);
    EXPECT_EQ (Access::progressBar (*main).getParentComponent(), nullptr);
}

TEST_F (ActionRoutingNet, FailedContentCheckSwitchesToTheSettingsPage)
{
    // -1 selects the queue page, so the test starts on a page other than settings.
    Access::sidebar (*main).selectItem (-1);
    ASSERT_TRUE (Access::sidebar (*main).queueButton.getToggleState());

    main->actionListenerCallback ("verifycontent:ok");
    EXPECT_FALSE (Access::settingsPage (*main).isVisible());

    // A failed content check switches to the settings page whatever was shown. The sidebar follows
    // the page shown and not the item the user last picked.
    main->actionListenerCallback ("verifycontent:fail: could not create D:\\x");
    EXPECT_TRUE (Access::settingsPage (*main).isVisible());
    EXPECT_FALSE (Access::queuePage (*main)->isVisible());

    // The sidebar marks the page shown, not the one chosen before.
    EXPECT_TRUE (Access::sidebar (*main).settingsButton.getToggleState());
    EXPECT_FALSE (Access::sidebar (*main).queueButton.getToggleState());
}

TEST_F (ActionRoutingNet, AvatarMenuOffersItsItemsInOrder)
{
    juce::StringArray items;
    const auto menu = main->buildAvatarMenu();

    // Separators are written as "-", so the expected list shows where they fall between the items.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.add (it.getItem().isSeparator ? "-" : it.getItem().text);

    EXPECT_EQ (items, juce::StringArray ({ "Check for updates", "Show user manual", "Show version history", "Show log window", "-", "Show Licensing Information", "-", "Log out" }));

    // The manual is opened through the setup's openUrl, which only records the address.
    main->showUserManual();
    EXPECT_EQ (openedUrls, juce::StringArray ({ "https://sorvan.example/halvane/manual/3" }));
}

TEST_F (ActionRoutingNet, AvatarLooksNormalAgainWhenItsMenuCloses)
{
    auto* avatar = Access::avatar (*main);
    // PopupMenu::dismissAllActiveMenus returns true only when it closed a menu, so pumping on it
    // waits until the menu is up and closes it as it goes. The avatar must then go back to normal.
    avatar->setState (juce::Button::buttonDown);
    main->showAvatarMenu();
    ASSERT_TRUE (pumpMessagesUntil ([]
                                    { return juce::PopupMenu::dismissAllActiveMenus(); }));
    EXPECT_TRUE (pumpMessagesUntil ([avatar]
                                    { return avatar->getState() == juce::Button::buttonNormal; }));
}

TEST_F (ActionRoutingNet, LicenceDialogShowsEveryLibrarysTextThenLetsGoOfTheViewer)
{
    const auto text = MainComponent::getLicenceText();

    // Each heading must start the text or a line of it, so a heading mentioned in the middle of a
    // line does not count.
    for (const auto* heading : { "# libpng\n", "# jpglib\n", "# zlib\n", "# libcurl\n", "# nghttp2\n", "# libwebp\n", "# HarfBuzz\n", "# SheenBidi\n", "# JUCE\n", "# Inter\n" })
        EXPECT_TRUE (text.startsWith (heading) || text.contains (juce::String ("\n") + heading)) << heading;

    EXPECT_TRUE (text.contains ("PNG Reference Library License version 2"));
    EXPECT_TRUE (text.contains ("Daniel Stenberg"));

    main->showLicensingInformation();
    ASSERT_TRUE (waitForDialog ("Licensing Information"));
    // While the dialog is shown the viewer is its child. Answering removes the viewer and clears
    // the layout hook.
    EXPECT_EQ (Access::viewer (*main).getParentComponent(), &dialog());

    press (0);
    EXPECT_EQ (Access::viewer (*main).getParentComponent(), nullptr);
    EXPECT_EQ (dialog().onLayout, nullptr);
}

TEST_F (ActionRoutingNet, VersionHistoryIsAskedOfTheAccountServer)
{
    // The version request goes out within the call, as the request log is read at once without
    // pumping. It carries the family and version as form fields.
    main->showVersionHistory();

    const auto requests = server().requests ("/version/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["form"]["family"], juce::var ("halvane"));
    EXPECT_EQ (requests[0]["form"]["version"], juce::var ("3.1.6"));
    EXPECT_EQ (main->getShownDialog(), 0); // a dialog of its own, not the shared one

    Sorvan::ModalDialog* history = nullptr;

    // The history has its own dialog, found as an open ModalDialog other than the shared one.
    for (auto* modal : Sorvan::Modal::getOpenModals())
        if (auto* open = dynamic_cast<Sorvan::ModalDialog*> (modal); open != nullptr && open != &dialog())
            history = open;

    ASSERT_NE (history, nullptr);
    EXPECT_EQ (history->title, "Version History");

    // Its button lets it go.
    history->dialogButtons[0].triggerClick();
    EXPECT_TRUE (pumpMessagesUntil ([history]
                                    { return ! Sorvan::Modal::getOpenModals().contains (history); }));
}

TEST_F (ActionRoutingNet, VersionHistoryLongerThanItsBoundIsAFailedRequest)
{
    // Like the loop above, it returns the first open ModalDialog that is not the shared one, or
    // null.
    const auto openHistoryDialog = [this]() -> Sorvan::ModalDialog*
    {
        for (auto* modal : Sorvan::Modal::getOpenModals())
            if (auto* open = dynamic_cast<Sorvan::ModalDialog*> (modal); open != nullptr && open != &dialog())
                return open;

        return nullptr;
    };

    const struct
    {
        const char* name;
        int length;
        const char* title;
        bool logged;
    } cases[] = {
        { "at the bound", VersionHistory::maxReplyBytes, "Version History", false },
        { "one byte more", VersionHistory::maxReplyBytes + 1, "Error", true },
    };

    // The error log line names the bound in bytes, so the expected text is built from the same
    // constant.
    const auto logLine = "Version history of halvane 3.1.6: the reply is longer than " + juce::String (VersionHistory::maxReplyBytes) + " bytes";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The line is 24 characters with its newline, so length / 24 + 1 copies always reach the
        // length before the cut. For 100 bytes, 5 copies make 120 characters, cut to 100.
        const auto body = juce::String::repeatedString ("- a line of the history\n", c.length / 24 + 1).substring (0, c.length);
        ASSERT_EQ (body.length(), c.length);
        // Wrapped in a var, the object is reference-counted and freed with it.
        auto* step = new juce::DynamicObject();
        step->setProperty ("body", body);
        // One scripted reply with this body, set on the account server that answers "/version/".
        ASSERT_TRUE (server().script ("/version/", juce::JSON::toString (juce::var (juce::Array<juce::var> { juce::var (step) })), "account"));

        main->showVersionHistory();

        auto* shown = openHistoryDialog();
        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (shown->title, c.title);
        // A reply exactly at the bound is shown as history with nothing logged. One byte more
        // becomes the connection error, with the error line logged.
        EXPECT_EQ (logged (logLine, Sorvan::LogLevel::error), c.logged);

        if (! c.logged)
            EXPECT_EQ (shown->message, "");
        else
            EXPECT_EQ (shown->message, "Can not connect to *" + juce::String (webDomain) + "*.");

        shown->dialogButtons[0].triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return openHistoryDialog() == nullptr; }));
    }
}

/** The avatar menu with the log window on the screen. */
class AvatarMenuGui : public DialogHelperNet
{
};

TEST_F (AvatarMenuGui, LogWindowItemMakesNothingTicksWhatIsOnScreenAndActsAtOnce)
{
    // Builds a new menu on each call, so each call reads the item's tick as it stands at that
    // moment.
    const auto logItem = [this]
    {
        const auto menu = main->buildAvatarMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == "Show log window")
                return it.getItem();

        return juce::PopupMenu::Item();
    };

    // Building the menu makes no window.
    ASSERT_EQ (logItem().text, "Show log window");
    EXPECT_FALSE (logItem().isTicked);
    EXPECT_EQ (Sorvan::LoggingWindowHost::findWindowOf (*Sorvan::Logging::getInstance()), nullptr);

    // Chosen, the window shows at once, and the next menu ticks the item.
    logItem().action();
    // The log window is looked up through the log it shows. Before the first choice there is none,
    // as the check above shows.
    auto* window = Sorvan::LoggingWindowHost::findWindowOf (*Sorvan::Logging::getInstance());
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isShowing());
    EXPECT_TRUE (pumpMessagesUntil ([window]
                                    { return halvane::test::isWindowOnScreen (window->getWindowHandle()); }));
    EXPECT_TRUE (logItem().isTicked);

    // Chosen again, it goes at once.
    logItem().action();
    EXPECT_FALSE (window->isShowing());
    EXPECT_TRUE (pumpMessagesUntil ([window]
                                    { return ! halvane::test::isWindowOnScreen (window->getWindowHandle()); }));
    EXPECT_FALSE (logItem().isTicked);

    // Closed with its own button, the item is unticked as well and shows it again.
    logItem().action();
    // Closing with the window's own button must untick the item as well, and choosing the item
    // again shows the same window again.
    window->closeButtonPressed();
    EXPECT_FALSE (logItem().isTicked);
    logItem().action();
    EXPECT_TRUE (window->isShowing());
    // Hidden at the end so that the window does not stay on screen for the tests that follow.
    window->setVisible (false);
}

class PageRoutingNet : public MainComponentFixture
{
};

// The default catalogue has two families, so two family pages are waited for.
TEST_F (PageRoutingNet, CatalogueRebuildsOnePagePerFamilyAndSelectPageShowsOne)
{
    acceptAgreementBefore();
    start (credentials);

    // Before any catalogue: the queue page alone, and a family page shows the loading screen.
    ASSERT_NE (Access::queuePage (*main), nullptr);
    EXPECT_TRUE (Access::pages (*main).isEmpty());
    // A family page chosen before any catalogue has arrived shows the loading screen instead.
    main->selectPage (0);
    EXPECT_TRUE (Access::loadingScreen (*main).isVisible());

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return Access::pages (*main).size() == 2; },
                                    10000));
    const auto* firstQueuePage = Access::queuePage (*main);
    EXPECT_EQ (Access::pages (*main)[0]->family, main->getProductManager().getFamilies()[0]);
    EXPECT_EQ (Access::pages (*main)[1]->family, main->getProductManager().getFamilies()[1]);
    EXPECT_TRUE (Access::queuePage (*main)->family.isEmpty());

    struct Case
    {
        int index;
        int familyPage; // -1: none
        bool queue, settings, loading;
    };

    // An index of 0 or more shows that family's page, -1 the queue and -2 the settings. An index
    // past the family pages, 3 here with two pages, shows the loading screen.
    const Case cases[] = {
        { 1, 1, false, false, false },
        { 0, 0, false, false, false },
        { -1, -1, true, false, false },
        { -2, -1, false, true, false },
        { 3, -1, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        main->selectPage (c.index);

        for (int i = 0; i < Access::pages (*main).size(); ++i)
            EXPECT_EQ (Access::pages (*main)[i]->isVisible(), i == c.familyPage);

        EXPECT_EQ (Access::queuePage (*main)->isVisible(), c.queue);
        EXPECT_EQ (Access::settingsPage (*main).isVisible(), c.settings);
        EXPECT_EQ (Access::loadingScreen (*main).isVisible(), c.loading);
    }

    // Leaving the settings page with a family's library folder gone is refused.
    main->selectPage (-2);
    const auto family = main->getProductManager().getFamilies()[0];
    // The test uses this path as the family's library folder on disk and deletes it to make the
    // folder go missing.
    const juce::File library (main->getProductManager().getPlaceholderPath (family));
    ASSERT_TRUE (library.isDirectory());
    ASSERT_TRUE (library.deleteRecursively());

    // Leaving the settings page is refused with an error naming the family, and settings stays
    // shown.
    main->selectPage (0);
    ASSERT_TRUE (waitForDialog ("Error"));
    EXPECT_EQ (dialog().message, "Please set a valid library folder for " + family);
    EXPECT_TRUE (Access::settingsPage (*main).isVisible());
    EXPECT_FALSE (Access::pages (*main)[0]->isVisible());

    // "load_data" empties the pages and builds them anew from the next catalogue.
    ASSERT_TRUE (library.createDirectory());
    // "load_data" empties the family pages within the call and makes a new queue page. The second
    // catalogue request then rebuilds them.
    main->actionListenerCallback ("load_data");
    EXPECT_TRUE (Access::pages (*main).isEmpty());
    EXPECT_NE (Access::queuePage (*main), firstQueuePage);
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return Access::pages (*main).size() == 2; },
                                    10000));
    EXPECT_EQ (countRequests ("/products/owned/"), 2);
}

// Signing out ends what was read or started for the account: its catalogue, read or being read,
// is not drawn, and nothing is asked in its name afterwards (its file lists, without a session).
TEST_F (PageRoutingNet, SigningOutEndsWhatWasReadForTheAccount)
{
    // The catalogue is either large enough to catch its reading thread at work, or applied and
    // settled.
    struct Case
    {
        const char* what;
        juce::String catalogue; // a fake-server description; empty: the default one
        bool whileRead;
    };

    const Case cases[] = {
        { "while 50,000 products are read", halvane::test::manyProductsDescription (50000), true },
        { "once the catalogue was applied", {}, false },
    };

    // Reading is detected by a thread named "CatalogueReader" in this process.
    const auto reading = []
    { return halvane::test::processHasThread (::getpid(), "CatalogueReader"); };

    acceptAgreementBefore();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (server().setCatalogue (c.catalogue));
        // A new component for each case. The catalogue set just before is the one it reads.
        main.reset();
        start (credentials);

        if (c.whileRead)
        {
            // Stops while the reader is still at work and before any product has been taken in.
            ASSERT_TRUE (pumpMessagesUntil (reading, 60000));
            ASSERT_TRUE (main->getProductManager().getProductIds().empty());
        }
        else
        {
            ASSERT_TRUE (pumpMessagesUntil ([this]
                                            { return Access::pages (*main).size() == 2; },
                                            10000));
            pumpMessagesFor (1000); // what the pages asked for has arrived
        }

        // Only requests from here on are examined, so the sign-in and catalogue of this case do
        // not count.
        const auto requestsBefore = server().requests().size();
        main->actionListenerCallback ("logout");
        ASSERT_TRUE (waitForDialog ("Logout"));

        // Long enough for a reading left alone to end and for what it starts to ask.
        pumpMessagesUntil ([reading]
                           { return ! reading(); },
                           60000);
        pumpMessagesFor (3000);

        EXPECT_TRUE (main->getProductManager().getProductIds().empty());
        EXPECT_TRUE (main->getProductManager().getFamilies().empty());
        EXPECT_TRUE (Access::pages (*main).isEmpty());

        const auto requests = server().requests();
        juce::StringArray afterSignOut;
        int signOuts = 0;

        // Counts "/logout/" requests and collects every path after the first of them. Exactly one
        // sign-out may be sent, with nothing after it.
        for (int i = requestsBefore; i < requests.size(); ++i)
        {
            const auto path = requests[i]["path"].toString();

            if (signOuts > 0)
                afterSignOut.add (path);

            signOuts += path == "/logout/" ? 1 : 0;
        }

        EXPECT_EQ (signOuts, 1);
        EXPECT_TRUE (afterSignOut.isEmpty()) << afterSignOut.size() << " requests, the first: " << afterSignOut.joinIntoString (" ").substring (0, 300);
    }
}

/** A signed-in window whose account has Mirava Tide installed. */
class AutomaticUpdatesNet : public MainComponentFixture
{
protected:
    // The id of Tide in catalogueWithTide.
    static constexpr int tide = 1003;

    /** The families Mirava (its main product, Dusk and Tide) and Brennet, with Tide at the given
        release: each release is a new version with files of its own. */
    static juce::String catalogueWithTide (int release)
    {
        // Only Tide changes with the release. Release 2, for example, gives version "1.1.2", a
        // modification day of "02" padded to two digits, file size 1002 and seed 42. The new size
        // is what lets an installed Tide of an older release be found with the wrong length.
        return juce::String (R"({"families":[
          {"key":"MIRAVA","name":"Mirava","categories":{
            "main":[{"id":1001,"name":"Mirava","version":"2.4.1","lastModification":"2026-11-02 10:00:00",
                     "files":[{"name":"$mirava$/Samples/Core.mvs","size":4096,"seed":2}]}],
            "exp":[{"id":1002,"name":"Mirava_Dusk","version":"1.0.0","lastModification":"2026-10-01 09:30:00","requirements":[1001],"parents":[1001],
                    "files":[{"name":"$mirava$/Expansions/Dusk/Dusk.mvs","size":2048,"seed":3}]},
                   {"id":1003,"name":"Mirava_Tide","version":"1.1.RELEASE","lastModification":"2026-12-DAY 08:00:00","requirements":[1001],"parents":[1001],
                    "files":[{"name":"$mirava$/Expansions/Tide/Tide.mvs","size":SIZE,"seed":SEED}]}]}},
          {"key":"BRENNET","name":"Brennet","categories":{
            "main":[{"id":2001,"name":"Brennet","version":"1.2.0","lastModification":"2026-08-20 12:00:00",
                     "files":[{"name":"$brennet$/Samples/Brennet.mvs","size":1024,"seed":5}]}],"exp":[]}}]})")
            .replace ("RELEASE", juce::String (release))
            .replace ("DAY", juce::String (release).paddedLeft ('0', 2))
            .replace ("SIZE", juce::String (1000 + release))
            .replace ("SEED", juce::String (40 + release));
    }

    /** Tide holds the catalogue's release and nothing is left to do. */
    bool tideIsCurrent()
    {
        // Needs Tide present, installed and verified against the catalogue's modification time,
        // with nothing queued, pending or running. A window still at work therefore does not count
        // as current.
        auto& manager = main->getProductManager();

        if (! manager.hasProduct (tide))
            return false;

        const auto& product = manager.getProduct (tide);
        return product.state.load() == product::Instance::installed && product.verifiedAgainst == product.info.LAST_MODIFICATION
               && manager.getQueueSize() == 0 && manager.getPendingChecks() == 0 && manager.arePoolsIdle();
    }

    /** Mirava's main product and the given number of expansions (ids from 1002 on, named
        "Mirava_Part_" and a letter), each at the given release with two files of its own. */
    static juce::String catalogueWithExpansions (int count, int release)
    {
        // With count 2 and release 1, for example, this gives ids 1002 and 1003, named
        // "Mirava_Part_A" and "Mirava_Part_B". Their .mvs sizes are 3010 and 3011 and their seeds
        // 100 and 101, and both files of a product share the seed. Release 2 moves the sizes to
        // 3020 + i and the seeds to 200 + i.
        juce::StringArray expansions;

        for (int i = 0; i < count; ++i)
            expansions.add (juce::String (R"({"id":ID,"name":"Mirava_Part_NAME","version":"1.RELEASE","lastModification":"2026-12-DAY 08:00:00",)"
                                          R"("requirements":[1001],"parents":[1001],"files":[{"name":"$mirava$/Expansions/NAME/NAME.mvs","size":SIZE,"seed":SEED},)"
                                          R"({"name":"$mirava$/Expansions/NAME/NAME.fxp","size":512,"seed":SEED}]})")
                                .replace ("ID", juce::String (1002 + i))
                                .replace ("NAME", juce::String::charToString ((juce::juce_wchar) ('A' + i)))
                                .replace ("RELEASE", juce::String (release))
                                .replace ("DAY", juce::String (release).paddedLeft ('0', 2))
                                .replace ("SIZE", juce::String (3000 + 10 * release + i))
                                .replace ("SEED", juce::String (100 * release + i)));

        // Only the Mirava family with its main product at a fixed version, and the expansions
        // after it.
        return R"({"families":[{"key":"MIRAVA","name":"Mirava","categories":{
          "main":[{"id":1001,"name":"Mirava","version":"2.4.1","lastModification":"2026-11-02 10:00:00",
                   "files":[{"name":"$mirava$/Samples/Core.mvs","size":4096,"seed":2}]}],
          "exp":[)"
               + expansions.joinIntoString (",") + "]}}]}";
    }

    /** The product holds the catalogue's release, as its own check of it found. */
    bool isCurrent (int productId)
    {
        // Like tideIsCurrent for a single product, without the queue and pool conditions.
        auto& manager = main->getProductManager();

        if (! manager.hasProduct (productId))
            return false;

        const auto& product = manager.getProduct (productId);
        return product.state.load() == product::Instance::installed && product.verifiedAgainst == product.info.LAST_MODIFICATION;
    }

    // No queued download, no pending check and idle pools: the manager has nothing left to do.
    bool nothingLeftToDo()
    {
        auto& manager = main->getProductManager();
        return manager.getQueueSize() == 0 && manager.getPendingChecks() == 0 && manager.arePoolsIdle();
    }

    /** Signs in with the credentials and installs Mirava with every expansion, once each
        product's check has found it not installed. */
    void installMirava (std::initializer_list<int> ids)
    {
        acceptAgreementBefore();
        start (credentials);
        auto& manager = main->getProductManager();
        // Waits until every listed product has been checked and found not installed, and all work
        // has stopped, so the install starts from a known state.
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        {
                                            for (auto id : ids)
                                                if (! manager.hasProduct (id) || manager.getProduct (id).state.load() != product::Instance::notInstalled)
                                                    return false;

                                            return nothingLeftToDo(); },
                                        30000));
        manager.queueDownload (1001, true);
        // Up to 60 s for each product to be installed and verified with the manager idle.
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        {
                                            for (auto id : ids)
                                                if (! isCurrent (id))
                                                    return false;

                                            return nothingLeftToDo(); },
                                        60000));
    }

    /** The window closes, and starts again from its stored session. Returns where the log's
        entries of the new start begin (closing the window ends the log's earlier entries). */
    int restart()
    {
        // The 50 ms of pumping lets the closing's messages run before the log is measured. start()
        // without credentials then signs in from the stored session.
        main.reset();
        pumpMessagesFor (50);
        const auto from = Sorvan::Logging::getInstance()->getEntries().size();
        start();
        return from;
    }

    /** Details documents asked of the server since its request log held the given number. */
    int listRequestsSince (int from)
    {
        // Counts the "/products/list/" requests, which fetch the details documents, from the given
        // index of the server's request log.
        const auto requests = server().requests();
        int count = 0;

        for (int i = from; i < requests.size(); ++i)
            count += requests[i]["path"].toString().startsWith ("/products/list/") ? 1 : 0;

        return count;
    }

    /** Texts logged since the entry at index from that begin with the prefix. */
    static juce::StringArray loggedSince (int from, const juce::String& prefix)
    {
        // An empty prefix matches every entry, which is how uncheckedSince and the ordering checks
        // get all lines.
        juce::StringArray lines;
        const auto entries = Sorvan::Logging::getInstance()->getEntries();

        for (int i = from; i < entries.size(); ++i)
            if (entries.getReference (i).text.startsWith (prefix))
                lines.add (entries.getReference (i).text);

        return lines;
    }

    /** The lines since then of products whose check ran without their file list. */
    static juce::StringArray uncheckedSince (int from)
    {
        juce::StringArray lines;

        for (const auto& line : loggedSince (from, ""))
            if (line.contains (" was not checked"))
                lines.add (line);

        return lines;
    }

    // Does not wait for the sign-in to finish. Callers pump until what they expect from it has
    // happened.
    void signOutAndIn()
    {
        main->actionListenerCallback ("logout");
        ASSERT_TRUE (waitForDialog ("Logout"));
        press (0); // "Login again"
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return loginFormShown(); },
                                        10000));

        auto& form = Access::loginForm (*main);
        form.emailField.editor.setText (credentials[1]);
        form.passwordField.editor.setText (credentials[3]);
        form.setEnabled (false);
        form.onSubmit();
    }
};

// Signed out and in again while a new version of an installed product was published: the
// sign-in's check of its details finds it outdated, and the automatic updates, which start only
// once the start-up checks have ended, update it. Every time, whichever of the check and the
// automatic updates' look at the library folders ends first.
TEST_F (AutomaticUpdatesNet, ASignInUpdatesWhatItsCheckFoundOutdated)
{
    // Ten releases, each a full sign-out and sign-in, to catch either order of the check and the
    // automatic updates' look at the folders.
    constexpr int runs = 10;

    ASSERT_TRUE (server().setCatalogue (catalogueWithTide (1)));
    acceptAgreementBefore();
    start (credentials);
    auto& manager = main->getProductManager();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return manager.hasProduct (tide) && manager.getPendingChecks() == 0 && manager.arePoolsIdle(); },
                                    30000));
    // Tide is installed at release 1 before the loop, so each later release finds it outdated.
    manager.queueDownload (tide, false);
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return tideIsCurrent(); },
                                    30000));

    for (int release = 2; release < 2 + runs; ++release)
    {
        SCOPED_TRACE ("release " + juce::String (release));
        // Publishes the next release while the window still holds the last one as installed and
        // current.
        ASSERT_TRUE (server().setCatalogue (catalogueWithTide (release)));
        const auto before = Sorvan::Logging::getInstance()->getEntries().size();

        // Looked at between the window's messages, so right after the one that started the
        // updates: a check still pending or a verification still queued then was so before.
        auto seen = before;
        juce::StringArray leftAtUpdates;
        // At each new "Auto updating: " line, it records the pending checks and the jobs queued in
        // the general pool right then. Each record must read "0 pending, queued: ".
        const auto watch = [&]
        {
            const auto entries = Sorvan::Logging::getInstance()->getEntries();

            for (; seen < entries.size(); ++seen)
                if (entries.getReference (seen).text.startsWith ("Auto updating: "))
                    leftAtUpdates.add (juce::String (manager.getPendingChecks()) + " pending, queued: "
                                       + ProductManagerTestAccess::generalPool (manager).getNamesOfAllJobs (false).joinIntoString (" "));
        };

        signOutAndIn();
        EXPECT_TRUE (pumpMessagesUntil ([&]
                                        {
                                            watch();
                                            return tideIsCurrent(); },
                                        120000))
            << "Tide was not updated";

        juce::StringArray updates, unchecked;
        int lineOfTidesCheck = -1, lineOfTidesUpdate = -1;
        const auto entries = Sorvan::Logging::getInstance()->getEntries();
        // Without Tide the name below could not be read, so a catalogue that was never applied
        // stops the run here.
        ASSERT_TRUE (manager.hasProduct (tide)) << "the catalogue was not applied";
        const auto name = manager.getProduct (tide).info.DISPLAY_NAME;

        for (int i = before; i < entries.size(); ++i)
        {
            const auto& text = entries.getReference (i).text;

            if (text.startsWith ("Auto updating: "))
                updates.add (text);

            if (text.contains ("was not checked"))
                unchecked.add (text);

            // The first line reporting Tide's wrong total length marks its check's finding. The
            // update line for Tide must come after it.
            if (text.startsWith (name + ": Total length incorrect") && lineOfTidesCheck < 0)
                lineOfTidesCheck = i;

            if (text == "Auto updating: " + name)
                lineOfTidesUpdate = i;
        }

        // Exactly one automatic update per release, and it is Tide's.
        EXPECT_EQ (updates, juce::StringArray ("Auto updating: " + name));
        EXPECT_TRUE (unchecked.isEmpty()) << unchecked.joinIntoString ("\n");
        EXPECT_GE (lineOfTidesCheck, 0);
        EXPECT_GT (lineOfTidesUpdate, lineOfTidesCheck);

        for (const auto& left : leftAtUpdates)
            EXPECT_EQ (left, "0 pending, queued: ") << "the automatic updates started before the start-up checks ended";

        // Stops at the first failing release so that one fault does not repeat through the rest.
        if (HasFailure())
            break;
    }
}

// A start from a stored session whose details documents are all cached: the check of an
// installed product finds a file of it gone, and the automatic updates, which follow that
// start's checks, repair it within that start.
TEST_F (AutomaticUpdatesNet, AStartFromAStoredSessionRepairsWhatItsCheckFindsDamaged)
{
    // Product 1003 is "Mirava_Part_B" in catalogueWithExpansions, whose .mvs file is removed.
    constexpr int damaged = 1003;

    ASSERT_TRUE (server().setCatalogue (catalogueWithExpansions (2, 1)));
    installMirava ({ 1001, 1002, damaged });

    auto& manager = main->getProductManager();
    const juce::File removed (manager.expandPath ("$mirava$/Expansions/B/B.mvs"));
    const auto name = manager.getProduct (damaged).info.DISPLAY_NAME;
    ASSERT_TRUE (removed.existsAsFile());

    // The file is deleted only once the window is closed, so the damage is met first by the next
    // start's check.
    main.reset();
    ASSERT_TRUE (removed.deleteFile());
    const auto from = Sorvan::Logging::getInstance()->getEntries().size();
    const auto documentsBefore = server().requests().size();
    // No credentials, so the start uses the stored session, and its details documents come from
    // the cache.
    start();

    // Its remembered state reads current until its check's finding arrives: the file tells.
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return removed.existsAsFile() && isCurrent (damaged) && nothingLeftToDo(); },
                                    60000))
        << name << " was not repaired";
    // No "/products/list/" request since before the start shows the documents were read from the
    // cache.
    EXPECT_EQ (listRequestsSince (documentsBefore), 0) << "the documents were not taken from the cache";

    EXPECT_EQ (loggedSince (from, "Auto updating: "), juce::StringArray ("Auto updating: " + name));
    EXPECT_EQ (uncheckedSince (from), juce::StringArray());

    // Its update comes after what its check found.
    const auto lines = loggedSince (from, "");
    // Index of the first line about the product among all lines since the start. The update line
    // must come after that finding.
    const auto finding = lines.indexOf (loggedSince (from, name + ": ")[0]);
    EXPECT_GE (finding, 0);
    EXPECT_GT (lines.indexOf ("Auto updating: " + name), finding);
}

// A new release of every expansion is published, and the window is closed while the automatic
// updates are part way through them. The next start finds every details document cached; its
// checks load each product's list, and its automatic updates then take the rest, each once. No
// queued product goes unchecked, and the progress line counts every product of the batch.
TEST_F (AutomaticUpdatesNet, AWindowClosedInTheMiddleOfABatchUpdatesTheRestAtTheNextStart)
{
    // Six expansions with ids 1002 to 1007. installMirava below also includes the main product,
    // 1001.
    constexpr int expansions = 6;
    std::vector<int> ids;

    for (int i = 0; i < expansions; ++i)
        ids.push_back (1002 + i);

    const auto updated = [&]
    {
        int count = 0;

        for (auto id : ids)
            count += isCurrent (id) ? 1 : 0;

        return count;
    };

    ASSERT_TRUE (server().setCatalogue (catalogueWithExpansions (expansions, 1)));
    installMirava ({ 1001, 1002, 1003, 1004, 1005, 1006, 1007 });

    // Each file of the new release is held back by the server a while, twice over: long enough
    // to close the window in the middle, and to watch the next start's batch.
    ASSERT_TRUE (server().setCatalogue (catalogueWithExpansions (expansions, 2)));

    // Files 0 and 1 of each product are its .mvs and .fxp in catalogue order. Each gets two
    // delayed replies, one for this start's download and one for the next start's.
    for (auto id : ids)
        for (int file = 0; file < 2; ++file)
            ASSERT_TRUE (server().script ("/products/content/" + juce::String (id) + "/" + juce::String (file),
                                          R"([{"delayMs":300,"passThrough":true},{"delayMs":300,"passThrough":true}])"));

    // Waits until at least two updates are done and at least two are still queued, which puts the
    // batch in its middle. left then records which products were not yet updated.
    restart();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return updated() >= 2 && main->getProductManager().getQueueSize() >= 2; },
                                    60000));
    juce::StringArray left;

    for (auto id : ids)
        if (! isCurrent (id))
            left.add (main->getProductManager().getProduct (id).info.DISPLAY_NAME);

    // The next start's catalogue is held back a moment, so that the general pool can be held
    // before it arrives; then the cached lists are kept from loading until the trigger the
    // catalogue queued has made its call, as a pool busy with hundreds of products would.
    ASSERT_TRUE (server().script ("/products/owned/", R"([{"delayMs":1000,"passThrough":true}])"));
    // Request counts are taken before the restart, so the documents and catalogue requests of the
    // next start can be told apart.
    const auto requestsBefore = server().requests().size();
    const auto cataloguesBefore = countRequests ("/products/owned/");
    const auto from = restart();
    auto& manager = main->getProductManager();
    auto& pool = ProductManagerTestAccess::generalPool (manager);
    // Waits until the catalogue has been asked for. Its reply is delayed by a second, leaving time
    // to hold the pool.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return countRequests ("/products/owned/") > cataloguesBefore; },
                                    30000));
    juce::WaitableEvent poolGoes;
    // addJob with true makes the pool delete the job when it finishes, so ownership passes from
    // the unique_ptr. The job keeps the pool busy until poolGoes is signalled.
    pool.addJob (std::make_unique<halvane::test::BlockingJob> (poolGoes).release(), true);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return pool.getNamesOfAllJobs (false).contains ("TriggerAutoUpdatesJob"); },
                                    30000));

    {
        // Holding the queue lock keeps the cached lists from loading while the pool is released.
        // The wait allows up to 2000 × 5 ms, 10 s, for the trigger job to leave the pool, and the
        // posted messages are delivered before the lock goes.
        const juce::ScopedLock listsWait (ProductManagerTestAccess::queueLock (manager));
        poolGoes.signal();

        for (int i = 0; i < 2000 && pool.getNamesOfAllJobs (false).contains ("TriggerAutoUpdatesJob"); ++i)
            juce::Thread::sleep (5);

        halvane::test::deliverPostedMessages();
    }

    // Looked at between the window's messages: what the progress line reads while a product
    // waits its turn in the queue.
    juce::StringArray fullWhileWaiting;
    // Records any product still queued while the progress text reads 100, which would mean the
    // line left it out of the batch's count.
    const auto watch = [&]
    {
        const auto& percent = Access::progressFormatter (*main).percentText;

        if (! percent.startsWith ("100"))
            return;

        for (auto id : manager.getProductIds())
            if (manager.getProduct (id).action.load() == product::Instance::queued)
                fullWhileWaiting.addIfNotAlreadyThere (manager.getProduct (id).info.DISPLAY_NAME);
    };

    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    {
                                        watch();
                                        return updated() == expansions && nothingLeftToDo(); },
                                    120000))
        << updated() << " of " << expansions << " updated";
    EXPECT_EQ (listRequestsSince (requestsBefore), 0) << "the documents were not taken from the cache";

    // Each product updated in this start is one the last left, and is announced once.
    const auto updates = loggedSince (from, "Auto updating: ");
    EXPECT_FALSE (updates.isEmpty());

    // Every updated product must be one the closed window had left, and each is announced exactly
    // once.
    for (const auto& line : updates)
    {
        EXPECT_TRUE (left.contains (line.fromFirstOccurrenceOf ("Auto updating: ", false, false))) << line;
        EXPECT_EQ (std::count (updates.begin(), updates.end(), line), 1) << line;
    }

    EXPECT_EQ (uncheckedSince (from), juce::StringArray());
    EXPECT_TRUE (fullWhileWaiting.isEmpty()) << "100 % while waiting: " << fullWhileWaiting.joinIntoString (", ");
}

// Started again after new versions of three installed products were published, signed out while
// their updates download and signed in again: the sign-in queues the updates of what the window
// remembers as outdated before its checks of the cached file lists end. Whenever the queue page
// has taken in what changed, it lists as many products as the sidebar counts, until the batch is
// done; each time.
TEST_F (AutomaticUpdatesNet, AfterASignOutDuringABatchTheQueuePageListsWhatTheSidebarCounts)
{
    // Three releases, each closing the window, starting it again and signing out and in during the
    // batch.
    constexpr int runs = 3;
    const std::vector<int> expansions { 1002, 1003, 1004 };

    ASSERT_TRUE (server().setCatalogue (catalogueWithExpansions (3, 1)));
    acceptAgreementBefore();
    start (credentials);

    // Of the window started last.
    const auto allCurrent = [&]
    {
        auto& manager = main->getProductManager();

        for (const auto id : expansions)
        {
            if (! manager.hasProduct (id))
                return false;

            const auto& product = manager.getProduct (id);

            if (product.state.load() != product::Instance::installed || product.verifiedAgainst != product.info.LAST_MODIFICATION)
                return false;
        }

        return manager.getQueueSize() == 0 && manager.getPendingChecks() == 0 && manager.arePoolsIdle();
    };

    // A pointer, because each run replaces main and the manager must be read from the new
    // component.
    auto* manager = &main->getProductManager();
    // Queued once the start's checks found every product missing.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    {
                                        for (const auto id : { 1001, 1002, 1003, 1004 })
                                            if (! manager->hasProduct (id) || manager->getProduct (id).state.load() != product::Instance::notInstalled)
                                                return false;

                                        return manager->getPendingChecks() == 0 && manager->arePoolsIdle(); },
                                    30000));
    manager->queueDownload (1001, true);
    ASSERT_TRUE (pumpMessagesUntil (allCurrent, 60000));

    for (int release = 2; release < 2 + runs; ++release)
    {
        SCOPED_TRACE ("release " + juce::String (release));

        // The window ends with the products remembered as installed at the release before.
        main.reset();
        // Publishes the next release while the window is closed, so the new start remembers the
        // products as installed at the release before.
        ASSERT_TRUE (server().setCatalogue (catalogueWithExpansions (3, release)));

        // Slow content: the batch is still under way at the sign-out, and its downloads wait in
        // the queue one behind the other after the sign-in.
        for (const auto id : expansions)
            ASSERT_TRUE (server().script ("/products/content/" + juce::String (id) + "/0", R"([{"passThrough":true,"delayMs":1500},{"passThrough":true,"delayMs":1500},{"passThrough":true,"delayMs":1500}])"));

        start (credentials);
        manager = &main->getProductManager();
        // Waits until an expansion is downloading, which shows the batch has started before the
        // sign-out.
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        {
                                            for (const auto id : expansions)
                                                if (manager->hasProduct (id) && manager->getProduct (id).action.load() == product::Instance::downloading)
                                                    return true;

                                            return false; },
                                        60000))
            << "the batch did not start";

        signOutAndIn();

        int largestCount = 0, samples = 0;
        juce::StringArray mismatches;

        // Compares once the queue page has taken in every change: its items less one, the extra
        // item beyond the products, against the sidebar's queue count. It keeps the first five
        // mismatches.
        const auto compare = [&]
        {
            auto* page = Access::queuePage (*main);

            // What the page has yet to take in is taken in when the loop turns.
            if (page == nullptr || GUI_ContentAreaTestAccess::hasChangesToTakeIn (*page))
                return;

            // One item more than the products queued, as in the install-all test, where expansions
            // + 1 queued products give expansions + 2 items.
            const auto cards = page->getNumItems() - 1;
            const auto count = Access::progressFormatter (*main).queueSize;
            largestCount = juce::jmax (largestCount, count);
            ++samples;

            if (cards != count && mismatches.size() < 5)
                mismatches.add ("page " + juce::String (cards) + ", sidebar " + juce::String (count));
        };

        EXPECT_TRUE (pumpMessagesUntil ([&]
                                        {
                                            compare();
                                            return allCurrent(); },
                                        120000))
            << "the updates did not end";

        EXPECT_TRUE (mismatches.isEmpty()) << mismatches.joinIntoString ("; ") << " (of " << samples << " looks)";
        // A largest count of at least two shows that products really did wait in the queue during
        // the run.
        EXPECT_GE (largestCount, 2) << "no product waited in the queue";

        if (HasFailure())
            break;
    }
}

// A catalogue of many families costs the window in proportion to what it shows: the family
// folders are set up off the message thread, a page lists its own family, a resize or a page
// switch lays out again without filtering, and no product's check walks every family. Counted
// in the message thread's own processor time (this thread's), so that a busy machine leaves it
// as it is: ten times the families cost at most about ten times the work, where a walk of every
// product per family or per check would cost a hundred times. The window's waits themselves are
// measured by bench/CatalogueWindowBench.
TEST_F (PageRoutingNet, ACatalogueOfManyFamiliesCostsTheWindowInProportion)
{
    constexpr int productsPerFamily = 100;

    // Measures this thread's processor time from start() until the checks end. That covers
    // building every family page, showing the last page and a resize.
    const auto windowWork = [this] (int families)
    {
        EXPECT_TRUE (server().setCatalogue (halvane::test::manyFamiliesDescription (families, productsPerFamily)));
        acceptAgreementBefore();

        const auto before = halvane::test::processorSecondsOfThisThread();
        start (credentials);
        EXPECT_TRUE (pumpMessagesUntil ([this, families]
                                        { return Access::pages (*main).size() == families; },
                                        300000));

        // Shows the last family's page and resizes, so the layout work of a switch and a resize is
        // counted as well.
        main->selectPage (families - 1);
        EXPECT_TRUE (Access::pages (*main)[families - 1]->isVisible());
        main->setSize (1600, 1200);

        auto& manager = main->getProductManager();
        EXPECT_TRUE (pumpMessagesUntil ([&manager]
                                        { return manager.getPendingChecks() == 0 && manager.arePoolsIdle(); },
                                        300000));
        pumpMessagesFor (100);
        const auto spent = halvane::test::processorSecondsOfThisThread() - before;

        // The component is destroyed inside the measurement call, so the second call starts from
        // scratch.
        main.reset();
        return spent;
    };

    const auto few = windowWork (5);
    const auto many = windowWork (50);
    std::cout << "processor time of the message thread: 5 families " << few << " s, 50 families " << many << " s" << std::endl;

    // The bound is 30 times for ten times the families. With 0.4 s at 5 families, for example, 50
    // families must stay under 12 s.
    EXPECT_LT (many, 30.0 * few);
}

// "Install All" queues a whole family in one call: the window takes the queue's changes in once,
// as the loop turns, and the batch's figures are kept, not walked. Counted in the message
// thread's own processor time: ten times the products cost at most about ten times the work
// (the queue page's cards are made once each), where a queue page listed again, or a batch
// walked, at each product queued would cost a hundred times; a progress update costs the same
// however many products the batch holds. Nothing downloads: the download pool is held.
TEST_F (PageRoutingNet, ABatchQueuedInOneCallCostsTheWindowInProportion)
{
    using PoolHolder = ProductManagerTestAccess::PoolHolder;

    // Sent round-robin over the listed expansions, so both batch sizes get the same number of
    // updates.
    constexpr int progressUpdates = 20000;

    struct Work
    {
        double queueing = 0.0, progress = 0.0;
    };

    const auto windowWork = [this] (int expansions)
    {
        EXPECT_TRUE (server().setCatalogue (halvane::test::manyProductsDescription (expansions, true)));
        acceptAgreementBefore();
        start (credentials);

        auto& manager = main->getProductManager();
        EXPECT_TRUE (pumpMessagesUntil ([this, &manager]
                                        { return Access::pages (*main).size() == 1 && manager.getPendingChecks() == 0 && manager.arePoolsIdle(); },
                                        300000));

        main->setSize (1600, 1200);
        main->selectPage (0);
        pumpMessagesFor (100);

        GUI_ExpHeader* header = nullptr;
        // Visits every component below the page depth first and keeps the last GUI_ExpHeader it
        // meets, or none.
        std::function<void (juce::Component&)> find = [&] (juce::Component& component)
        {
            if (auto* found = dynamic_cast<GUI_ExpHeader*> (&component))
                header = found;

            for (auto* child : component.getChildren())
                find (*child);
        };

        find (*Access::pages (*main)[0]);
        Work work;

        // Without a header listing every expansion, nothing below can be measured, so the run ends
        // with zero work and a failure.
        if (header == nullptr || header->listedIds.size() != expansions)
        {
            ADD_FAILURE() << "the family page lists no " << expansions << " expansions";
            main.reset();
            return work;
        }

        // Added without the pool deleting it, so the holder stays on this stack. It keeps the
        // download pool busy until release is set, which means nothing downloads.
        PoolHolder holder;
        ProductManagerTestAccess::downloadPool (manager).addJob (&holder, false);

        // The expansions and the main product they require, under the queue's header.
        auto* queuePage = Access::queuePage (*main);
        const auto before = halvane::test::processorSecondsOfThisThread();
        // Chooses "Install All" as the header's menu would. The queue page then shows the
        // expansions, their main product and one item more.
        header->bulkMenuItemChosen (GUI_ExpHeader::installAllItem);
        EXPECT_TRUE (pumpMessagesUntil ([queuePage, expansions]
                                        { return queuePage->getNumItems() == expansions + 2; },
                                        300000));
        work.queueing = halvane::test::processorSecondsOfThisThread() - before;
        // The expansions plus the main product they require are queued.
        EXPECT_EQ (manager.getQueueSize(), expansions + 1);

        const auto ids = header->listedIds;
        const auto beforeProgress = halvane::test::processorSecondsOfThisThread();

        for (int i = 0; i < progressUpdates; ++i)
            manager.sendProgressUpdate (ids[i % ids.size()]);

        work.progress = halvane::test::processorSecondsOfThisThread() - beforeProgress;

        // Cancels the batch, then lets the holder go and waits for the pools to be idle before
        // taking the holder out, so the pool no longer refers to it when it goes out of scope.
        manager.cancelAllDownloads (false);
        holder.release = true;
        EXPECT_TRUE (pumpMessagesUntil ([&manager]
                                        { return manager.arePoolsIdle(); },
                                        60000));
        ProductManagerTestAccess::downloadPool (manager).removeJob (&holder, true, -1);
        main.reset();
        return work;
    };

    const auto few = windowWork (200);
    const auto many = windowWork (2000);
    std::cout << "processor time of the message thread: 200 products queued " << few.queueing << " s, 2000 " << many.queueing
              << " s; " << progressUpdates << " progress updates over 200 " << few.progress << " s, over 2000 " << many.progress << " s" << std::endl;

    // Queueing ten times the products may cost up to 30 times, while progress updates may cost up
    // to 5 times over a batch ten times larger.
    EXPECT_LT (many.queueing, 30.0 * few.queueing);
    // A walk over the batch at each update would cost ten times as much.
    EXPECT_LT (many.progress, 5.0 * few.progress);
}

TEST_F (PageRoutingNet, UnattendedQuestionsThatNeedAPersonEndTheRun)
{
    // The maker's folder under the public documents. The first case replaces it with a file so it
    // cannot be written to.
    const auto documents = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan");
    const juce::String absentLibrary = "/media/halvane-no-such-drive/Mirava library";
    ASSERT_FALSE (juce::File (absentLibrary).exists()) << "left by an earlier run: the drive must be missing";

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        juce::String logLine;
    };

    const Case cases[] = {
        { "no write access to the maker's documents folder",
          [&]
          {
        documents.deleteRecursively();
        documents.getParentDirectory().createDirectory();
        documents.replaceWithText ("a file where the folder belongs");
         },
          "No write access to public documents folder: " + documents.getFullPathName() },
        { "a content drive that is not there",
          [&]
          {
        // The cases run in order: this one removes the file the first case left and builds the
        // family settings inside a real folder again.
        documents.deleteFile();
        const auto familySettings = documents.getChildFile ("mirava/settings.json");
        familySettings.getParentDirectory().createDirectory();
        familySettings.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (absentLibrary) + "}");

        // The other family keeps a folder of its own, so that only Mirava's drive is missing
        // whatever default the machine's drives would give it.
        const auto otherLibrary = documents.getSiblingFile ("Brennet library");
        otherLibrary.createDirectory();
        const auto otherSettings = documents.getChildFile ("brennet/settings.json");
        otherSettings.getParentDirectory().createDirectory();
        otherSettings.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (otherLibrary.getFullPathName()) + "}");
         },
          "Unattended install: content drive not available for Mirava (" + absentLibrary + ")" },
               };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        exitCodes.clear();
        c.arrange();
        auto arguments = credentials;
        arguments.add ("--install_all");
        // Unattended, so a question that would need a person must end the run with
        // exitInstallFailed and log why.
        start (arguments);

        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return ! exitCodes.isEmpty(); },
                                        10000));
        EXPECT_EQ (exitCodes, juce::Array<int> ({ MainComponent::exitInstallFailed }));
        EXPECT_TRUE (logged (c.logLine, Sorvan::LogLevel::error));

        // Ended, the run queues nothing more while its quit is on the way, though the checks
        // that a batch would wait for end: no content is fetched, nothing is written anywhere.
        auto& manager = main->getProductManager();
        // After the quit, the checks are allowed to finish. Then nothing may be shown, queued or
        // fetched, and no second exit code may follow.
        pumpMessagesUntil ([&manager]
                           { return manager.getPendingChecks() == 0 && manager.arePoolsIdle(); });
        pumpMessagesFor (500);
        EXPECT_EQ (main->getShownDialog(), 0); // nothing waits for an answer
        EXPECT_EQ (manager.getQueueSize(), 0);
        EXPECT_EQ (contentRequests(), 0);
        EXPECT_EQ (exitCodes, juce::Array<int> ({ MainComponent::exitInstallFailed }));
        main.reset();
    }

    // The missing drive's path must not have been created by any of the cases.
    EXPECT_FALSE (juce::File (absentLibrary).exists()) << "made on a drive that is not there";
    documents.deleteRecursively();
}

/** The main component in a window of its own, with the keyboard. */
class StartupKeysGui : public MainComponentFixture
{
};

TEST_F (StartupKeysGui, ReturnHeldThroughTheSignInAnswersNotTheContentDriveQuestionThatFollows)
{
    // Mirava's library is stored on a drive that does not exist, so the question comes up right
    // after the catalogue.
    const auto familySettings = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/mirava/settings.json");
    const juce::String absent = "/media/halvane-no-such-drive/Mirava library";
    familySettings.getParentDirectory().createDirectory();
    ASSERT_TRUE (familySettings.replaceWithText ("{\"library_folder\": \"" + absent + "\"}"));
    const auto storedFolder = [&]
    { return juce::JSON::parse (familySettings)["library_folder"].toString(); };

    acceptAgreementBefore();
    start();
    modaltest::ReturnKey returnKey;
    // Both gates take their key state from the test's ReturnKey, so the presses and releases it
    // makes are what the dialog and the form see.
    Access::dialog (*main).keyGate.setSources (returnKey.sources());
    Access::loginForm (*main).keyGate.setSources (returnKey.sources());
    // Puts the component in a window of its own, brought to the front, so it can hold the keyboard
    // focus.
    main->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    main->setVisible (true);
    main->toFront (true);

    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return loginFormShown(); },
                                    10000));
    auto& form = Access::loginForm (*main);
    form.emailField.editor.setText ("ada@example.com", false);
    form.passwordField.editor.setText ("correct horse+battery", false);
    // With the focus in the password field, Return submits the filled form.
    form.passwordField.editor.grabKeyboardFocus();

    // Return goes down on the form and stays down, repeating, through the sign-in and the
    // catalogue to the question that follows, and on past its moment on screen.
    const auto repeat = [&]
    {
        returnKey.press (*main);
        returnKey.wait (40);
    };

    // Waits the gate's settle time before the first press, so that the press may submit the form.
    returnKey.wait (Sorvan::ModalKeyGate::settleMs);
    repeat();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    {
        repeat();
        return main->getShownDialog() != 0 && dialog().title == "Setup"; },
                                    10000));

    // Fifty more repeats with 2 ms of pumping each, well past the question's first moment.
    for (int i = 0; i < 50; ++i)
    {
        repeat();
        pumpMessagesFor (2);
    }

    // Held throughout, Return sent one sign-in and left the question unanswered, with the stored
    // folder unchanged.
    EXPECT_EQ (countRequests ("/login/halvane/"), 1);
    EXPECT_EQ (dialog().title, "Setup");
    EXPECT_NE (main->getShownDialog(), 0);
    EXPECT_EQ (storedFolder(), absent);
    EXPECT_TRUE (exitCodes.isEmpty());

    // Released and pressed afresh, Return answers it once: "Reset".
    returnKey.release (*main);
    returnKey.press (*main);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return storedFolder() != absent; }));
    EXPECT_TRUE (storedFolder().endsWith ("Mirava library")) << storedFolder();
    EXPECT_TRUE (exitCodes.isEmpty());

    main->removeFromDesktop();
    // Removes the "Sorvan" folder under public documents that this test wrote into.
    familySettings.getParentDirectory().getParentDirectory().deleteRecursively();
}

TEST_F (PageRoutingNet, AMissingContentDriveIsResetToTheDefaultOrEndsTheRun)
{
    const auto familySettings = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/mirava/settings.json");
    const juce::String absent = "/media/halvane-no-such-drive/Mirava library";

    // Answer 1, "reset", runs first and changes the stored folder, so each run writes the missing
    // drive's path again before it starts.
    for (const int answer : { 1, 0 })
    {
        SCOPED_TRACE (answer);
        exitCodes.clear();
        familySettings.getParentDirectory().createDirectory();
        ASSERT_TRUE (familySettings.replaceWithText ("{\"library_folder\": \"" + absent + "\"}"));
        acceptAgreementBefore();
        start (credentials);

        ASSERT_TRUE (waitForDialog ("Setup"));
        EXPECT_EQ (dialog().message, "Content drive not available. Please reconnect external drive and restart or reset to default location?");
        // Answer 1 resets the library to a folder ending in "Mirava library" and the run goes on.
        // Answer 0 quits with code 0 and leaves the stored path as it was.
        press (answer);

        // The answer's work (stopping what runs, making the default folder) may take a while in
        // the sanitizer build: what it leaves is waited for, not a fixed time.
        if (answer == 1)
            pumpMessagesUntil ([&]
                               { return juce::JSON::parse (familySettings)["library_folder"].toString() != absent; });
        else
            pumpMessagesUntil ([&]
                               { return ! exitCodes.isEmpty(); });

        pumpMessagesFor (300);

        const auto stored = juce::JSON::parse (familySettings)["library_folder"].toString();

        if (answer == 1)
        {
            EXPECT_TRUE (exitCodes.isEmpty());
            EXPECT_NE (stored, absent);
            EXPECT_TRUE (stored.endsWith ("Mirava library")) << stored;
        }
        else
        {
            EXPECT_EQ (exitCodes, juce::Array<int> ({ 0 }));
            EXPECT_EQ (stored, absent);
        }

        main.reset();
    }

    familySettings.getParentDirectory().getParentDirectory().deleteRecursively();
}

//==============================================================================
namespace
{
/** The first component of the type below the top one, depth first. */
template <typename Type>
Type* findBelow (juce::Component& top)
{
    // Each child is checked before its own children and before its later siblings, so the first
    // match in depth-first order wins. The result is null when none matches.
    for (auto* child : top.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            return found;

        if (auto* found = findBelow<Type> (*child))
            return found;
    }

    return nullptr;
}

/** Where the screen shows, over an area of the modal's parent, anything but what the modal's
    layer draws there: the first few points and how many differ; "" when the layer alone shows. */
juce::String differencesFromLayer (Sorvan::Modal& modal, juce::Rectangle<int> area)
{
    // The layer is rendered with its children and compared with a capture of the same area in
    // screen coordinates. Sizes that differ, or a failed capture, are reported in place of any
    // point comparison.
    auto* parent = modal.parent;

    if (parent == nullptr)
        return "the modal is not shown";

    const auto drawn = modal.layer.createComponentSnapshot (area, true, 1.0f);
    const auto shown = halvane::test::captureScreenArea (parent->localAreaToGlobal (area));

    if (! shown.isValid() || shown.getBounds() != drawn.getBounds())
        return "no picture of " + area.toString() + " on the screen";

    juce::String text;
    int count = 0;

    // Every second pixel in both directions is compared, a quarter of the area. A 200 × 100 area,
    // for example, gives 100 × 50, or 5000 points.
    for (int y = 0; y < drawn.getHeight(); y += 2)
    {
        for (int x = 0; x < drawn.getWidth(); x += 2)
        {
            const auto expected = drawn.getPixelAt (x, y), seen = shown.getPixelAt (x, y);

            // Alpha is set to full on both sides before the comparison, since the snapshot may
            // hold partly transparent pixels where the screen shows opaque ones.
            if (halvane::test::coloursNear (seen.withAlpha (1.0f), expected.withAlpha (1.0f)))
                continue;

            if (++count <= 5)
                text << (area.getPosition() + juce::Point<int> (x, y)).toString() << ": " << seen.toDisplayString (false) << " instead of "
                     << expected.toDisplayString (false) << "\n";
        }
    }

    // Lists the first five points that differ and then how many differ in all. An empty result
    // means the layer alone is visible.
    return count == 0 ? juce::String() : text + juce::String (count) + " points differ";
}
} // namespace

class StartNoticesGui : public MainComponentFixture
{
};

// What a start tells or asks comes while the catalogue builds the pages, or before: the pages
// (their headers, search box and cards) and the avatar go under it, when first built and when
// built again, and the screen shows the whole dialog with its backdrop until it is answered.
TEST_F (StartNoticesGui, AreDrawnOverThePagesBuiltWhileTheyAreShown)
{
    // Each case leaves something for the start to tell or ask about. The library move left behind
    // its journal, or the stored library is on a drive that is not there.
    const auto familySettings = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/mirava/settings.json");
    const auto library = folder.getChildFile ("Mirava library"), newFolder = folder.getChildFile ("New library");
    const auto storeLibrary = [&] (const juce::String& path)
    {
        familySettings.getParentDirectory().createDirectory();
        return familySettings.replaceWithText ("{\"library_folder\": " + juce::JSON::toString (path) + "}");
    };

    const struct
    {
        const char* what;
        std::function<void()> prepare;
        std::function<bool (const Sorvan::ModalDialog&)> isTheNotice;
    } cases[] = {
        { "a library move that waits for its new folder", [&]
          {
              // A file in the library gives the move something to carry.
              const auto preset = library.getChildFile ("Presets/Init.fxp");
              ASSERT_TRUE (preset.create() && preset.replaceWithText ("preset"));
              ASSERT_TRUE (storeLibrary (library.getFullPathName()));
              const auto journal = ProductManager::getLibraryMoveJournal ("Mirava");
              {
                  // Cut short after its first entry, as by a kill; then its new folder goes away.
                  Sorvan::FolderMove move (library, newFolder, journal);
                  EXPECT_FALSE (move.moveAll ([] (juce::int64)
                                              { return true; }));
              }
              // The journal must remain on disk for the next start to find.
              ASSERT_TRUE (journal.existsAsFile());
              // Moving the new folder elsewhere leaves the journal pointing at a folder that is
              // gone.
              ASSERT_TRUE (newFolder.moveFileTo (folder.getChildFile ("elsewhere"))); },
          [&] (const Sorvan::ModalDialog& shown)
          { return shown.title == "Error" && shown.message.startsWith ("The library move from " + library.getFullPathName() + " to " + newFolder.getFullPathName() + " did not finish"); } },
        { "a library drive that is not there", [&]
          { ASSERT_TRUE (storeLibrary ("/media/halvane-no-such-drive/Mirava library")); },
          [] (const Sorvan::ModalDialog& shown)
          { return shown.title == "Setup" && shown.message.startsWith ("Content drive not available"); } },
    };

    const auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NO_FATAL_FAILURE (c.prepare());
        acceptAgreementBefore();
        start (credentials);
        // The window is placed on the primary display, no larger than its user area in either
        // direction.
        main->setBounds (userArea.getX(), userArea.getY(), juce::jmin (1113, userArea.getWidth()), juce::jmin (1113, userArea.getHeight()));
        main->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        main->setVisible (true);

        const auto& pages = Access::pages (*main);
        // True once both family pages exist and the first page is showing with its plugin header
        // built.
        const auto pageWithHeaderShown = [&]
        { return pages.size() == 2 && pages[0]->isShowing() && findBelow<GUI_PluginHeader> (*pages[0]) != nullptr; };

        // As the start builds the pages, then as a new catalogue load builds them again.
        for (const auto* when : { "built", "built again" })
        {
            SCOPED_TRACE (when);
            // On the first pass there is no page yet and no catalogue load is requested. On the
            // second, "load_data" is sent, and the wait needs the old page deleted, which proves
            // the pages were built again.
            juce::Component::SafePointer<juce::Component> before (pages[0]);

            if (before != nullptr)
                main->actionListenerCallback ("load_data");

            ASSERT_TRUE (pumpMessagesUntil ([&]
                                            { return main->getShownDialog() != 0 && c.isTheNotice (dialog()) && before == nullptr && pageWithHeaderShown(); },
                                            20000))
                << dialog().title << ": " << dialog().message << "\n"
                << (pageWithHeaderShown() ? "" : "no page with its header shown");

            // The page, with its header, and the avatar over it.
            auto* header = findBelow<GUI_PluginHeader> (*pages[0]);
            // The page with the avatar over it. The header must lie within this area so that it is
            // part of what gets compared.
            const auto pageArea = pages[0]->getBounds().getUnion (Access::avatar (*main)->getBounds());
            ASSERT_TRUE (pageArea.contains (main->getLocalArea (header, header->getLocalBounds())));

            juce::String differences;
            // Waits up to 10 s until the screen shows only the dialog's layer over that area.
            // Anything drawn over the dialog, or missing from it, keeps the difference text
            // non-empty.
            EXPECT_TRUE (pumpMessagesUntil ([&]
                                            { return (differences = differencesFromLayer (dialog(), pageArea)).isEmpty(); },
                                            10000))
                << differences;
        }

        // Each case takes its window off the screen and removes its settings, so the next case
        // starts from nothing.
        main->removeFromDesktop();
        main.reset();
        familySettings.getParentDirectory().getParentDirectory().deleteRecursively();
    }
}

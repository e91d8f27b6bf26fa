#pragma once

#include "CommandLine.h"
#include "Controller.h"
#include "pages/GUI_ContentArea.h"
#include "pieces/GUI_Avatar.h"
#include "pieces/GUI_Background.h"
#include "pieces/GUI_LoadingScreen.h"
#include "pieces/ProgressFormatter.h"
#include "settings/GUI_SettingsFrame.h"
#include "sidebar/GUI_Sidebar.h"

#include <AutoUpdater.h>
#include <CrashReporter.h>
#include <CurlManager.h>
#include <FocusHighlighter.h>
#include <JsonFile.h>
#include <LambdaTimer.h>
#include <MarkdownViewerComponent.h>
#include <Metadata.h>
#include <ModalDialog.h>
#include <ModalLogin.h>
#include <ProductManager.h>
#include <ServerBaseUrl.h>
#include <ServerLogin.h>
#include <platform/BrowserLauncher.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

/** The content of the main window and the hub of one run: it owns every service of the run and
    every page, listens to the product manager, receives all action messages, runs the start-up
    chain (write access, update offer, licence agreement, sign-in) and shows every question, error
    and wait box of the shell through showDialog.

    Everything here runs on the message thread. The action routing lives in
    MainComponentActions.cpp, the start-up chain in MainComponentStartup.cpp and the dialogs in
    MainComponentDialogs.cpp.
*/
class MainComponent : public juce::Component,
                      public juce::ActionBroadcaster,
                      public juce::ActionListener,
                      public juce::AsyncUpdater,
                      public ProductManager::Listener
{
public:
    using Placeholders = std::unordered_map<juce::String, juce::String>;

    /** What one run takes from its surroundings; the defaults are the application's, tests put
        their own in. */
    struct Setup
    {
        juce::String serverUrl = Sorvan::serverBaseUrl;
        juce::String accountUrl = Sorvan::accountBaseUrl;
        /** The command line without the program path. */
        juce::StringArray arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
        /** HALVANE_PASSWORD, which stands in for "--password" when the command line has none. */
        juce::String environmentPassword = CommandLine::takePasswordFromEnvironment();
        /** Ends the run with the exit code; by default the application's quit. */
        std::function<void (int exitCode)> quit = &quitApplication;
        /** False leaves the process's fatal signals alone (tests under a sanitizer). */
        bool installCrashHandlers = true;
        /** Opens a web address in the desktop's browser; false when it could not. */
        std::function<bool (const juce::String& url)> openUrl = &Sorvan::platform::openInBrowser;
    };

    /** How an unattended run ends when it does not end with 0: 1 when it cannot begin its work
        (no sign-in without a person, a command line that lost a value, another run at work), 2
        when the work did not end well, 128 + the signal's number when a signal ended it. */
    static constexpr int exitSignInFailed = 1;
    static constexpr int exitCannotStart = 1;
    static constexpr int exitInstallFailed = 2;

    /** The application's run. */
    explicit MainComponent (Sorvan::JsonFile& settings);

    MainComponent (Sorvan::JsonFile& settings, Setup setup);
    ~MainComponent() override;

    /** True when the product manager's download queue holds entries. */
    bool getQueueSize();

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    // Product manager.
    void productsChanged() override;
    void catalogueApplied() override;
    void errorReported (const juce::String& message) override;
    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float value) override;

    void actionListenerCallback (const juce::String& message) override;
    void handleAsyncUpdate() override;

    //==============================================================================
    // Dialogs.
    /** What a flow adds to or changes for its dialog, kept to that dialog alone. onShown runs
        when the dialog appears, after the dialog it replaces has gone. onGone runs once when it
        goes, however it goes: answered (before the callback), replaced by a later dialog, closed,
        skipped (before the callback), dropped before it was shown, or not shown for want of a
        main component. Either may be empty. */
    struct DialogChanges
    {
        std::function<void()> onShown;
        std::function<void()> onGone;
    };

    /** Shows title, text and the buttons ("|" between the labels; "" for a wait box without
        buttons) in the one shared dialog on a later turn of the message loop; each "{key}" of the
        text is replaced from the placeholders first. With skip nothing is shown and the callback
        gets the last button's index. The callback gets the pressed button's index, once, and
        only for a click on this dialog while it is shown. A dialog shown while another is open
        replaces it; the replaced callback is never called, but the replaced dialog's changes are
        undone. The start-up's questions (the update offer, its wait box and error, the licence
        agreement) are the exception: while one is unanswered it is shown again once no other
        dialog is shown or on its way.

        Returns the call's generation: closeDialog with it closes this dialog, whether it is shown
        or still on its way, and never one shown later. */
    int showDialog (const juce::String& title,
                    const juce::String& text,
                    const juce::String& buttons,
                    std::function<void (int)> callback = nullptr,
                    bool skip = false,
                    const Placeholders& placeholders = {},
                    DialogChanges changes = {});

    /** Closes the dialog of a showDialog call: a shown one is dismissed (its callback is not
        called), one still on its way is dropped; either way its changes are undone. Anything
        else stays. */
    void closeDialog (int generation);

    /** The generation of the dialog shown now; 0 when none is. */
    int getShownDialog() const noexcept { return shownDialog; }

    /** showDialog of the first MainComponent at or above from; nothing when there is none. */
    static void showDialogFrom (juce::Component* from,
                                const juce::String& title,
                                const juce::String& text,
                                const juce::String& buttons,
                                std::function<void (int)> callback = nullptr,
                                bool skip = false,
                                const Placeholders& placeholders = {},
                                DialogChanges changes = {});

    /** showDialogFrom, answered with the last button without asking when the settings key is
        given and its bool value (default true) is false. */
    static void showConfirmationFrom (juce::Component* from,
                                      const juce::String& title,
                                      const juce::String& text,
                                      const juce::String& buttons,
                                      std::function<void (int)> callback,
                                      const char* settingsKey,
                                      const Placeholders& placeholders = {},
                                      DialogChanges changes = {});

    /** An "Error" with "OK" and no callback, through showDialogFrom. */
    static void showErrorFrom (juce::Component* from, const juce::String& text);

    /** The text with every "{key}" replaced by its value, case-sensitive. */
    static juce::String replacePlaceholders (juce::String text, const Placeholders& placeholders);

    /** The maker's folder in the documents folder can be written; otherwise the error dialog
        whose only button ends the run. */
    bool checkWriteAccess();

    /** The question before quitting while downloads are queued. */
    void askUserToQuit();

    //==============================================================================
    // Start-up chain.
    void checkForUpdates();
    void installUpdates (juce::String version);
    void checkEulaVersion();
    void storeEulaVersion();
    void showEulaDialog();
    /** The agreement's text, spacer and accept box in the shared dialog, sized to the window. */
    void addEulaComponents();
    void showEulaError();
    void loginUser();

    /** The stored fingerprint is the embedded agreement's. */
    bool isEulaAccepted() const;

    /** "os=win&os-version=" + the system's version + "&arch=" + "arm" or "x64". */
    static juce::String buildOsQuery();

    /** The fingerprint of the embedded agreement text (its 32-bit text hash). */
    static int getEulaFingerprint();

    /** The embedded agreement text. */
    static juce::String getEulaText();

    //==============================================================================
    /** Reads the command line: "--username", "--password" and "--install_all". */
    void parseCommandLine();

    /** Shows page index: family pages from 0, -1 the queue, -2 the settings. Leaving the
        settings page is refused while a family's library folder is missing or unwritable.
        Returns the index of the page shown afterwards: index, or -2 when the settings stay. */
    int selectPage (int index);

    /** The start-up checks of the content drives and folders, after each catalogue. */
    void checkPaths();

    //==============================================================================
    // Avatar menu.
    /** "Check for updates", "Show user manual", "Show version history", "Show log window",
        "Show Licensing Information", "Log out". */
    juce::PopupMenu buildAvatarMenu();
    void showAvatarMenu();

    /** Shows the log window when it is not on screen, else hides it. */
    void toggleLogWindow();
    void showUserManual();
    void showVersionHistory();
    void showLicensingInformation();

    /** The maker's web site's manual of this major version. */
    static juce::String getUserManualUrl();

    /** The licences of the libraries the program carries, one Markdown text made at build time. */
    static juce::String getLicenceText();

    /** The text part of a "permission_error:" + folder + ":" + text message. */
    static juce::String getPermissionErrorText (const juce::String& message);

    //==============================================================================
    // Unattended install.
    /** Queues every product that is not main and not up to date, then waits for the work to end
        and quits: 0 when every product the run queued (requirements and expansions included)
        ended installed and no installer reported failure, exitInstallFailed otherwise. */
    void startBatchInstall();

    /** Ends the run at once for a termination signal: downloads cancelled, no question asked.
        An unattended run ends with a non-zero exit code. */
    void quitForSignal (int signalNumber);

    ProductManager& getProductManager() noexcept { return productManager; }
    bool isUnattended() const noexcept { return installAll; }

    /** The application's quit with the exit code. */
    static void quitApplication (int exitCode);

private:
    friend struct MainComponentTestAccess;

    void showLoginForm();
    void submitLoginForm();
    void loadData();
    /** Ends all that was read or started for the account signed in: the registry is emptied, the
        work stopped (a catalogue still being read is never applied), the requests for details
        and pictures stopped (their replies never reach the next account's pages) and the details
        forgotten. */
    void endAccountWork();
    /** The one way out of an account: its work ends, then the login signs out and the "Logout"
        dialog follows. */
    void signOut();
    void showWaitBox (int& generation, const juce::String& title, const juce::String& text, DialogChanges changes = {});
    void showProgressBox (int& generation, const juce::String& title, const juce::String& text);
    void addProgressBar();
    void removeProgressBar();
    void forgetShownDialog();
    /** The start-up's question shown now, to be asked again until it is answered (askAgain
        shows it); nullptr once it is answered or the start-up has none. */
    void askAtStartup (std::function<void()> askAgain);
    /** Asks the start-up's question again when it is not yet answered and no dialog is shown or
        on its way. */
    void askStartupQuestionAgain();
    /** The offer of the newer version, which the person cannot decline. */
    void offerUpdate (const juce::String& version);
    /** The error after the new version's installer failed to download; its answer goes on with
        the agreement. */
    void reportUpdateFailure();
    /** The agreement flow's next dialog after its short pause. */
    void showEulaStepAfterDelay (void (MainComponent::*step)());
    static MainComponent* findMainComponent (juce::Component* from);
    void applySettingsToProductManager();

    /** A sign-in from the command line failed: logged; the form follows, or an unattended run
        ends. */
    void signInFailed (const juce::String& reason);
    /** No stored session can sign this run in: the form follows, or an unattended run ends with
        the reason. */
    void storedSessionFailed (const juce::String& reason);
    /** The account login's error text, else the fallback. */
    juce::String getSignInError (const juce::String& fallback) const;

    void waitForChecksThenStartBatch();
    void checkBatchFinished();
    void endUnattendedRun (const juce::String& error);

    const Setup setup;
    std::shared_ptr<Sorvan::CurlManager> curlManager = Sorvan::CurlManager::getInstance();
    Sorvan::FocusHighlighter focusHighlighter;
    Sorvan::AutoUpdater autoUpdater { setup.serverUrl };
    Sorvan::JsonFile& settings;
    Sorvan::CrashReporter crashReporter { setup.installCrashHandlers };
    GUI_Background background;
    Sorvan::ModalLogin loginForm { 1013 };
    Sorvan::ServerLogin serverLogin;
    Sorvan::ModalDialog mainDialog;
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    bool eulaDialogPending = false;
    // The start-up's question (the update offer, its wait box or error, the agreement) that is
    // not yet answered, which asks it again; a step of the agreement's flow (its error or the
    // agreement again) waiting for its pause to end; the start-up has come to the sign-in.
    std::function<void()> startupQuestion;
    bool startupStepPending = false;
    bool signInReached = false;
    juce::String username;
    juce::String password;
    bool installAll = false;
    // The command line ended an unattended run before the start-up chain began.
    bool startupStopped = false;
    bool batchInstallStarted = false;
    // The unattended run has ended with a failure: nothing more is queued in it while the quit
    // is on its way (a catalogue applied after a check ended it starts no batch).
    bool unattendedRunEnded = false;
    gin::LambdaTimer batchTimer;
    Sorvan::MarkdownViewerComponent markdownViewer;
    juce::ToggleButton eulaAcceptToggle;
    ProductManager productManager { serverLogin, settings };
    ProgressFormatter progressFormatter { productManager };
    Metadata metadata { productManager, serverLogin };
    Controller controller;
    GUI_Avatar avatar;
    GUI_Sidebar sidebar;
    juce::OwnedArray<GUI_ContentArea> contentAreas;
    std::unique_ptr<GUI_ContentArea> queueArea;
    GUI_SettingsFrame settingsFrame;
    GUI_LoadingScreen loadingScreen;

    // The shared dialog's calls: every showDialog call has a generation; those posted and not yet
    // run, and the one shown now (0: none), each with what undoes its flow's changes.
    int lastDialog = 0;
    std::map<int, std::function<void()>> postedDialogs;
    int shownDialog = 0;
    std::function<void()> shownDialogGone;

    // The wait boxes that messages close, by the generation of their showDialog call.
    int installBox = 0;
    int firstRunBox = 0;
    int setupBox = 0;
    int moveBox = 0;

    // The unattended install: a catalogue was applied since the last "load_data"; the products
    // judged at its end (the batch's own and every one the run queued for download); idle ticks
    // in a row; which catalogue's preparation may start it.
    bool catalogueAppliedSinceLoad = false;
    std::set<int> batchProducts;
    int batchIdleTicks = 0;
    int batchPreparation = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

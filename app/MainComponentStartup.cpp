#include "MainComponent.h"

#include "AppConstants.h"
#include "CommandLine.h"
#include "MainSettings.h"
#include "SettingsKeys.h"
#include "VersionHistory.h"
#include "look/Palette.h"

#include <Logging.h>
#include <ResourceTable.h>
#include <Utilities.h>

namespace
{
bool succeeded (const Sorvan::DownloadManager::DownloadResult& result, const Sorvan::ServerLogin& login)
{
    return result.succeeded && login.getErrorMessage().empty();
}
} // namespace

void MainComponent::parseCommandLine()
{
    const auto commandLine = CommandLine::parse (setup.arguments, setup.environmentPassword);
    username = commandLine.username;
    password = commandLine.password;
    installAll = commandLine.installAll;

    // The log writes every line to standard error as well.
    for (const auto& problem : commandLine.problems)
        Sorvan::Logging::logMessage ("Command line: " + problem, Sorvan::LogLevel::error);

    if (installAll)
    {
        Sorvan::Logging::logMessage ("Unattended install: installing and updating everything this account owns", Sorvan::LogLevel::info);
        productManager.unattended = true;

        // Nobody is there to notice what the command line lost: the run does not guess.
        if (! commandLine.problems.isEmpty())
        {
            startupStopped = true;
            setup.quit (exitCannotStart);
        }
    }
}

juce::String MainComponent::buildOsQuery()
{
    return juce::String ("os=") + Sorvan::AppInfo::osWord + "&os-version=" + getOsVersionText() + "&arch=" + (isArm64Machine() ? "arm" : "x64");
}

juce::String MainComponent::getEulaText()
{
    int size = 0;
    const auto* data = ResourceTable::find ("eula_md", size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

int MainComponent::getEulaFingerprint()
{
    static const int fingerprint = getEulaText().hashCode();
    return fingerprint;
}

void MainComponent::checkForUpdates()
{
    Sorvan::Logging::logMessage ("Checking for updates of Sorvan Halvane", Sorvan::LogLevel::info);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    autoUpdater.checkForUpdatesAsync ([safeThis] (juce::String version)
                                      {
        if (safeThis == nullptr)
            return;

        if (version.isEmpty())
        {
            safeThis->checkEulaVersion();
        }
        else if (safeThis->installAll)
        {
            Sorvan::Logging::logMessage ("Unattended install: skipping the update to version " + version, Sorvan::LogLevel::info);
            safeThis->checkEulaVersion();
        }
        else
        {
            safeThis->offerUpdate (version);
        } });
}

void MainComponent::offerUpdate (const juce::String& version)
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    askAtStartup ([safeThis, version]
                  {
        if (safeThis != nullptr)
            safeThis->offerUpdate (version); });

    showDialog ("Update", "Sorvan Halvane will now update to version " + version, " Continue", [safeThis, version] (int)
                {
        if (safeThis != nullptr)
            safeThis->installUpdates (version); });
}

void MainComponent::installUpdates (juce::String version)
{
    // The wait box stands for the start-up until the download ends, so it comes back as well.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    const auto showWait = [safeThis, version]
    {
        if (safeThis != nullptr)
            safeThis->showDialog ("Update", "Updating to version " + version + "...", {});
    };
    askAtStartup (showWait);
    showWait();

    autoUpdater.updateNowAsync ([safeThis] (bool started)
                                {
        if (safeThis != nullptr && ! started)
            safeThis->reportUpdateFailure(); });
}

void MainComponent::reportUpdateFailure()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    askAtStartup ([safeThis]
                  {
        if (safeThis != nullptr)
            safeThis->reportUpdateFailure(); });

    // The error replaces the wait box; once it is confirmed the start-up goes on with this
    // version.
    showDialog ("Error", "Update has failed to download", "OK", [safeThis] (int)
                {
        if (safeThis == nullptr)
            return;

        safeThis->askAtStartup (nullptr);
        safeThis->checkEulaVersion(); });
}

void MainComponent::checkEulaVersion()
{
    const auto fingerprint = getEulaFingerprint();

    if (installAll && MainSettings::getInt (settings, SettingsKeys::eulaVersion, 0) != fingerprint)
    {
        Sorvan::Logging::logMessage ("Unattended install: accepting the EULA", Sorvan::LogLevel::info);
        storeEulaVersion();
    }

    if (isEulaAccepted())
    {
        loginUser();
        return;
    }

    eulaDialogPending = true;
    triggerAsyncUpdate();
}

void MainComponent::storeEulaVersion()
{
    MainSettings::write (settings, SettingsKeys::eulaVersion, getEulaFingerprint());
}

bool MainComponent::isEulaAccepted() const
{
    return MainSettings::getInt (settings, SettingsKeys::eulaVersion, 0) == getEulaFingerprint();
}

void MainComponent::askAtStartup (std::function<void()> askAgain)
{
    startupQuestion = std::move (askAgain);
}

void MainComponent::askStartupQuestionAgain()
{
    // Another dialog may take the place of the start-up's question, and its answer never comes;
    // the run must not stop there, nor go on without it. It comes back once nothing else is on
    // screen or on its way, and not while its own flow is about to show it.
    if (startupQuestion == nullptr || eulaDialogPending || startupStepPending || shownDialog != 0 || ! postedDialogs.empty())
        return;

    // A copy: asking sets the question anew.
    const auto ask = startupQuestion;
    ask();
}

void MainComponent::handleAsyncUpdate()
{
    if (! eulaDialogPending)
        return;

    eulaDialogPending = false;
    showEulaDialog();
}

void MainComponent::showEulaDialog()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    askAtStartup ([safeThis]
                  {
        if (safeThis != nullptr)
            safeThis->showEulaDialog(); });

    // The text and the box join the shared dialog while the agreement is shown, and leave with it.
    DialogChanges changes;
    changes.onShown = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->addEulaComponents();
    };
    changes.onGone = [safeThis]
    {
        if (safeThis == nullptr)
            return;

        safeThis->mainDialog.clearComponents();
        safeThis->mainDialog.onLayout = nullptr;
    };

    showDialog (
        "EULA",
        {},
        " Decline | Proceed ",
        [safeThis] (int index)
        {
        if (safeThis == nullptr)
            return;

        if (index == 1 && safeThis->eulaAcceptToggle.getToggleState())
        {
            safeThis->askAtStartup (nullptr);
            safeThis->storeEulaVersion();
            safeThis->loginUser();
        }
        else if (index == 1)
        {
            safeThis->showEulaStepAfterDelay (&MainComponent::showEulaError);
        }
        else
        {
            // Declined: the run ends, and nothing asks again or signs in meanwhile.
            safeThis->askAtStartup (nullptr);
            safeThis->setup.quit (0);
        } },
        false,
        {},
        std::move (changes));
}

void MainComponent::addEulaComponents()
{
    markdownViewer.setTitle ("End User License Agreement");
    markdownViewer.setSize (getWidth() - 400, getHeight() - 400);
    markdownViewer.setMarkdown (getEulaText());
    markdownViewer.setStyle (VersionHistory::makeDialogTextStyle (*this, Palette::text));

    eulaAcceptToggle.setToggleState (false, juce::dontSendNotification);
    eulaAcceptToggle.setButtonText ("I accept the terms in the License Agreement");
    eulaAcceptToggle.setSize (getWidth() - 800, 25);

    auto spacer = std::make_unique<juce::Component>();
    spacer->setSize (25, 25);

    mainDialog.clearComponents();
    mainDialog.border = juce::BorderSize<int> (90, 50, 50, 50);
    mainDialog.addComponent (&markdownViewer, true);
    mainDialog.addComponent (spacer.release(), false);
    mainDialog.addComponent (&eulaAcceptToggle, true);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    mainDialog.onLayout = [safeThis]
    {
        if (safeThis == nullptr)
            return;

        safeThis->markdownViewer.setSize (safeThis->getWidth() - 400, safeThis->getHeight() - 400);
        safeThis->eulaAcceptToggle.setSize (safeThis->getWidth() - 800, 25);
    };
}

void MainComponent::showEulaError()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    showDialog ("EULA", "You must accept the EULA to continue", " OK ", [safeThis] (int)
                {
        if (safeThis != nullptr)
            safeThis->showEulaStepAfterDelay (&MainComponent::showEulaDialog); });
}

void MainComponent::showEulaStepAfterDelay (void (MainComponent::*step)())
{
    // Meanwhile no dialog is on screen, and the agreement must not come back before its step.
    startupStepPending = true;

    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::Timer::callAfterDelay (50, [safeThis, step]
                                 {
        if (safeThis == nullptr)
            return;

        safeThis->startupStepPending = false;
        (safeThis.getComponent()->*step)(); });
}

void MainComponent::loginUser()
{
    signInReached = true;
    juce::Component::SafePointer<MainComponent> safeThis (this);

    if (username.isEmpty() || password.isEmpty())
    {
        const auto storedUser = juce::String::fromUTF8 (serverLogin.getUsername().c_str());

        // A name without a password asks for that account: the session stored for another one
        // is not it.
        if (username.isNotEmpty() && ! username.trim().equalsIgnoreCase (storedUser.trim()))
        {
            storedSessionFailed ("no password given for " + username + ", and no session of that account is stored");
            return;
        }

        const auto requestId = serverLogin.loginWithStoredSession ([safeThis] (Sorvan::DownloadManager::DownloadResult result)
                                                                   {
            if (safeThis == nullptr)
                return;

            if (succeeded (result, safeThis->serverLogin))
                safeThis->sendActionMessage ("load_data");
            else
                safeThis->storedSessionFailed (safeThis->getSignInError (result.succeeded ? juce::String ("the stored session was not accepted")
                                                                                          : "unable to connect to " + juce::String (webDomain))); });

        // The password alone names no account to sign in to (it may come from the environment).
        if (requestId == -1)
            storedSessionFailed (password.isNotEmpty() ? "no user name given and no session stored" : "no password given and no session stored");

        return;
    }

    Sorvan::Logging::logMessage ("Signing in as " + username + " from the command line", Sorvan::LogLevel::info);

    serverLogin.loginWithCredentials (username, password, buildOsQuery(), [safeThis] (Sorvan::DownloadManager::DownloadResult result)
                                      {
        if (safeThis == nullptr)
            return;

        if (succeeded (result, safeThis->serverLogin))
            safeThis->sendActionMessage ("load_data");
        else
            safeThis->signInFailed (safeThis->getSignInError ("unable to connect to " + juce::String (webDomain))); });
}

juce::String MainComponent::getSignInError (const juce::String& fallback) const
{
    const auto reason = juce::String::fromUTF8 (serverLogin.getErrorMessage().c_str());
    return reason.isNotEmpty() ? reason : fallback;
}

void MainComponent::signInFailed (const juce::String& reason)
{
    Sorvan::Logging::logMessage ("Sign in failed: " + reason, Sorvan::LogLevel::error);

    if (installAll)
        setup.quit (exitSignInFailed);
    else
        sendActionMessage ("show_login");
}

void MainComponent::storedSessionFailed (const juce::String& reason)
{
    // An interactive run asks the person with the form; nobody would answer it in an
    // unattended one.
    if (installAll)
        signInFailed (reason);
    else
        sendActionMessage ("show_login");
}

void MainComponent::showLoginForm()
{
    // Signing in is offered only once the start-up has come to it ("Login again" may come
    // before, even before the update): the start-up's question already asked comes back instead,
    // one still to come is asked by the start-up.
    if (! signInReached)
    {
        askStartupQuestionAgain();
        return;
    }

    loginForm.setEnabled (true);
    // The account the command line names, else the one that signed in last.
    const auto user = username.isNotEmpty() ? username : juce::String::fromUTF8 (serverLogin.getUsername().c_str());
    loginForm.emailField.editor.setText (user, juce::dontSendNotification);
    loginForm.passwordField.editor.setText ({}, juce::dontSendNotification);
    loginForm.showOver (*this);
}

void MainComponent::submitLoginForm()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    serverLogin.loginWithCredentials (loginForm.emailField.editor.getText(), loginForm.passwordField.editor.getText(), buildOsQuery(), [safeThis] (Sorvan::DownloadManager::DownloadResult result)
                                      {
        if (safeThis == nullptr)
            return;

        if (succeeded (result, safeThis->serverLogin))
        {
            safeThis->sendActionMessage ("hide_login");
            safeThis->sendActionMessage ("load_data");
            return;
        }

        auto message = juce::String::fromUTF8 (safeThis->serverLogin.getErrorMessage().c_str());

        // The hint about TLS 1.2 concerns Windows 7 only, which this build never runs on.
        if (message.isEmpty())
            message = "Unable to connect to " + juce::String (webDomain);

        auto& form = safeThis->loginForm;
        form.passwordField.editor.setText ({}, juce::sendNotification);
        form.setError (message);
        form.setEnabled (true); });
}

#include "MainComponent.h"

#include "AppConstants.h"
#include "VersionHistory.h"
#include "look/Palette.h"

#include <GetLogWindow.h>
#include <Logging.h>

// The licence text, generated at build time (cmake/LicenceText.cmake).
extern const unsigned char licenceText[];
extern const int licenceTextSize;

void MainComponent::actionListenerCallback (const juce::String& message)
{
    if (message == "show_login")
    {
        showLoginForm();
    }
    else if (message == "hide_login")
    {
        loginForm.dismiss();
    }
    else if (message == "logout")
    {
        signOut();
    }
    else if (message == "load_data")
    {
        // The avatar menu can ask before the start-up has come to the sign-in (the update and
        // the agreement first); a stored session would then load the account without them.
        if (signInReached)
            loadData();
    }
    else if (message == "data_loaded")
    {
        // Sent for every catalogue reply, before it is applied; the message arrives after that.
        if (installAll && ! batchInstallStarted && ! catalogueAppliedSinceLoad)
            endUnattendedRun ("Unattended install: the catalogue could not be loaded");
    }
    else if (message.startsWith ("verifycontent:"))
    {
        closeDialog (setupBox);

        // Through the sidebar, so that its entries mark the page shown.
        if (message.contains ("fail:"))
            sidebar.selectItem (-2);
    }
    else if (message.startsWith ("permission_error:"))
    {
        const auto text = getPermissionErrorText (message);

        if (installAll)
            Sorvan::Logging::logMessage (text, Sorvan::LogLevel::error);

        showDialog ("File Permission Error", text, "OK");
    }
    else if (message.startsWith ("install:start:"))
    {
        showWaitBox (installBox, "Install", "Installing " + message.fromFirstOccurrenceOf ("install:start:", false, false));
    }
    else if (message.startsWith ("install:finished"))
    {
        closeDialog (installBox);
    }
    else if (message == "firstrun:start")
    {
        showProgressBox (firstRunBox, "First Run", "Checking existing expansions, please wait a moment.\n\n\n");
    }
    else if (message == "firstrun:end")
    {
        closeDialog (firstRunBox);
        productManager.startFirstRunOrAutoUpdates();
    }
    else if (message.startsWith ("firstrun:status:"))
    {
        progress = message.fromLastOccurrenceOf (":", false, false).getDoubleValue();
    }
    else if (message.startsWith ("flash:queued:"))
    {
        // Every download the run queued is judged at its end, the requirements and expansions
        // that queueing a product brought along included.
        if (installAll)
            batchProducts.insert (message.fromLastOccurrenceOf (":", false, false).getIntValue());
    }
}

juce::String MainComponent::getPermissionErrorText (const juce::String& message)
{
    // The folder before the text may itself hold ":", so the text is found by how it begins.
    const auto rest = message.fromFirstOccurrenceOf ("permission_error:", false, false);
    const auto start = rest.indexOf (":Failed to download *");

    return start >= 0 ? rest.substring (start + 1) : rest.fromFirstOccurrenceOf (":", false, false);
}

void MainComponent::endAccountWork()
{
    // Emptied first: what a stopped job or reading posts on its way out finds no product.
    productManager.clearProducts();
    productManager.stopAll();
    metadata.stopRequests();
    metadata.clear();
    avatar.forgetRefusedPicture();
}

void MainComponent::signOut()
{
    // Nothing read or started for the account that leaves is applied or asked for in its name
    // afterwards: no products drawn, no file lists requested without a session.
    endAccountWork();
    serverLogin.logout();

    const auto quit = setup.quit;
    juce::Component::SafePointer<MainComponent> safeThis (this);
    showDialog ("Logout", "Logout successful.", "Login again | Exit", [safeThis, quit] (int index)
                {
        if (index == 1)
            quit (0);
        else if (safeThis != nullptr)
            safeThis->sendActionMessage ("show_login"); });
}

void MainComponent::loadData()
{
    catalogueAppliedSinceLoad = false;

    endAccountWork();
    productManager.refreshProducts();

    avatar.loadAvatar();
    avatar.setTooltip ("Sorvan account\n#" + juce::String::fromUTF8 (serverLogin.getUsername().c_str()) + "\n#" + juce::SystemStats::getComputerName());
}

void MainComponent::checkPaths()
{
    // As the catalogue's set-up found the families' folders: the window looks at none of them.
    const auto drives = productManager.checkContentDrivesAsSetUp();

    if (! drives.ok)
    {
        if (installAll)
        {
            juce::StringArray named;

            for (const auto& family : drives.families)
                named.add (family + " (" + productManager.describeLibraryDrive (family) + ")");

            endUnattendedRun ("Unattended install: content drive not available for " + named.joinIntoString (", "));
            return;
        }

        const auto quit = setup.quit;
        juce::Component::SafePointer<MainComponent> safeThis (this);
        showDialog ("Setup",
                    "Content drive not available. Please reconnect external drive and restart or reset to default location?",
                    " Quit | Reset ",
                    [quit, safeThis, families = drives.families] (int index)
                    {
            if (index == 0)
            {
                quit (0);
            }
            else if (safeThis != nullptr)
            {
                safeThis->settingsFrame.resetFamilyFolders (families);
                safeThis->settingsFrame.productsChanged();
            } });
        return;
    }

    if (! productManager.checkContentFoldersAsSetUp())
        showWaitBox (setupBox, "Setup", "Creating library folders");
}

//==============================================================================
juce::PopupMenu MainComponent::buildAvatarMenu()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    auto call = [safeThis] (void (MainComponent::*function)())
    {
        return [safeThis, function]
        {
            if (safeThis != nullptr)
                (safeThis.getComponent()->*function)();
            };
    };
    auto send = [safeThis] (const char* message)
    {
        return [safeThis, message]
        {
            if (safeThis != nullptr)
                safeThis->sendActionMessage (message);
            };
    };

    juce::PopupMenu menu;
    menu.addItem ("Check for updates", send ("load_data"));
    menu.addItem ("Show user manual", call (&MainComponent::showUserManual));
    menu.addItem ("Show version history", call (&MainComponent::showVersionHistory));
    menu.addItem ("Show log window", true, Sorvan::isLogWindowShown(), call (&MainComponent::toggleLogWindow));
    menu.addSeparator();
    menu.addItem ("Show Licensing Information", call (&MainComponent::showLicensingInformation));
    menu.addSeparator();
    menu.addItem ("Log out", send ("logout"));
    return menu;
}

void MainComponent::toggleLogWindow()
{
    // Decided by what is on screen, and only then is the window made: a menu only reads it.
    const auto show = ! Sorvan::isLogWindowShown();
    auto& window = Sorvan::getLogWindow (*this);
    window.setVisible (show);

    if (show)
        window.toFront (true);
}

void MainComponent::showAvatarMenu()
{
    avatar.shownAgain();

    // The menu takes the mouse, so the avatar would keep its pressed look without this.
    buildAvatarMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&avatar),
                                     [safeAvatar = juce::Component::SafePointer<GUI_Avatar> (&avatar)] (int)
                                     {
                                         if (safeAvatar != nullptr)
                                             safeAvatar->setState (juce::Button::buttonNormal);
                                     });
}

juce::String MainComponent::getUserManualUrl()
{
    return "https://" + juce::String (webDomain) + "/" + Sorvan::AppInfo::applicationWord + "/manual/"
           + juce::String (Sorvan::AppInfo::version).substring (0, 1);
}

void MainComponent::showUserManual()
{
    const auto url = getUserManualUrl();

    if (! setup.openUrl (url))
        Sorvan::Logging::logMessage ("Could not open the browser for " + url, Sorvan::LogLevel::error);
}

void MainComponent::showVersionHistory()
{
    VersionHistory::show (*this, VersionHistory::fetch (setup.accountUrl, Sorvan::AppInfo::applicationWord, Sorvan::AppInfo::version), Palette::text);
}

juce::String MainComponent::getLicenceText()
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (licenceText), licenceTextSize);
}

void MainComponent::showLicensingInformation()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // The viewer joins the shared dialog while the licences are shown, and leaves with them.
    DialogChanges changes;
    changes.onShown = [safeThis]
    {
        if (safeThis == nullptr)
            return;

        auto& viewer = safeThis->markdownViewer;
        viewer.setStyle (VersionHistory::makeDialogTextStyle (*safeThis, Palette::text));
        viewer.setSize (juce::jmax (0, safeThis->getWidth() - 400), juce::jmax (0, safeThis->getHeight() - 400));
        viewer.setMarkdown (getLicenceText());

        auto& dialog = safeThis->mainDialog;
        dialog.border = juce::BorderSize<int> (90, 50, 50, 50);
        dialog.addComponent (&viewer, true);
        dialog.onLayout = [safeThis]
        {
            if (safeThis != nullptr)
                safeThis->markdownViewer.setSize (juce::jmax (0, safeThis->getWidth() - 400), juce::jmax (0, safeThis->getHeight() - 400));
        };
    };
    changes.onGone = [safeThis]
    {
        if (safeThis == nullptr)
            return;

        safeThis->mainDialog.onLayout = nullptr;
        safeThis->mainDialog.removeComponent (&safeThis->markdownViewer);
    };

    showDialog ("Licensing Information", {}, " OK ", nullptr, false, {}, std::move (changes));
}

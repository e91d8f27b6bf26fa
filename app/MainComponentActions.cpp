#include "MainComponent.h"

#include "AppConstants.h"

#include <Logging.h>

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
    else if (message == "load_data")
    {
        loadData();
    }
    else if (message.startsWith ("verifycontent:"))
    {
        closeDialog (setupBox);

        if (message.contains ("fail:"))
            selectPage (-2);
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
        showWaitBox (firstRunBox, "First Run", "Checking existing expansions, please wait a moment.\n\n\n");
        addProgressBar();
    }
    else if (message == "firstrun:end")
    {
        closeDialog (firstRunBox);
        productManager.startFirstRunOrAutoUpdates();
        removeProgressBar();
    }
    else if (message.startsWith ("firstrun:status:"))
    {
        progress = message.fromLastOccurrenceOf (":", false, false).getDoubleValue();
    }
}

void MainComponent::loadData()
{
    productManager.clearProducts();
    productManager.stopAll();
    metadata.clear();
    productManager.refreshProducts();

    avatar.loadAvatar();
    avatar.setTooltip ("Sorvan account\n#" + juce::String::fromUTF8 (serverLogin.getUsername().c_str()) + "\n#" + juce::SystemStats::getComputerName());
}

#include "HalvaneApplication.h"

#include "AppConstants.h"
#include "MainComponent.h"
#include "MainWindow.h"

#include <CurlRequests.h>
#include <DesktopNotifications.h>
#include <ElevatedSession.h>
#include <ImageFormatList.h>
#include <Logging.h>
#include <Utilities.h>
#include <WEBPImageFormat.h>
#include <platform/Folders.h>
#include <platform/KeyboardState.h>

#include <iostream>

HalvaneApplication::HalvaneApplication() = default;

HalvaneApplication::~HalvaneApplication() = default;

const juce::String HalvaneApplication::getApplicationName()
{
    return Sorvan::AppInfo::applicationName;
}

const juce::String HalvaneApplication::getApplicationVersion()
{
    return Sorvan::AppInfo::version;
}

// The framework's own single-instance mechanism is not used: the instance lock does the job.
bool HalvaneApplication::moreThanOneInstanceAllowed()
{
    return true;
}

juce::StringArray HalvaneApplication::getStartupLines()
{
    const auto uptime = juce::RelativeTime::milliseconds ((juce::int64) getMillisecondsSinceBoot());

    return { juce::String (Sorvan::AppInfo::applicationName) + " " + Sorvan::AppInfo::version + " (" + Sorvan::getCurlVersionString() + ")",
             juce::Time::getCurrentTime().toString (true, false),
             "Computer Name: " + juce::SystemStats::getComputerName(),
             "Uptime: " + uptime.getDescription ("0") };
}

int HalvaneApplication::getSecondInstanceExitCode (const juce::StringArray& arguments)
{
    return arguments.contains ("--install_all") ? 1 : 0;
}

void HalvaneApplication::initialise (const juce::String&)
{
    // The elevated helper's command lines ("--elevatedfilecopy", "--elevatedsession") were served
    // in main() before the framework started.

    auto webp = std::make_unique<gin::WEBPImageFormat>();
    webp->quality = 80.0f;
    Sorvan::registerImageFileFormat (std::move (webp));

    switch (lock.tryEnter())
    {
        case Sorvan::platform::InstanceLock::Result::acquired:
            lockHeld = true;
            break;

        case Sorvan::platform::InstanceLock::Result::heldElsewhere:
        {
            // parseCommandLine runs later, in the main component: read the raw arguments.
            const auto exitCode = getSecondInstanceExitCode (getCommandLineParameterArray());

            if (exitCode != 0)
                std::cerr << getApplicationName() << " is already running; this unattended run does nothing.\n";

            setApplicationReturnValue (exitCode);
            quit();
            return;
        }

        case Sorvan::platform::InstanceLock::Result::failed:
            std::cerr << getApplicationName() << " cannot take its single-instance lock in "
                      << lock.getFile().getParentDirectory().getFullPathName() << "\n";
            setApplicationReturnValue (1);
            quit();
            return;
    }

    mainWindow = std::make_unique<MainWindow> (getMainWindowTitle(), lookAndFeel);

    // A held key then sends no release until it is let go, so that a held Return is never taken
    // for a fresh press by anything that reads the framework's key state. The modals ask the
    // server as well, so a server that refuses costs nothing more.
    Sorvan::platform::makeKeyRepeatDetectable();

    for (const auto& line : getStartupLines())
        Sorvan::Logging::logMessage (line, Sorvan::LogLevel::info);

    terminationSignals = std::make_unique<Sorvan::platform::TerminationSignals> ([this] (int signalNumber)
                                                                                 {
        if (auto* main = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr)
            main->quitForSignal (signalNumber);
        else
            quit(); });
}

void HalvaneApplication::shutdown()
{
    terminationSignals.reset();
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    Sorvan::clearDesktopNotifications();
    Sorvan::shutdownDesktopNotifications();
    closeElevatedSession();

    // The work has stopped: this run's private temporary folder goes.
    Sorvan::platform::removeTemporaryFolder();

    // Lines logged since the main component closed the log made a new log object.
    Sorvan::Logging::deleteInstance();

    if (lockHeld)
        lock.exit();

    lockHeld = false;
}

void HalvaneApplication::anotherInstanceStarted (const juce::String&) {}

void HalvaneApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
    {
        if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()); main != nullptr && main->getQueueSize())
        {
            main->askUserToQuit();
            return;
        }
    }

    quit();
}

void HalvaneApplication::suspended() {}
void HalvaneApplication::resumed() {}
void HalvaneApplication::unhandledException (const std::exception*, const juce::String&, int) {}
void HalvaneApplication::memoryWarningReceived() {}

bool HalvaneApplication::backButtonPressed()
{
    return false;
}

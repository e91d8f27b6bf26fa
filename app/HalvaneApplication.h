#pragma once

#include "AppConstants.h"
#include "look/GUI_LookAndFeel.h"

#include <platform/InstanceLock.h>
#include <platform/TerminationSignals.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The process: makes sure only one instance runs, creates the main window, logs the start-up
    facts and shuts everything down in order. The elevated helper's command lines are served in
    main() before this object exists, so a helper process never gets here.

    Everything runs on the message thread.
*/
class HalvaneApplication : public juce::JUCEApplication
{
public:
    class MainWindow;

    HalvaneApplication();
    ~HalvaneApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;
    void unhandledException (const std::exception*, const juce::String& sourceFilename, int lineNumber) override;
    void memoryWarningReceived() override;
    bool backButtonPressed() override;

    /** The four lines logged at start: the version with the HTTP library's, the date, the
        computer's name and the time since the system started. */
    static juce::StringArray getStartupLines();

    /** What a second instance does: an unattended run ("--install_all" among the raw arguments)
        says so on standard error and ends with this code; a plain second start ends silently
        with 0. */
    static int getSecondInstanceExitCode (const juce::StringArray& arguments);

private:
    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    // Beside the settings and state it guards, where every run of the user finds it.
    Sorvan::platform::InstanceLock lock { appDataFolder() };
    bool lockHeld = false;
    std::unique_ptr<Sorvan::platform::TerminationSignals> terminationSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalvaneApplication)
};

#include <ElevatedSession.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

// The application object. Until the main window and the product pages exist it only says what
// it is and what it cannot do yet, then quits.
class HalvaneApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Sorvan Halvane"; }
    const juce::String getApplicationVersion() override { return "3.1.6"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        std::cout << getApplicationName() << " " << getApplicationVersion() << "\n"
                  << "Signing in, the product catalogue and installing products are not built yet.\n";
        quit();
    }

    void shutdown() override {}
};

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new HalvaneApplication();
}
} // namespace

int main (int argc, char* argv[])
{
    // The elevated helper runs before the framework starts: it shows no window, takes no
    // single-instance lock and, running as root, touches nothing of the user's.
    if (const auto helperExitCode = runElevatedHelper (argc, argv))
        return *helperExitCode;

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}

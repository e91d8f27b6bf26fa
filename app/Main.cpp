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

START_JUCE_APPLICATION (HalvaneApplication)

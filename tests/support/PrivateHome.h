#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>

namespace halvane::test
{
/** Moves every folder the application reads from the environment (HOME, the XDG folders,
    XDG_CONFIG_DIRS and TMPDIR) into a fresh temporary folder, and puts everything back and
    removes the folder when it goes. The test main makes one for the whole process; a test that
    needs a clean home of its own can make another inside it.
*/
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();

    juce::File getRoot() const { return root; }
    juce::File getHome() const { return root.getChildFile ("home"); }

private:
    void setVariable (const char* name, const juce::String& value);

    juce::File root;
    std::map<std::string, std::optional<std::string>> previous;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrivateHome)
};
} // namespace halvane::test

#pragma once

#include <juce_core/juce_core.h>

namespace halvane::test
{
/** Real 64-bit Windows DLLs whose version resource holds a given file version, made at test time
    by the MinGW-w64 binutils (windres compiles a resource script, ld links it), so that version
    reading is tested against files a Windows toolchain wrote.

    The binaries lie in a fresh folder of the temporary folder, removed with this object. A tool
    that is missing or fails makes no binary; getProblems then says what failed and where the
    tools come from, for a test to assert on before it uses any binary.
*/
class VersionedBinaries
{
public:
    VersionedBinaries();
    ~VersionedBinaries();

    /** Makes the DLL called name with the file version given as "a,b,c,d" and returns it;
        juce::File() when the tools failed. */
    juce::File make (const juce::String& name, const juce::String& version);

    /** The binary made under that name. */
    juce::File get (const juce::String& name) const { return folder.getChildFile (name); }

    /** Empty when every binary was made; otherwise what failed, headed by the package that
        provides the tools. */
    juce::String getProblems() const;

private:
    bool run (const juce::StringArray& command);

    juce::File folder;
    juce::String problems;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionedBinaries)
};
} // namespace halvane::test

#pragma once

#include <juce_core/juce_core.h>

namespace halvane::test
{
/** The repository's root folder. Only one unit sees the build's path, so that a clone in another
    folder compiles every other unit to the same object (the compiler cache then serves it).
*/
juce::File getSourceTree();
} // namespace halvane::test

/*
 * Hands every test the repository root, which the build fixes as HALVANE_SOURCE_DIR.
 */
#include "SourceTree.h"

#ifndef HALVANE_SOURCE_DIR
#error "HALVANE_SOURCE_DIR (the repository root) must be defined by the build"
#endif

namespace halvane::test
{
juce::File getSourceTree()
{
    return juce::File (HALVANE_SOURCE_DIR);
}
} // namespace halvane::test

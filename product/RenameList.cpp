#include "RenameList.h"

// Stand-in: becomes the rename list's move of the file or folder and the rewrite of the user's
// lists that name it.
void applyRenameList (const juce::String&, const juce::String&, const std::unordered_map<juce::String, juce::String>&)
{
}

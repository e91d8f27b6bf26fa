/*
 * An empty line: 15 pixels of room, nothing drawn, read as two newlines.
 */
#include "MarkdownVSpace.h"

namespace Sorvan
{
int MarkdownVSpace::getHeight()
{
    return 15;
}

juce::String MarkdownVSpace::getText()
{
    return "\n\n";
}
} // namespace Sorvan

#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Sorvan
{
/** Draws the text in the context's current font and colour. A text that fits the area's width is
    drawn as one line with the justification and the area is left alone. A longer text is broken
    into lines after the last space, no-break space or hyphen that fits (or wherever a word no
    longer fits), each line lineHeightFactor times the font's ascent high, placed by the
    justification's vertical flag; the area then becomes the space left below the drawn lines.
    Only the rows that fit the area's height whole are drawn (at least one): the last of them
    holds the rest of the text, shortened with an ellipsis.
*/
void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float>& area, juce::Justification justification, float lineHeightFactor);
} // namespace Sorvan

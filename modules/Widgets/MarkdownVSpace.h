#pragma once

#include "MarkdownItem.h"

namespace Sorvan
{
/** An empty line of the text: room and a pause, nothing drawn. */
class MarkdownVSpace : public MarkdownItem
{
public:
    MarkdownVSpace() = default;

    int getHeight() override;
    juce::String getText() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownVSpace)
};
} // namespace Sorvan

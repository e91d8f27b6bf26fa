#include "MarkdownViewerComponent.h"

#include "MarkdownLine.h"
#include "MarkdownText.h"
#include "MarkdownVSpace.h"

#include <Utilities.h>

#include <utility>

namespace Sorvan
{
namespace
{
/** The document's words as the accessible value; nothing can be typed into it. */
class MarkdownValueInterface : public juce::AccessibilityTextValueInterface
{
public:
    explicit MarkdownValueInterface (MarkdownViewerComponent& viewerToRead)
        : viewer (viewerToRead)
    {
    }

    bool isReadOnly() const override { return true; }

    juce::String getCurrentValueAsString() const override
    {
        auto& document = viewer.content.document;
        return document != nullptr ? document->getText() : juce::String();
    }

    void setValueAsString (const juce::String&) override {}

private:
    MarkdownViewerComponent& viewer;
};

class MarkdownTextAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit MarkdownTextAccessibilityHandler (MarkdownViewerComponent& viewer)
        : juce::AccessibilityHandler (viewer,
                                      juce::AccessibilityRole::staticText,
                                      juce::AccessibilityActions(),
                                      AccessibilityHandler::Interfaces { std::make_unique<MarkdownValueInterface> (viewer) })
    {
    }
};
} // namespace

//==============================================================================
MarkdownViewerComponent::Content::Content() = default;
MarkdownViewerComponent::Content::~Content() = default;

void MarkdownViewerComponent::Content::paint (juce::Graphics& g)
{
    if (document == nullptr)
        return;

    const juce::Rectangle<int> page (margin, margin, juce::jmax (0, getWidth() - 2 * margin), juce::jmax (0, getHeight() - 2 * margin));
    g.reduceClipRegion (page);
    document->drawItems (g, page.toFloat(), laidOutItems);
}

//==============================================================================
MarkdownViewerComponent::MarkdownViewerComponent (const juce::String& markdown)
    : layoutTimer ([this]
                   { layOutSlice(); })
{
    setColour (backgroundColourId, juce::Colours::black.withAlpha (0.5f));
    setScrollBarsShown (true, false);
    setScrollBarThickness (12);
    setWantsKeyboardFocus (true);
    content.setWantsKeyboardFocus (false);
    content.markdown = markdown;
    setViewedComponent (&content, false);
    layOut();
}

MarkdownViewerComponent::~MarkdownViewerComponent()
{
    // Letting go of the page moves the visible area; the owner's callback may already be gone.
    onScrolled = nullptr;
    setViewedComponent (nullptr, false);
}

void MarkdownViewerComponent::setMarkdown (const juce::String& markdown)
{
    content.markdown = markdown;
    layOut();
}

void MarkdownViewerComponent::setStyle (const Style& style)
{
    content.style = style;
    layOut();
}

void MarkdownViewerComponent::layOut()
{
    const auto v = getWidth() - getScrollBarThickness();
    const auto w = juce::jmax (200, v) - 2 * content.margin;
    const auto viewY = getViewPositionY();

    layoutTimer.stopTimer();
    readerViewY = -1;
    content.document = makeDocument (content.style, content.markdown, w);
    content.laidOutItems = 0;
    content.laidOutHeight = 0;

    // The first screen, and the whole of a short text, at once; a long text's rest follows in
    // slices, so the window keeps answering while its lines are shaped.
    for (int characters = 0; hasItemsToLayOut() && (characters < immediateCharacters || content.laidOutHeight < getHeight());)
        characters += layOutNextItem();

    content.setSize (content.document->getWidth() + 2 * content.margin, content.laidOutHeight + 2 * content.margin);
    content.repaint();
    repaint();

    if (hasItemsToLayOut())
    {
        if (getViewPositionY() < viewY)
        {
            readerViewY = viewY;
            cutViewY = getViewPositionY();
        }

        layoutTimer.startTimer (1);
    }
}

void MarkdownViewerComponent::layOutSlice()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto top = content.margin + content.laidOutHeight;

    while (hasItemsToLayOut() && juce::Time::getMillisecondCounterHiRes() - start < sliceMs)
        layOutNextItem();

    content.setSize (content.getWidth(), content.laidOutHeight + 2 * content.margin);
    content.repaint (0, top, content.getWidth(), content.getHeight() - top);

    if (readerViewY >= 0 && (content.getHeight() >= readerViewY + getViewHeight() || ! hasItemsToLayOut()))
        setViewPosition (getViewPositionX(), std::exchange (readerViewY, -1));

    if (! hasItemsToLayOut())
        layoutTimer.stopTimer();
}

bool MarkdownViewerComponent::hasItemsToLayOut() const
{
    return content.document != nullptr && content.laidOutItems < content.document->items.size();
}

int MarkdownViewerComponent::layOutNextItem()
{
    auto* item = content.document->items.getUnchecked (content.laidOutItems++);
    content.laidOutHeight += item->getHeight(); // measuring lays the item out
    return item->getText().length();
}

bool MarkdownViewerComponent::isLaidOut() const
{
    return ! hasItemsToLayOut();
}

std::unique_ptr<MarkdownGroup> MarkdownViewerComponent::parseMarkdown (const Style& style, const juce::String& text, int width)
{
    auto group = makeDocument (style, text, width);
    group->getHeight(); // measuring lays every item out
    return group;
}

std::unique_ptr<MarkdownGroup> MarkdownViewerComponent::makeDocument (const Style& style, const juce::String& text, int width)
{
    auto group = std::make_unique<MarkdownGroup> (width);
    group->items.add (std::make_unique<MarkdownItem>());

    // Control characters never reach the shaping, and what is cut below is well-formed, so a
    // cut never falls inside a character.
    const auto source = withoutControlCharacters (text, true);

    // One pass over the characters: a line is cut out from pointers, so a long text costs time in
    // proportion to its length (finding the n-th character of a UTF-8 text walks from its start).
    // A line ends at "\n", "\r\n" or a lone "\r".
    auto lineStart = source.getCharPointer();

    for (;;)
    {
        auto lineEnd = lineStart;

        while (! lineEnd.isEmpty() && *lineEnd != '\n' && *lineEnd != '\r')
            ++lineEnd;

        const juce::String line (lineStart, lineEnd);

        if (line.startsWith ("***") || line.startsWith ("---") || line.startsWith ("___"))
            group->items.add (std::make_unique<MarkdownLine> (style.ruleColour, width));
        else if (line.trim().isNotEmpty())
            MarkdownText::appendLine (group->items, style, line, width);
        else
            group->items.add (std::make_unique<MarkdownVSpace>());

        if (lineEnd.isEmpty())
            break;

        if (*lineEnd == '\r' && lineEnd[1] == '\n')
            ++lineEnd;

        lineStart = lineEnd + 1;
    }

    return group;
}

void MarkdownViewerComponent::resized()
{
    juce::Viewport::resized();
    layOut();
}

void MarkdownViewerComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (backgroundColourId));

    if (content.style.cornerRadius > 0.0f)
        g.fillRoundedRectangle (getLocalBounds().toFloat(), content.style.cornerRadius);
    else
        g.fillAll();
}

void MarkdownViewerComponent::visibleAreaChanged (const juce::Rectangle<int>&)
{
    // The page growing leaves the view where it is; anything else moving it is the reader.
    if (readerViewY >= 0 && getViewPositionY() != cutViewY)
        readerViewY = -1;

    if (onScrolled == nullptr)
        return;

    const auto& bar = getVerticalScrollBar();
    const auto hidden = bar.getMaximumRangeLimit() - bar.getMinimumRangeLimit() - bar.getCurrentRangeSize();
    onScrolled (hidden > 0.0 ? (bar.getCurrentRangeStart() - bar.getMinimumRangeLimit()) / hidden : 0.0);
}

std::unique_ptr<juce::AccessibilityHandler> MarkdownViewerComponent::createAccessibilityHandler()
{
    return std::make_unique<MarkdownTextAccessibilityHandler> (*this);
}
} // namespace Sorvan

#pragma once

#include "LambdaTimer.h"
#include "MarkdownGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Sorvan
{
/** Shows a text written in a small subset of Markdown in a vertically scrolling view: headings of
    three levels ("# ", "## ", "### "), rules ("***", "---", "___"), list items ("* ", "- ", "+ "
    or a leading number), indentation by leading tabs and spaces, and empty lines. There is no
    inline markup: stars, links and code marks inside a line are shown as written.

    The text is laid out whenever the text, the style or the width changes; painting only places
    the ready layouts. The part on screen, and the whole of a short text, is laid out at once; the
    rest of a long text follows in slices on later turns of the message loop, the page growing as
    it goes, so that a long text never holds the window; a reader further down is taken back to
    the same place once the slices reach it. Message thread only.
*/
class MarkdownViewerComponent : public juce::Viewport
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x51000102
    };

    /** Colours, fonts and spacing of the viewer. */
    struct Style
    {
        juce::Colour bodyColour = juce::Colours::white;
        juce::Colour heading1Colour = juce::Colours::white;
        juce::Colour heading2Colour = juce::Colours::white;
        juce::Colour heading3Colour = juce::Colours::white;
        juce::Colour ruleColour = juce::Colours::white;
        /** Only its height is changed per kind of line. */
        juce::Font font { juce::FontOptions() };
        float bodyHeight = 14.0f;
        float heading1Height = 30.0f;
        float heading2Height = 18.0f;
        float heading3Height = 16.0f;
        /** Pixels above and below heading lines. */
        int heading1Before = 15;
        int heading2Before = 10;
        int heading3Before = 5;
        int heading1After = 15;
        int heading2After = 10;
        int heading3After = 5;
        /** Extra space between wrapped lines. */
        float lineSpacing = 0.0f;
        /** Corner radius of the background; 0 fills the whole viewer. */
        float cornerRadius = 0.0f;
    };

    /** The page: the parsed document inside a margin. */
    class Content : public juce::Component
    {
    public:
        Content();
        ~Content() override;

        void paint (juce::Graphics&) override;

        int margin = 20;
        Style style;
        juce::String markdown;
        std::unique_ptr<MarkdownGroup> document;
        /** The first items of the document, which are laid out, and their height together. */
        int laidOutItems = 0;
        int laidOutHeight = 0;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

    explicit MarkdownViewerComponent (const juce::String& markdown = {});
    ~MarkdownViewerComponent() override;

    /** Replaces the text and lays it out again. */
    void setMarkdown (const juce::String& markdown);

    /** Replaces the whole style and lays the text out again. */
    void setStyle (const Style& style);

    const Style& getStyle() const noexcept { return content.style; }

    /** Lays out the text for a width: the document a viewer of that text width shows. */
    static std::unique_ptr<MarkdownGroup> parseMarkdown (const Style& style, const juce::String& text, int width);

    /** The document's items made from the text in one pass, none laid out yet. A line ends at
        "\n", "\r\n" or a lone "\r"; control characters other than tab are left out; a long
        line becomes several items, pieces of one paragraph (see MarkdownText). */
    static std::unique_ptr<MarkdownGroup> makeDocument (const Style& style, const juce::String& text, int width);

    /** True once every item of the text is laid out, the page at its full height. */
    bool isLaidOut() const;

    /** Characters of text laid out before setMarkdown, setStyle or a new width returns, and at
        least what fills the view; the longest time one later slice of the rest takes. */
    static constexpr int immediateCharacters = 4 * 1024;
    static constexpr double sliceMs = 10.0;

    void resized() override;
    void paint (juce::Graphics&) override;
    void visibleAreaChanged (const juce::Rectangle<int>& newVisibleArea) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Receives the scroll position, 0 at the top and 1 at the bottom; 0 while the whole text
        fits. */
    std::function<void (double)> onScrolled;
    Content content;

private:
    void layOut();
    void layOutSlice();
    bool hasItemsToLayOut() const;
    /** Lays out the next item and adds its height; returns the length of its text. */
    int layOutNextItem();

    // Where the reader was when a new layout cut the page short above it, and where the cut put
    // the view; the view goes back once the slices reach that place, unless the reader scrolled.
    int readerViewY = -1;
    int cutViewY = 0;

    // Made after the page it works on, so it stops before the page goes.
    gin::LambdaTimer layoutTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownViewerComponent)
};
} // namespace Sorvan

/*
 * Tests the markdown parser and the viewer built on it. parseMarkdown turns a string and a width
 * into a group of items: an empty base item, then one text, rule or vertical-space item for each
 * line, or several text pieces for a long line. The helpers read glyph codes and row bounds out of
 * juce::TextLayout, so expected results are laid out the same way and compared glyph by glyph
 * rather than by pixels. The viewer tests drive MarkdownViewerComponent through setSize,
 * setMarkdown and setStyle and read its content component and document directly. The long-text
 * tests pump the message loop until deferred layout finishes.
 */
#include <MarkdownLine.h>
#include <MarkdownText.h>
#include <MarkdownVSpace.h>
#include <MarkdownViewerComponent.h>

#include <ImageTestHelpers.h>
#include <MessagePump.h>
#include <WideWords.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using halvane::test::coloursNear;
using Style = Sorvan::MarkdownViewerComponent::Style;

// Parses with a default Style, so the font heights and spacings the rows below expect are the
// default ones. The width defaults to 400 pixels.
std::unique_ptr<Sorvan::MarkdownGroup> parse (const juce::String& text, int width = 400)
{
    return Sorvan::MarkdownViewerComponent::parseMarkdown (Style(), text, width);
}

/** The glyph codes of a laid-out text, to tell which characters were shaped. */
std::vector<int> glyphCodes (const juce::TextLayout& layout)
{
    std::vector<int> codes;

    // Flattens every line and run in reading order. Two layouts then compare equal only when they
    // shaped the same glyphs in the same order, whatever their line breaks.
    for (const auto& line : layout)
        for (const auto* run : line.runs)
            for (const auto& glyph : run->glyphs)
                codes.push_back (glyph.glyphCode);

    return codes;
}

// Shapes a string on its own in the default font at the given height. The 1000-pixel width keeps
// the short markers and words used here on one line.
std::vector<int> glyphCodesOf (const juce::String& text, float height)
{
    juce::AttributedString attributed;
    attributed.append (text, Style().font.withHeight (height));
    juce::TextLayout layout;
    layout.createLayout (attributed, 1000.0f);
    return glyphCodes (layout);
}

float fontHeightOf (const juce::TextLayout& layout)
{
    // Gives 0 when the layout has no line or its first line has no run, so an empty layout fails
    // the comparison instead of indexing past the end.
    return layout.getNumLines() > 0 && ! layout.getLine (0).runs.isEmpty() ? layout.getLine (0).runs[0]->font.getHeight() : 0.0f;
}

// The three kinds of item a line of markdown can become.
enum class Kind
{
    text,
    rule,
    space
};

// Tells items apart by their dynamic type. Anything that is neither a rule nor a space must be
// text; the EXPECT records a failure otherwise but still answers text, so the row loop goes on.
Kind kindOf (Sorvan::MarkdownItem* item)
{
    if (dynamic_cast<Sorvan::MarkdownLine*> (item) != nullptr)
        return Kind::rule;

    if (dynamic_cast<Sorvan::MarkdownVSpace*> (item) != nullptr)
        return Kind::space;

    EXPECT_NE (dynamic_cast<Sorvan::MarkdownText*> (item), nullptr);
    return Kind::text;
}

//==============================================================================
TEST (MarkdownParse, LinesBecomeRulesSpacesAndText)
{
    // Each row lists the items expected after the base item, in order. The rows show that a rule
    // needs three of one marker at the very start of the line, whatever follows. A line that is
    // empty or only blanks becomes a space, and a break at the end of the text still leaves an
    // empty last line.
    const struct
    {
        const char* markdown;
        std::vector<Kind> kinds;
    } rows[] = {
        { "---", { Kind::rule } },
        { "--- and words", { Kind::rule } },
        { "***", { Kind::rule } },
        { "___x", { Kind::rule } },
        { "--", { Kind::text } },
        { " ---", { Kind::text } },
        { "", { Kind::space } },
        { " \t ", { Kind::space } },
        { "a\n\n\nb", { Kind::text, Kind::space, Kind::space, Kind::text } },
        { "a\r\n\r\nb\r\n", { Kind::text, Kind::space, Kind::text, Kind::space } },
        // A lone carriage return ends a line too; with a line feed after it the two are one break.
        { "a\rb\r\rc\r", { Kind::text, Kind::text, Kind::space, Kind::text, Kind::space } },
        { "a\n\rb\r\n---\r# c", { Kind::text, Kind::space, Kind::text, Kind::rule, Kind::text } },
        { "Gr\xc3\xbc\xc3\x9f"
          "e\n---\n \xe2\x80\xa2 \xc3\xbc",
          { Kind::text, Kind::rule, Kind::text } },
    };

    for (const auto& row : rows)
    {
        // Line breaks are escaped in the trace so that a failing row can be read on one line.
        SCOPED_TRACE (juce::String::fromUTF8 (row.markdown).replace ("\n", "\\n").replace ("\r", "\\r"));
        const auto document = parse (juce::String::fromUTF8 (row.markdown));

        // The base item that starts every document takes no room.
        ASSERT_EQ (document->items.size(), (int) row.kinds.size() + 1);
        EXPECT_EQ (document->items[0]->getHeight(), 0);

        // Items are offset by one to skip the base item.
        for (size_t i = 0; i < row.kinds.size(); ++i)
            EXPECT_EQ (kindOf (document->items[(int) i + 1]), row.kinds[i]) << "item " << i;
    }
}

TEST (MarkdownParse, HeadingsAndBodyLines)
{
    // The rows fit these rules. One to three hashes and a space make a heading of 30, 18 or 16
    // pixels, with 15, 10 or 5 pixels above and below, and trailing hashes are dropped. A heading
    // needs the space after its hashes and no indent. Anything else is body text at 14 pixels,
    // with inline emphasis and links kept as typed.
    const struct
    {
        const char* line;
        float fontHeight;
        int before, after;
        const char* plain;
    } rows[] = {
        { "# Word", 30.0f, 15, 15, "Word" },
        { "## Two words ##", 18.0f, 10, 10, "Two words" },
        { "### Third", 16.0f, 5, 5, "Third" },
        { "#Word", 14.0f, 0, 0, "#Word" },
        { "#### Deep", 14.0f, 0, 0, "#### Deep" },
        { "  # Indented", 14.0f, 0, 0, "# Indented" },
        { "Body *not bold* [no](link)", 14.0f, 0, 0, "Body *not bold* [no](link)" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.line);
        const auto document = parse (row.line);
        auto* text = dynamic_cast<Sorvan::MarkdownText*> (document->items[1]);
        ASSERT_NE (text, nullptr);

        EXPECT_FLOAT_EQ (fontHeightOf (text->textLayout), row.fontHeight);
        EXPECT_EQ (text->spaceBefore, row.before);
        EXPECT_EQ (text->spaceAfter, row.after);
        EXPECT_EQ (text->plainText, row.plain);
        EXPECT_EQ (text->getText(), juce::String (row.plain) + "\n");
        // Height is the laid-out text rounded up, never under 15, plus the space before and after.
        // For "# Word" that is max(15, ceil(layout height)) + 15 + 15.
        EXPECT_EQ (text->getHeight(), juce::jmax (15, (int) std::ceil (text->textLayout.getHeight())) + row.before + row.after);
        EXPECT_EQ (text->bulletWidth, 0);
    }
}

TEST (MarkdownParse, ListsAndIndents)
{
    const auto bullet = juce::String::charToString ((juce::juce_wchar) 0x2022);
    // Indent grows 7 pixels for each leading space, a tab counting as four, plus the 14-pixel
    // bullet column on a list line. Two spaces and '*' give 28, a tab and '1.' give 42, and three
    // spaces of body give 21. '*' and '-' draw as a bullet, while '+' and numbers draw as typed,
    // and a number without a dot still counts as a marker.
    const struct
    {
        const char* line;
        int indent, bulletWidth;
        juce::String marker, shown;
    } rows[] = {
        { "  * word", 28, 14, bullet, "word" },
        { "- dash", 14, 14, bullet, "dash" },
        { "+ plus", 14, 14, "+", "plus" },
        { "\t1. first", 42, 14, "1.", "first" },
        { "10. tenth", 14, 14, "10.", "tenth" },
        { "2024 was a year", 14, 14, "2024", "was a year" },
        { "   indented body", 21, 0, {}, "indented body" },
        { "*not a list", 0, 0, {}, "*not a list" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.line);
        const auto document = parse (row.line);
        auto* text = dynamic_cast<Sorvan::MarkdownText*> (document->items[1]);
        ASSERT_NE (text, nullptr);

        EXPECT_EQ (text->indent, row.indent);
        EXPECT_EQ (text->bulletWidth, row.bulletWidth);
        // An empty marker means no bullet layout at all. Otherwise the marker is shaped at body
        // height and compared glyph for glyph.
        EXPECT_EQ (glyphCodes (text->bulletLayout), row.marker.isEmpty() ? std::vector<int>() : glyphCodesOf (row.marker, 14.0f));
        EXPECT_EQ (glyphCodes (text->textLayout), glyphCodesOf (row.shown, 14.0f));
        EXPECT_EQ (text->plainText, row.shown);
    }
}

TEST (MarkdownParse, FollowingTextLineKeepsTheIndentWithoutBullet)
{
    // Lines are a list item, a plain line, an empty line, a plain line and a list line indented
    // four spaces. After the base item they give text, text, space, text and text.
    const auto document = parse ("  * item\ncontinued\n\nafter a gap\n    * next item");
    ASSERT_EQ (document->items.size(), 6);

    auto* item = dynamic_cast<Sorvan::MarkdownText*> (document->items[1]);
    auto* continued = dynamic_cast<Sorvan::MarkdownText*> (document->items[2]);
    auto* afterGap = dynamic_cast<Sorvan::MarkdownText*> (document->items[4]);
    auto* next = dynamic_cast<Sorvan::MarkdownText*> (document->items[5]);
    ASSERT_TRUE (item != nullptr && continued != nullptr && afterGap != nullptr && next != nullptr);

    // The plain line right after a list item takes its indent and bullet column but draws no
    // marker.
    EXPECT_EQ (continued->indent, 28);
    EXPECT_EQ (continued->bulletWidth, 14);
    EXPECT_EQ (continued->bulletLayout.getNumLines(), 0);

    // An empty line in between ends the continuation.
    EXPECT_EQ (afterGap->indent, 0);
    EXPECT_EQ (afterGap->bulletWidth, 0);

    // A list line never inherits.
    EXPECT_EQ (next->indent, 7 * 4 + 14);
}

TEST (MarkdownParse, DocumentSizesAndText)
{
    // Items are the base, heading, space, rule, body line and three spaces, the last from the
    // final line break.
    const auto document = parse ("# Title\n\n---\nbody line\n\n\n", 300);

    EXPECT_EQ (document->getWidth(), 300);
    int sum = 0;

    for (auto* item : document->items)
        sum += item->getHeight();

    // The group's height is the sum of its items' heights, the base item adding nothing.
    EXPECT_EQ (document->getHeight(), sum);
    // An empty line and a rule are each 15 pixels high. The rule spans the full width, while the
    // space has no width.
    EXPECT_EQ (document->items[2]->getHeight(), 15);
    EXPECT_EQ (document->items[3]->getHeight(), 15);
    EXPECT_EQ (document->items[3]->getWidth(), 300);
    EXPECT_EQ (document->items[2]->getWidth(), 0);
    // A text line reads as its words and a line feed, and an empty line or a rule each reads as
    // two line feeds. That gives Title and one feed, four feeds for the space and the rule, body
    // line and one feed, then six feeds for the three trailing spaces.
    EXPECT_EQ (document->getText(), "Title\n\n\n\n\nbody line\n\n\n\n\n\n\n");
}

TEST (MarkdownParse, LongTextWrapsJustifiedToTheWidth)
{
    // The list marker takes 28 pixels of indent and 14 of bullet column, leaving 258 of the 300
    // pixels for the wrapped text.
    const auto document = parse ("  * " + juce::String::repeatedString ("word ", 60), 300);
    auto* text = dynamic_cast<Sorvan::MarkdownText*> (document->items[1]);
    ASSERT_NE (text, nullptr);

    EXPECT_GT (text->textLayout.getNumLines(), 3);
    EXPECT_LE (text->textLayout.getWidth(), 300.0f - 28.0f - 14.0f);
    // With more than three lines the 15-pixel floor cannot apply, so height is just the layout
    // rounded up, with no heading space.
    EXPECT_EQ (text->getHeight(), (int) std::ceil (text->textLayout.getHeight()));
}

/** A row of laid-out text: its glyphs, its ends and its top and bottom on the page. */
struct Row
{
    std::vector<int> glyphs;
    float left, right, top, bottom;
};

void addRows (std::vector<Row>& rows, const juce::TextLayout& layout, float top)
{
    for (const auto& line : layout)
    {
        // Only the vertical bounds are moved by top. Rows from stacked layouts can then be
        // compared with one tall layout of the whole text.
        Row row { {}, line.getLineBoundsX().getStart(), line.getLineBoundsX().getEnd(), top + line.getLineBoundsY().getStart(), top + line.getLineBoundsY().getEnd() };

        for (const auto* run : line.runs)
            for (const auto& glyph : run->glyphs)
                row.glyphs.push_back (glyph.glyphCode);

        rows.push_back (row);
    }
}

TEST (MarkdownParse, LongLineIsCutIntoPiecesOfOneParagraph)
{
    // Words of many lengths, so that rows break unevenly; the first cut falls just before "# ",
    // which must not start a heading, nor "- " and "1." a list item.
    juce::String words = juce::String::repeatedString ("abcd ", 399) + "xyz # not a heading - 1. ";

    // Adds words until the line is over three pieces long plus 500 characters, so it needs at
    // least four pieces. The test expects exactly four.
    for (int i = 0; words.length() < 3 * Sorvan::MarkdownText::pieceCharacters + 500; ++i)
        words << juce::String::repeatedString ("mn", 1 + i % 6) << i << (i % 4 == 0 ? ", " : " ");

    words = words.trimEnd() + ".";

    // The same words as body text, as a list item and as a level-two heading, each with the
    // indent, bullet column and spacing it gets.
    const struct
    {
        juce::String line;
        float fontHeight;
        int indent, bulletWidth, before, after;
    } rows[] = {
        { words, 14.0f, 0, 0, 0, 0 },
        { "  * " + words, 14.0f, 28, 14, 0, 0 },
        { "## " + words, 18.0f, 0, 0, 10, 10 },
    };

    constexpr int width = 400;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.line.substring (0, 4));
        const auto document = parse (row.line, width);

        std::vector<Sorvan::MarkdownText*> pieces;

        for (int i = 1; i < document->items.size(); ++i)
            pieces.push_back (dynamic_cast<Sorvan::MarkdownText*> (document->items[i]));

        ASSERT_EQ (pieces.size(), 4u);
        // Every item after the base must be a text piece.
        ASSERT_TRUE (std::find (pieces.begin(), pieces.end(), nullptr) == pieces.end());
        EXPECT_TRUE (pieces[1]->plainText.startsWith ("# not a heading"));

        // Read as the one line it is.
        EXPECT_EQ (document->getText(), words + "\n");

        for (size_t i = 0; i < pieces.size(); ++i)
        {
            SCOPED_TRACE ("piece " + juce::String ((int) i));
            const auto& piece = *pieces[i];
            EXPECT_LE (piece.plainText.length(), Sorvan::MarkdownText::pieceCharacters);
            // The pieces form a chain: each points to the next one, and the last points to
            // nothing.
            EXPECT_EQ (piece.continuation, i + 1 < pieces.size() ? pieces[i + 1] : nullptr);
            EXPECT_FLOAT_EQ (fontHeightOf (piece.textLayout), row.fontHeight);
            EXPECT_EQ (piece.indent, row.indent);
            EXPECT_EQ (piece.bulletWidth, row.bulletWidth);
            // Only the first piece of a list line draws the marker. Only the first piece takes the
            // space before and only the last the space after, so the stack is spaced like one
            // paragraph.
            EXPECT_EQ (piece.bulletLayout.getNumLines(), i == 0 && row.bulletWidth > 0 ? 1 : 0);
            EXPECT_EQ (piece.spaceBefore, i == 0 ? row.before : 0);
            EXPECT_EQ (piece.spaceAfter, i + 1 == pieces.size() ? row.after : 0);
        }

        // The pieces show the rows the whole paragraph shows, each filled and spread to the
        // width but the last, one under the other with no room between pieces but the
        // rounding of each piece's height to whole pixels.
        std::vector<Row> shown;
        // Stacks the pieces as they are shown: a piece's rows start below its space before, and
        // the next piece starts after this one's whole height.
        float top = 0.0f;

        for (auto* piece : pieces)
        {
            addRows (shown, piece->textLayout, top + (float) piece->spaceBefore);
            top += (float) piece->getHeight();
        }

        // The reference is the whole line laid out once, justified at the width left after indent
        // and bullet column, and moved down by the space before.
        juce::AttributedString paragraph;
        paragraph.setJustification (juce::Justification::horizontallyJustified | juce::Justification::top);
        paragraph.append (words, Style().font.withHeight (row.fontHeight), juce::Colours::white);
        juce::TextLayout whole;
        whole.createLayout (paragraph, (float) (width - row.indent - row.bulletWidth));
        std::vector<Row> expected;
        addRows (expected, whole, (float) row.before);

        ASSERT_EQ (shown.size(), expected.size());

        for (size_t i = 0; i < shown.size(); ++i)
        {
            SCOPED_TRACE ("row " + juce::String ((int) i));
            EXPECT_EQ (shown[i].glyphs, expected[i].glyphs);
            EXPECT_NEAR (shown[i].left, expected[i].left, 0.01f);
            EXPECT_NEAR (shown[i].right, expected[i].right, 0.01f);

            // Rows from adjacent pieces may sit up to a pixel apart, from rounding each piece's
            // height, but they never overlap.
            if (i > 0)
            {
                EXPECT_GE (shown[i].top - shown[i - 1].bottom, -0.01f);
                EXPECT_LT (shown[i].top - shown[i - 1].bottom, 1.0f);
            }
        }

        // The stack may end lower than the single layout by less than one pixel per piece.
        EXPECT_LT (top - (float) row.after - expected.back().bottom, (float) pieces.size());
    }
}

TEST (MarkdownParse, LongWordIsCutBetweenCharacters)
{
    // Four bytes in UTF-8 and a surrogate pair in UTF-16 each.
    const auto face = juce::String::fromUTF8 ("\xf0\x9f\x98\x80");
    // The word has twice the piece length plus ten characters and no space in it. The cuts must
    // fall between characters, giving two full pieces and one of 10.
    const auto word = juce::String::repeatedString (face, 2 * Sorvan::MarkdownText::pieceCharacters + 10);
    // Two leading spaces give an indent of 14, and there is no list marker.
    const auto document = Sorvan::MarkdownViewerComponent::makeDocument (Style(), "  " + word, 400);

    ASSERT_EQ (document->items.size(), 4);
    const int lengths[] = { Sorvan::MarkdownText::pieceCharacters, Sorvan::MarkdownText::pieceCharacters, 10 };

    for (int i = 0; i < 3; ++i)
    {
        auto* piece = dynamic_cast<Sorvan::MarkdownText*> (document->items[i + 1]);
        ASSERT_NE (piece, nullptr);
        EXPECT_EQ (piece->plainText, juce::String::repeatedString (face, lengths[i])) << i;
        EXPECT_EQ (piece->indent, 14);
    }
}

TEST (MarkdownParse, AWordWiderThanItsLineGoesOnOnTheNextLines)
{
    using halvane::test::checksum;
    using halvane::test::thaiItem;
    using halvane::test::thaiSentence;

    // Each case is a line that cannot fit one row at the widths tried. shown is that line as laid
    // out, without its list marker.
    const struct
    {
        const char* name;
        juce::String line;
        juce::String shown; // the text after the list marker
    } cases[] = {
        { "Thai sentence", thaiSentence, thaiSentence },
        { "Thai list item", "- " + thaiItem, thaiItem },
        { "checksum after words", "SHA-256 of the installer: " + checksum + " (verified)", "SHA-256 of the installer: " + checksum + " (verified)" },
    };

    for (const auto& c : cases)
    {
        // Every glyph the text has on one line of unbounded width.
        juce::AttributedString unbounded;
        // Uses the default font at body height, as a parsed body line does, so the glyph codes are
        // comparable.
        unbounded.append (c.shown, Style().font.withHeight (Style().bodyHeight), juce::Colours::white);
        juce::TextLayout whole;
        whole.createLayout (unbounded, 1.0e6f);
        const auto allGlyphs = halvane::test::glyphsButSpaces (whole);
        ASSERT_FALSE (allGlyphs.empty());

        // The Thai is shaped in a Thai font (scripts/setup installs one), clusters and marks.
        EXPECT_EQ (std::count (allGlyphs.begin(), allGlyphs.end(), 0), 0) << c.name;

        for (const auto width : { 120, 200, 320 })
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (width));
            // Each width is narrower than the unbounded line, so the text has to wrap.
            ASSERT_GT (whole.getWidth(), (float) width);

            // Laid out on as many rows as it needs, none wider than the page, every glyph there.
            const auto document = parse (c.line, width);
            std::vector<int> shown;
            int rows = 0;

            for (auto* item : document->items)
            {
                if (auto* text = dynamic_cast<Sorvan::MarkdownText*> (item))
                {
                    const auto glyphs = halvane::test::glyphsButSpaces (text->textLayout);
                    shown.insert (shown.end(), glyphs.begin(), glyphs.end());
                    rows += text->textLayout.getNumLines();
                    // No row may exceed the width left after indent and bullet column; 0.01 allows
                    // for float rounding.
                    EXPECT_LE (halvane::test::widestRow (text->textLayout), (float) (width - text->indent - text->bulletWidth) + 0.01f);
                    // These are body lines, so no heading space is added to the rounded-up layout
                    // height.
                    EXPECT_EQ (text->getHeight(), (int) std::ceil (text->textLayout.getHeight()));
                }
            }

            EXPECT_GT (rows, 1);
            // Together the items show every non-space glyph of the line, in the same order as the
            // unbounded layout.
            EXPECT_EQ (shown, allGlyphs);
        }
    }

    // Words that fit still wrap at their spaces: the checksum starts a line of its own.
    const auto document = parse ("SHA-256 of the installer: " + checksum, 320);
    auto* text = dynamic_cast<Sorvan::MarkdownText*> (document->items[1]);
    ASSERT_NE (text, nullptr);
    ASSERT_GT (text->textLayout.getNumLines(), 1);
    // The second row begins exactly at the checksum's index in the string.
    EXPECT_EQ (text->textLayout.getLine (1).stringRange.getStart(), juce::String ("SHA-256 of the installer: ").length());
}

//==============================================================================
TEST (MarkdownViewer, LaysOutForTheWidthWithAFloor)
{
    // The document is 52 pixels narrower than the viewer (the 12 plus 40 that is also passed to
    // parseMarkdown below) but never under 160. So 500 gives 448, 212 gives 160, and 100 or 0 also
    // give 160.
    const struct
    {
        int viewerWidth, documentWidth;
    } rows[] = { { 500, 448 }, { 212, 160 }, { 100, 160 }, { 0, 160 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.viewerWidth);
        Sorvan::MarkdownViewerComponent viewer ("# Heading\nbody");
        viewer.setSize (row.viewerWidth, 300);

        ASSERT_NE (viewer.content.document, nullptr);
        EXPECT_EQ (viewer.content.document->getWidth(), row.documentWidth);
        // The content is 40 pixels wider and taller than the document: a 20-pixel margin on each
        // side, as the painting test shows.
        EXPECT_EQ (viewer.content.getWidth(), row.documentWidth + 40);
        EXPECT_EQ (viewer.content.getHeight(), viewer.content.document->getHeight() + 40);
    }
}

TEST (MarkdownViewer, StyleAndTextChangesRebuildTheDocument)
{
    Sorvan::MarkdownViewerComponent viewer;
    viewer.setSize (400, 300);
    viewer.setMarkdown ("# Title");
    const auto before = viewer.content.document->getHeight();

    auto style = viewer.getStyle();
    // The default heading space is 15 above and 15 below, so 40 and 0 make the document 10 pixels
    // taller.
    style.heading1Before = 40;
    style.heading1After = 0;
    viewer.setStyle (style);
    EXPECT_EQ (viewer.content.document->getHeight(), before + 10);

    // A new text replaces the document rather than adding to it.
    viewer.setMarkdown ("a\nb");
    EXPECT_EQ (viewer.content.document->getText(), "a\nb\n");
}

TEST (MarkdownViewer, AccessibleValueIsTheDocumentsWords)
{
    Sorvan::MarkdownViewerComponent viewer ("# Terms\n\nRead *this*.");
    viewer.setSize (400, 300);

    const auto handler = viewer.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_TRUE (handler->getValueInterface()->isReadOnly());
    // Heading hashes are dropped, the empty line reads as two line feeds, and the emphasis marks
    // stay as typed.
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Terms\n\n\nRead *this*.\n");
}

TEST (MarkdownViewer, PaintsBackgroundRuleAndClipsToTheMargin)
{
    Style style;
    // A pure red rule on a black background makes each sampled pixel unambiguous.
    style.ruleColour = juce::Colour (0xffff0000);
    Sorvan::MarkdownViewerComponent viewer;
    viewer.setStyle (style);
    viewer.setColour (Sorvan::MarkdownViewerComponent::backgroundColourId, juce::Colours::black);
    viewer.setMarkdown ("---");
    viewer.setSize (300, 200);

    const auto image = viewer.createComponentSnapshot (viewer.getLocalBounds(), true, 1.0f);

    // The rule's slice starts at the 20-pixel margin and is 15 high: its middle row is 27.
    EXPECT_TRUE (coloursNear (image.getPixelAt (100, 27), style.ruleColour));
    EXPECT_TRUE (coloursNear (image.getPixelAt (100, 25), juce::Colours::black));
    EXPECT_TRUE (coloursNear (image.getPixelAt (100, 29), juce::Colours::black));
    // Not into the margins.
    EXPECT_TRUE (coloursNear (image.getPixelAt (10, 27), juce::Colours::black));
    // 300 less 12 is 288, and 10 pixels left of that is still inside the 20-pixel right margin.
    EXPECT_TRUE (coloursNear (image.getPixelAt (300 - 12 - 10, 27), juce::Colours::black));
}

TEST (MarkdownParse, LinesKeepEveryCharacterWhateverItsLength)
{
    const auto text = juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                              "e\n\xe2\x80\xa2 \xc3\xbc\r\n\n\xe2\x80\x94 x");
    // A carriage return and line feed read back as one line feed, the empty line after them reads
    // as two, and every character of every line is kept.
    EXPECT_EQ (parse (text)->getText(), juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                                                "e\n\xe2\x80\xa2 \xc3\xbc\n\n\n\xe2\x80\x94 x\n"));
}

TEST (MarkdownViewer, LongTextShowsItsTopAtOnceAndTheRestFollows)
{
    juce::String text;

    // A heading, a list item and an empty line repeat until the text is at least six times what
    // the viewer lays out at once.
    for (int release = 0; text.length() < 6 * Sorvan::MarkdownViewerComponent::immediateCharacters; ++release)
        text << "# Release " << release << "\n- an item of the release, a few words long\n\n";

    // The whole document, laid out in one go at the width a 400-pixel viewer gives its document,
    // to compare against.
    const auto whole = Sorvan::MarkdownViewerComponent::parseMarkdown (Style(), text, 400 - 12 - 40);

    Sorvan::MarkdownViewerComponent viewer;
    viewer.setSize (400, 300);
    viewer.setMarkdown (text);

    // The view is filled and every word is there to read; the page grows later.
    EXPECT_FALSE (viewer.isLaidOut());
    // What is laid out first already covers the 300-pixel view. The content is still shorter than
    // the full document plus its margins.
    EXPECT_GE (viewer.content.getHeight(), 300);
    EXPECT_LT (viewer.content.getHeight(), whole->getHeight() + 40);
    // The text is parsed completely at once and only layout is deferred, so reading the words
    // needs no waiting.
    EXPECT_EQ (viewer.content.document->getText(), whole->getText());

    // Painting shows the top without laying out the rest.
    const auto image = viewer.createComponentSnapshot (viewer.getLocalBounds(), true, 1.0f);
    EXPECT_FALSE (viewer.isLaidOut());

    // Runs the message loop until the remaining slices are laid out.
    ASSERT_TRUE (halvane::test::pumpMessagesUntil ([&viewer]
                                                   { return viewer.isLaidOut(); },
                                                   60000));
    // When layout finishes, the page is exactly as tall as the whole document plus its margins.
    EXPECT_EQ (viewer.content.getHeight(), whole->getHeight() + 40);

    // The same top as the whole document shows.
    Sorvan::MarkdownViewerComponent reference;
    reference.setSize (400, 300);
    // The reference gets the complete document with every item marked as laid out. It also takes
    // the viewer's content size, so both views scroll alike and can be compared pixel for pixel.
    reference.content.document = Sorvan::MarkdownViewerComponent::parseMarkdown (Style(), text, 400 - 12 - 40);
    reference.content.laidOutItems = reference.content.document->items.size();
    reference.content.setSize (viewer.content.getWidth(), viewer.content.getHeight());
    const auto expected = reference.createComponentSnapshot (reference.getLocalBounds(), true, 1.0f);
    int differing = 0, inked = 0;

    for (int y = 0; y < 300; ++y)
    {
        for (int x = 0; x < 400 - 12; ++x) // the scroll bars differ
        {
            differing += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
            inked += image.getPixelAt (x, y) != image.getPixelAt (0, 0) ? 1 : 0;
        }
    }

    EXPECT_EQ (differing, 0);
    // More than 1000 inked pixels shows the compared area is not blank, so equality is not between
    // two empty views.
    EXPECT_GT (inked, 1000);

    // A short text is laid out at once, and a new text starts over.
    viewer.setMarkdown ("# Short\nbody");
    EXPECT_TRUE (viewer.isLaidOut());
    EXPECT_EQ (viewer.content.getHeight(), viewer.content.document->getHeight() + 40);
}

TEST (MarkdownViewer, ANewWidthKeepsTheReadersPlaceInALongText)
{
    juce::String text;

    for (int release = 0; text.length() < 6 * Sorvan::MarkdownViewerComponent::immediateCharacters; ++release)
        text << "# Release " << release << "\n- an item of the release, a few words long\n\n";

    Sorvan::MarkdownViewerComponent viewer;
    viewer.setSize (400, 300);
    viewer.setMarkdown (text);
    const auto laidOut = [&viewer]
    { return viewer.isLaidOut(); };
    // Waits for the first full layout before scrolling.
    ASSERT_TRUE (halvane::test::pumpMessagesUntil (laidOut, 60000));

    // Far below what a new width lays out at once: the page is cut short until the slices reach it.
    viewer.setViewPosition (0, viewer.content.getHeight() * 3 / 4);
    const auto place = viewer.getViewPositionY();
    viewer.setSize (420, 300);
    ASSERT_FALSE (viewer.isLaidOut());
    // The shorter page cannot hold the old position, so the view has moved up.
    ASSERT_LT (viewer.getViewPositionY(), place);

    ASSERT_TRUE (halvane::test::pumpMessagesUntil (laidOut, 60000));
    // When layout completes, the view goes back to the saved place.
    EXPECT_EQ (viewer.getViewPositionY(), place);

    // A reader who scrolls meanwhile stays where they went.
    viewer.setSize (400, 300);
    // Scrolling while layout is still running replaces the place the view would return to.
    viewer.setViewPosition (0, 10);
    ASSERT_TRUE (halvane::test::pumpMessagesUntil (laidOut, 60000));
    EXPECT_EQ (viewer.getViewPositionY(), 10);
}

TEST (MarkdownViewer, ScrollPositionRunsFromZeroToOne)
{
    std::vector<double> positions;
    // A hundred short lines make the content taller than the 200-pixel view, so there is room to
    // scroll.
    Sorvan::MarkdownViewerComponent viewer (juce::String::repeatedString ("line\n", 100));
    viewer.setSize (300, 200);

    // onScrolled receives the position as a fraction of the scroll range: 1 at the bottom and 0 at
    // the top.
    viewer.onScrolled = [&positions] (double p)
    { positions.push_back (p); };

    viewer.setViewPositionProportionately (0.0, 1.0);
    ASSERT_FALSE (positions.empty());
    EXPECT_DOUBLE_EQ (positions.back(), 1.0);

    viewer.setViewPosition (0, 0);
    EXPECT_DOUBLE_EQ (positions.back(), 0.0);
}
} // namespace

TEST (MarkdownParse, LongLineOfBothDirectionsLosesNoCharacter)
{
    // Hebrew and Latin words: a row's range as the framework gives it then need not reach its
    // first character, and a row handed on from there would lose the characters before it.
    const auto hebrew = juce::String::fromUTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");
    // Alternates Latin words ending in a number with Hebrew words until the text is three pieces
    // long.
    juce::String words;

    for (int i = 0; words.length() < 3 * Sorvan::MarkdownText::pieceCharacters; ++i)
        words << (i % 2 == 0 ? juce::String::repeatedString ("ab", 1 + i % 4) + juce::String (i) : juce::String::repeatedString (hebrew, 1 + i % 3)) << " ";

    words = words.trimEnd();

    const auto layOut = [] (const juce::String& text)
    {
        juce::AttributedString paragraph;
        paragraph.append (text, Style().font.withHeight (14.0f), juce::Colours::white);
        juce::TextLayout layout;
        layout.createLayout (paragraph, 400.0f);
        return layout;
    };

    std::vector<Row> spaced;
    // The middle glyph of "a b" is the font's space, which is then left out of the glyph counts.
    addRows (spaced, layOut ("a b"), 0.0f);
    ASSERT_EQ (spaced.size(), 1u);
    ASSERT_EQ (spaced[0].glyphs.size(), 3u);
    const auto space = spaced[0].glyphs[1];

    // Glyphs other than spaces: a space at the end of a row has none.
    const auto characterGlyphs = [space] (const juce::TextLayout& layout)
    {
        std::vector<Row> rows;
        addRows (rows, layout, 0.0f);
        size_t glyphs = 0;

        for (const auto& row : rows)
            glyphs += (size_t) std::count_if (row.glyphs.begin(), row.glyphs.end(), [space] (int g)
                                              { return g != space; });

        return glyphs;
    };

    // More than three items means the line was cut into at least three pieces, so characters at
    // each cut are exercised.
    const auto document = parse (words);
    ASSERT_GT (document->items.size(), 3);
    size_t shown = 0;

    for (auto* item : document->items)
        if (auto* piece = dynamic_cast<Sorvan::MarkdownText*> (item))
            shown += characterGlyphs (piece->textLayout);

    // The pieces together show as many non-space glyphs as the whole line laid out once.
    EXPECT_EQ (shown, characterGlyphs (layOut (words)));
}

#include <LookAndFeel.h>

#include <ImageTestHelpers.h>
#include <WideWords.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <set>
#include <vector>

/*  Server text through the framework's text layout (patches/juce/0020-…). HarfBuzz puts a
    combining mark into the cluster of the character before it, a space or a tab too, where the
    line breaking allows a break before the mark: the layout then read past its shaped glyphs
    ("a \u0300"), or drew the mark twice when the text went on in another script; a word wider
    than its line put a mark on a line of its own.
*/
namespace
{
using halvane::test::clearImage;

juce::String character (juce::juce_wchar c)
{
    return juce::String::charToString (c);
}

/** Draws the text at one width through each way server text reaches the layout: a line of
    drawText, fitted text and the label (which holds the text and the font). */
void drawAtWidth (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Label& label, int width)
{
    g.setFont (font);
    g.setColour (juce::Colours::white);
    g.drawText (text, 0, 0, width, 20, juce::Justification::centredLeft, true);
    g.drawFittedText (text, 0, 20, width, 45, juce::Justification::centredLeft, 3);
    label.setBounds (0, 65, width, 30);
    label.paintEntireComponent (g, false);
}

struct Mark
{
    const char* name;
    juce::String text;
};

const std::vector<Mark>& marks()
{
    static const std::vector<Mark> list {
        { "U+0300 grave", character (0x300) },
        { "U+0301 acute", character (0x301) },
        { "U+0308 diaeresis", character (0x308) },
        { "U+20DD enclosing circle", character (0x20dd) },
        { "U+0651 Arabic shadda", character (0x651) },
        { "U+200D zero-width joiner", character (0x200d) },
        { "U+FE0F variation selector", character (0xfe0f) },
        { "three marks in a row", character (0x301) + character (0x308) + character (0x20dd) },
    };
    return list;
}

/** Where the mark stands in a text: each "%" becomes the mark. */
const char* const placesOfMarks[] = {
    "a %",                          // after a space, at the end
    "a %b c",                       // after a space, inside the line
    "a  %  %",                      // after two spaces, twice
    "%",                            // alone
    "% a",                          // at the start of the text
    "a\t%",                         // after a tab, at the end
    "\t% a",                        // after a tab at the start
    "a %\nb %",                     // at the end of a line, before a line break
    "a\n%b\r\n% c",                 // at the start of a line
    "a %b\xce\xb1 c",               // before a word in another script, shaped apart
    "\xd8\xa8 %\xd8\xa8 \xd8\xa8%", // in Arabic, right to left
    "wordwordwordword%word next",   // inside a word wider than its line
};

struct Text
{
    juce::String name, text;
};

/** The texts of the report, then every mark in every place. */
std::vector<Text> markedTexts()
{
    std::vector<Text> texts;

    for (const auto* reported : { "a \xcc\x80", "I \xcc\x81", "1 \xcc\x80", "fixed \xcc\x81" })
        texts.push_back ({ juce::String ("reported: ") + juce::String::fromUTF8 (reported), juce::String::fromUTF8 (reported) });

    for (const auto& mark : marks())
        for (const auto* place : placesOfMarks)
            texts.push_back ({ juce::String (mark.name) + " in \"" + juce::String::fromUTF8 (place) + "\"",
                               juce::String::fromUTF8 (place).replace ("%", mark.text) });

    return texts;
}

class TextShaping : public ::testing::Test
{
protected:
    void SetUp() override { juce::Typeface::clearTypefaceCache(); }
    void TearDown() override { juce::Typeface::clearTypefaceCache(); }

    /** The application's font (Inter, with its tracking) and the machine's sans-serif, which
        differ in the marks they carry themselves and the ones they take from a fallback font. */
    std::vector<juce::Font> fonts() { return { lookAndFeel.getFontWithHeight (15.0f), juce::Font (juce::FontOptions (15.0f)) }; }

    Sorvan::LookAndFeel lookAndFeel;
};

/** The cases that draw every text at every width: a minute in the sanitizer build, several on a
    busy machine. */
class TextShapingSlow : public TextShaping
{
};

TEST_F (TextShapingSlow, MarksAfterSpacesTabsAndLineBreaksAreDrawnAtEveryWidth)
{
    juce::Label label;
    label.setLookAndFeel (&lookAndFeel);

    for (const auto& font : fonts())
    {
        for (const auto& [name, text] : markedTexts())
        {
            SCOPED_TRACE (font.getTypefaceName() + ", " + name);
            label.setText (text, juce::dontSendNotification);
            label.setFont (font);
            auto image = clearImage (600, 100);
            juce::Graphics g (image);

            // Every width up to one that holds the whole text, then a few wider ones.
            const auto wholeWidth = (int) juce::GlyphArrangement::getStringWidth (font, text) + 10;

            for (int width = 1; width <= 600; width += width < wholeWidth ? 1 : 20)
                drawAtWidth (g, font, text, label, width);
        }
    }

    label.setLookAndFeel (nullptr);
}

TEST_F (TextShaping, AMarkAfterASpaceIsDrawnOnceWhenAnotherScriptFollows)
{
    // The next script is shaped apart, from where the line may break, and that was inside the
    // mark's cluster: the mark was shaped again there, and drawn twice. Drawn once, on the
    // space, its glyph stands for the space.
    for (const auto& font : fonts())
    {
        for (const auto& mark : { marks()[0], marks()[1], marks()[2] })
        {
            for (const auto* place : { "a %b\xce\xb1 c", "fixed %the\xce\xb1 queue" })
            {
                const auto text = juce::String::fromUTF8 (place).replace ("%", mark.text);
                SCOPED_TRACE (font.getTypefaceName() + ", " + mark.name + " in \"" + juce::String::fromUTF8 (place) + "\"");
                int glyphsOfTheMark = 0;

                for (int width = 1; width <= 200; ++width)
                {
                    juce::GlyphArrangement glyphs;
                    glyphs.addJustifiedText (font, text, 0.0f, 0.0f, (float) width, juce::Justification::left);

                    for (const auto& glyph : glyphs)
                        glyphsOfTheMark += glyph.getCharacter() == mark.text[0] ? 1 : 0;
                }

                EXPECT_EQ (glyphsOfTheMark, 0);
            }
        }
    }
}

TEST_F (TextShapingSlow, AWordWiderThanItsLineKeepsEachMarkWithItsBase)
{
    // Fitted text (as a label draws) breaks a word that no line holds between its glyphs. A mark
    // has no width and sits on its base: a glyph without width on another line than the glyph
    // before it is a mark parted from its base. Only the marks each font carries itself: one
    // taken from a fallback font is shaped apart, alone.
    const struct
    {
        juce::Font font;
        std::vector<Mark> marks;
    } rows[] = {
        { lookAndFeel.getFontWithHeight (15.0f), { marks()[0], marks()[1], marks()[2], marks()[3], marks()[7] } },
        { juce::Font (juce::FontOptions (15.0f)), { marks()[0], marks()[1], marks()[2], marks()[5], marks()[6] } },
    };

    for (const auto& row : rows)
    {
        for (const auto& mark : row.marks)
        {
            for (const auto* place : { "wordwordwordword%word next", "w%o%r%d%w%o%r%d%w%o%r%d next", "a %b c" })
            {
                const auto text = juce::String::fromUTF8 (place).replace ("%", mark.text);
                SCOPED_TRACE (row.font.getTypefaceName() + ", " + mark.name + " in \"" + juce::String::fromUTF8 (place) + "\"");
                int partedMarks = 0;

                for (int width = 1; width <= 200; ++width)
                {
                    juce::GlyphArrangement glyphs;
                    glyphs.addFittedText (row.font, text, 0.0f, 0.0f, (float) width, 300.0f, juce::Justification::topLeft, 20);

                    for (int i = 1; i < glyphs.getNumGlyphs(); ++i)
                    {
                        const auto& glyph = glyphs.getGlyph (i);
                        const auto& before = glyphs.getGlyph (i - 1);

                        if (glyph.getRight() <= glyph.getLeft()
                            && std::abs (glyph.getBaselineY() - before.getBaselineY()) > 0.5f * before.getBounds().getHeight())
                        {
                            ++partedMarks;
                        }
                    }
                }

                EXPECT_EQ (partedMarks, 0);
            }
        }
    }
}

TEST_F (TextShaping, ALaidOutWordWiderThanItsLineGoesOnOnTheNextLines)
{
    // patches/juce/0022-…: a text layout put a word wider than its line on one line, past the
    // width, and cut the glyphs past the width from its last line. Now the word is broken
    // between its clusters: every glyph is laid out, within the width, and a mark (a glyph
    // without width) never starts a line apart from its base.
    const struct
    {
        juce::Font font;
        std::vector<Mark> marks;
    } rows[] = {
        { lookAndFeel.getFontWithHeight (15.0f), { marks()[0], marks()[1], marks()[2], marks()[3], marks()[7] } },
        { juce::Font (juce::FontOptions (15.0f)), { marks()[0], marks()[1], marks()[2], marks()[5], marks()[6] } },
    };

    const auto layOut = [] (const juce::Font& font, const juce::String& text, float width)
    {
        juce::AttributedString attributed;
        attributed.append (text, font, juce::Colours::white);
        juce::TextLayout layout;
        layout.createLayout (attributed, width);
        return layout;
    };

    for (const auto& row : rows)
    {
        for (const auto& mark : row.marks)
        {
            const auto text = juce::String::fromUTF8 ("wordwordwordword%word w%o%r%d%w%o%r%d%w%o%r%d next").replace ("%", mark.text);
            SCOPED_TRACE (row.font.getTypefaceName() + ", " + mark.name);
            const auto allGlyphs = halvane::test::glyphsButSpaces (layOut (row.font, text, 1.0e6f));

            for (int width = 30; width <= 200; ++width)
            {
                SCOPED_TRACE (width);
                const auto layout = layOut (row.font, text, (float) width);
                ASSERT_EQ (halvane::test::glyphsButSpaces (layout), allGlyphs);
                // A cluster is never parted: the marks of a row's last one may run a little over.
                ASSERT_LE (halvane::test::widestRow (layout), (float) width + 2.0f);

                for (const auto& line : layout)
                {
                    ASSERT_FALSE (line.runs.isEmpty() || line.runs.getFirst()->glyphs.isEmpty());
                    ASSERT_GT (line.runs.getFirst()->glyphs.getReference (0).width, 0.0f) << "a mark starts a line";
                }
            }
        }
    }
}

TEST_F (TextShaping, MarksBeforeALineBreakKeepTheBreak)
{
    // patches/juce/0021-…: a mark takes the line breaking class of the character before it.
    // After a row of two marks or more, the break after the next character went undecided: a
    // line feed or a carriage return there no longer ended its line, and the shaper, laying out
    // that line as one bidi paragraph, read its levels past their end. Each "%" becomes the mark.
    const struct
    {
        const char* text;
        int lines;
    } rows[] = {
        { "a%%\r\nb c", 2 },
        { "a%%\rb c", 2 },
        { "a%%\nb c", 2 },
        { "a%%%\r\nb\r\nc", 3 },
        { "a %%\r\n%%b\r\n%% c", 3 },
        { "%%\r\nb%%\rc%%\nd", 4 },
        { "a%%\n%%\nb c", 3 },
        { "a%%\r%%\rb c", 3 },
        { "\xd8\xa8%%\r\n\xd8\xa8 \xd8\xa8", 2 },
        { "a%b\r\n%c\r%d\n% e", 4 },
    };

    juce::Label label;
    label.setLookAndFeel (&lookAndFeel);

    for (const auto& font : fonts())
    {
        for (const auto& mark : { marks()[1], marks()[4], marks()[5] })
        {
            for (const auto& row : rows)
            {
                const auto text = juce::String::fromUTF8 (row.text).replace ("%", mark.text);
                SCOPED_TRACE (font.getTypefaceName() + ", " + mark.name + " in \""
                              + juce::String::fromUTF8 (row.text).replace ("\r", "\\r").replace ("\n", "\\n") + "\"");

                juce::GlyphArrangement glyphs;
                glyphs.addJustifiedText (font, text, 0.0f, 0.0f, 1000.0f, juce::Justification::left);
                // A glyph from a fallback font may sit a little off its line's baseline.
                std::set<float> baselines;

                for (const auto& glyph : glyphs)
                    if (! glyph.isWhitespace())
                        baselines.insert (glyph.getBaselineY());

                int lines = 0;
                float lastLine = -1000.0f;

                for (const auto baseline : baselines)
                    if (baseline - std::exchange (lastLine, baseline) > 0.5f * font.getHeight())
                        ++lines;

                EXPECT_EQ (lines, row.lines);

                label.setText (text, juce::dontSendNotification);
                label.setFont (font);
                auto image = clearImage (300, 100);
                juce::Graphics g (image);
                const auto wholeWidth = (int) juce::GlyphArrangement::getStringWidth (font, text) + 10;

                for (int width = 1; width <= wholeWidth; ++width)
                    drawAtWidth (g, font, text, label, width);
            }
        }
    }

    label.setLookAndFeel (nullptr);
}
} // namespace

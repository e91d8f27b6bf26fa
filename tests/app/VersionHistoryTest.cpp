#include "VersionHistory.h"
#include "look/GUI_LookAndFeel.h"
#include "look/Palette.h"

#include <MarkdownText.h>
#include <MessagePump.h>
#include <Modal.h>
#include <ModalDialog.h>
#include <WideWords.h>

#include <gtest/gtest.h>

namespace
{
using halvane::test::pumpMessagesUntil;

/** The version-history dialog shown over a window-sized component in the application's look. */
class VersionHistory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::Typeface::clearTypefaceCache();
        window.setLookAndFeel (&lookAndFeel);
        window.setSize (1400, 1000);
    }

    void TearDown() override
    {
        for (auto* modal : Sorvan::Modal::getOpenModals())
            modal->dismiss();

        pumpMessagesUntil ([]
                           { return Sorvan::Modal::getOpenModals().isEmpty(); });
        window.setLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    /** The viewer of the dialog show left on screen. */
    Sorvan::MarkdownViewerComponent* shownViewer() const
    {
        if (Sorvan::Modal::getOpenModals().isEmpty())
            return nullptr;

        auto* dialog = dynamic_cast<Sorvan::ModalDialog*> (Sorvan::Modal::getOpenModals().getLast());

        if (dialog == nullptr || dialog->title != "Version History")
            return nullptr;

        for (auto* child : dialog->getChildren())
            if (auto* viewer = dynamic_cast<Sorvan::MarkdownViewerComponent*> (child))
                return viewer;

        return nullptr;
    }

    /** Presses the dialog's "OK", which lets it go. */
    static void close()
    {
        auto* dialog = dynamic_cast<Sorvan::ModalDialog*> (Sorvan::Modal::getOpenModals().getLast());
        ASSERT_NE (dialog, nullptr);
        dialog->dialogButtons[0].triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([]
                                        { return Sorvan::Modal::getOpenModals().isEmpty(); }));
    }

    static int textItems (const Sorvan::MarkdownGroup& document)
    {
        int count = 0;

        for (auto* item : document.items)
            count += dynamic_cast<Sorvan::MarkdownText*> (item) != nullptr ? 1 : 0;

        return count;
    }

    GUI_LookAndFeel lookAndFeel;
    juce::Component window;
};

TEST_F (VersionHistory, LongLinesShowTheirTopAtOnceAndKeepTheirBreaks)
{
    // About 114,000 characters of release notes: as one line, and as lines that end with a lone
    // carriage return.
    juce::StringArray notes;

    for (int i = 0; notes.joinIntoString (" ").length() < 114000; ++i)
        notes.add ("Version 3." + juce::String (i) + ": the download queue, the library folders and the sign-in behave better now.");

    const struct
    {
        const char* name;
        juce::String text;
        int lines;
    } cases[] = {
        { "one line", notes.joinIntoString (" "), 1 },
        { "lines ended by a carriage return", notes.joinIntoString ("\r") + "\r", notes.size() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ::VersionHistory::show (window, c.text, Palette::text);

        auto* viewer = shownViewer();
        ASSERT_NE (viewer, nullptr);
        ASSERT_NE (viewer->content.document, nullptr);
        auto& document = *viewer->content.document;

        // The top is laid out and on the page; most of the text is not yet.
        EXPECT_FALSE (viewer->isLaidOut());
        EXPECT_GE (viewer->content.getHeight(), viewer->getHeight());
        int laidOutCharacters = 0;

        for (int i = 0; i < viewer->content.laidOutItems; ++i)
            laidOutCharacters += document.items[i]->getText().length();

        EXPECT_LT (laidOutCharacters, c.text.length() / 4);

        if (c.lines > 1)
            EXPECT_EQ (textItems (document), c.lines);
        else
            EXPECT_GT (textItems (document), c.text.length() / Sorvan::MarkdownText::pieceCharacters);

        // Every line is there to read, as it was written (the last "\r" ends an empty line).
        EXPECT_EQ (document.getText(), c.lines > 1 ? c.text.replace ("\r", "\n") + "\n\n" : c.text + "\n");

        // The rest follows.
        ASSERT_TRUE (pumpMessagesUntil ([viewer]
                                        { return viewer->isLaidOut(); },
                                        120000));
        EXPECT_EQ (viewer->content.getHeight(), document.getHeight() + 2 * viewer->content.margin);

        close();
    }
}

TEST_F (VersionHistory, ControlCharactersNeverReachTheLayout)
{
    // U+001C to U+001E end a paragraph but not a line in the framework's shaping, which then reads
    // past its buffer. A lead byte followed by one that does not continue it once read as the lead
    // byte's bits (0xDC as U+001C); now it reads as U+FFFD.
    const struct
    {
        const char* name;
        juce::String line;
        juce::String shown;
    } cases[] = {
        { "U+001C", juce::String::fromUTF8 ("# Version 3.1.6\n- fixed \x1c the queue"), "Version 3.1.6\nfixed  the queue\n" },
        { "U+001D", juce::String::fromUTF8 ("# Version 3.1.6\n- fixed \x1d the queue"), "Version 3.1.6\nfixed  the queue\n" },
        { "U+001E", juce::String::fromUTF8 ("# Version 3.1.6\n- fixed \x1e the queue"), "Version 3.1.6\nfixed  the queue\n" },
        { "bytes DC 72", juce::String::fromUTF8 ("# Version 3.1.6\n- fixed \334r the queue"), juce::String::fromUTF8 ("Version 3.1.6\nfixed \xef\xbf\xbdr the queue\n") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ::VersionHistory::show (window, c.line, Palette::text);

        auto* viewer = shownViewer();
        ASSERT_NE (viewer, nullptr);
        ASSERT_TRUE (pumpMessagesUntil ([viewer]
                                        { return viewer->isLaidOut(); }));
        EXPECT_EQ (viewer->content.document->getText(), c.shown);

        // Drawn as well as laid out.
        const auto image = viewer->createComponentSnapshot (viewer->getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (image.isValid());

        close();
    }
}

TEST_F (VersionHistory, MarksAfterSpacesAndTabsAreShownAtEveryWidth)
{
    // A combining mark joins the cluster of a space or tab before it, where the lines may
    // break; the framework's layout read past its glyphs there ("a \u0300").
    juce::StringArray lines;

    for (const auto code : { 0x300, 0x301, 0x308, 0x20dd, 0x651, 0x200d, 0xfe0f })
    {
        const auto mark = juce::String::charToString ((juce::juce_wchar) code);
        lines.add ("# Version 3.1." + juce::String (code) + " " + mark);
        lines.add ("- fixed " + mark + " the queue " + mark + mark + mark);
        lines.add (mark + "starts a line\tand " + mark + "\t" + mark);
        lines.add ("1 " + mark);
        lines.add ("");
    }

    const auto markdown = lines.joinIntoString ("\n");
    const auto style = ::VersionHistory::makeDialogTextStyle (window, Palette::text);
    auto image = juce::Image (juce::Image::ARGB, 600, 300, true);
    juce::Graphics g (image);

    for (int width = 1; width <= 600; ++width)
    {
        SCOPED_TRACE (width);
        const auto document = Sorvan::MarkdownViewerComponent::parseMarkdown (style, markdown, width);
        ASSERT_NE (document, nullptr);
        // Measuring lays every line out; the top is drawn.
        EXPECT_GT (document->getHeight(), 0);
        document->draw (g, { 0.0f, 0.0f, (float) width, 300.0f });
    }

    // The dialog at its first paint, marks and all.
    ::VersionHistory::show (window, markdown, Palette::text);
    auto* viewer = shownViewer();
    ASSERT_NE (viewer, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([viewer]
                                    { return viewer->isLaidOut(); }));
    EXPECT_TRUE (viewer->content.document->getText().contains (juce::String::charToString (0x300) + " the queue"));
    EXPECT_TRUE (viewer->createComponentSnapshot (viewer->getLocalBounds(), true, 1.0f).isValid());
    close();
}

TEST_F (VersionHistory, ANarrowWindowShowsEveryCharacterOfAWordWiderThanItsLine)
{
    // The viewer is the window less 400: 200 wide, its text 160 (the floor of 200 less the
    // margins) on a page the viewer clips.
    window.setSize (600, 800);
    const juce::StringArray lines { "# Version 3.1.6", halvane::test::thaiSentence, "- " + halvane::test::thaiItem, "- SHA-256: " + halvane::test::checksum };
    ::VersionHistory::show (window, lines.joinIntoString ("\n"), Palette::text);

    auto* viewer = shownViewer();
    ASSERT_NE (viewer, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([viewer]
                                    { return viewer->isLaidOut(); }));
    auto& document = *viewer->content.document;
    ASSERT_EQ (document.getWidth(), 160);
    ASSERT_EQ (textItems (document), lines.size());

    const auto style = ::VersionHistory::makeDialogTextStyle (window, Palette::text);

    for (auto* item : document.items)
    {
        auto* text = dynamic_cast<Sorvan::MarkdownText*> (item);

        if (text == nullptr || text->plainText == "Version 3.1.6")
            continue;

        SCOPED_TRACE (text->plainText);
        juce::AttributedString unbounded;
        unbounded.append (text->plainText, style.font.withHeight (style.bodyHeight), style.bodyColour);
        juce::TextLayout whole;
        whole.createLayout (unbounded, 1.0e6f);

        EXPECT_GT (text->textLayout.getNumLines(), 1);
        EXPECT_LE (halvane::test::widestRow (text->textLayout), (float) (document.getWidth() - text->indent - text->bulletWidth) + 0.01f);
        EXPECT_EQ (halvane::test::glyphsButSpaces (text->textLayout), halvane::test::glyphsButSpaces (whole));
    }

    // The page is as tall as all those rows: the viewer scrolls down to the last.
    EXPECT_EQ (viewer->content.getHeight(), document.getHeight() + 2 * viewer->content.margin);
    close();
}
} // namespace

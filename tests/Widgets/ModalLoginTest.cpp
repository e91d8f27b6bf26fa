/*
 * Tests the sign-in modal in four groups: the email and password checks as static functions, the
 * error box that turns link markup and bare web addresses into clickable ranges, the opening of a
 * clicked link through an xdg-open script that logs its arguments, and the live form shown over a
 * desktop window. The error-box tests rely on setErrorText filling errorText and links in one
 * call, and on getLinkAt mapping a point to a link index or a negative value. The form tests drive
 * it through showOver, buttonClicked, keyboard events and setEnabled, then read back its layout,
 * focus and busy cover.
 */
#include <Logging.h>
#include <LookAndFeel.h>
#include <ModalLogin.h>
#include <GetLogWindow.h>
#include <platform/BrowserLauncher.h>

#include "ModalTestWindows.h"

#include <MessagePump.h>
#include <PrivateHome.h>
#include <ScopedEnvironment.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{
using Sorvan::ModalLogin;

// The character the password field shows for each typed one while the password is hidden;
// getPasswordCharacter gives 0 instead once the password is revealed.
constexpr juce::juce_wchar bullet = 0x2022;

//==============================================================================
TEST (SignInChecks, EmailAddressTable)
{
    const struct
    {
        const char* text;
        bool valid;
    } rows[] = {
        { "a@b.cd", true },
        { "first.last@mail.example.com", true },
        { "a@b.c", false },
        { "@b.cd", false },
        { "a@.cd", false },
        { "a@bcd", false },
        { "abc.de", false },
        { "", false },
        { "a b@c d.e f", true },
        { "a@b..cd", true },
        { "a@@b.cd", true },
        { "a@b.cd@", true },
        { "a@b.c\nd", false },
        { "a@b.cd\r", false },
        { "\xc3\xa9@\xc3\xa9.\xc3\xa9", true },
    };

    for (const auto& row : rows)
    {
        // Prints the failing row with its line breaks written as \n and \r, so rows that differ
        // only by an invisible break can be told apart in the output.
        SCOPED_TRACE (juce::String::fromUTF8 (row.text).replace ("\n", "\\n").replace ("\r", "\\r"));
        EXPECT_EQ (ModalLogin::isValidEmailAddress (juce::String::fromUTF8 (row.text)), row.valid);
    }
}

/** Every short text over the characters that matter gets the answer of the regular expression
    the check stands in for (safe for inputs this short). */
TEST (SignInChecks, EmailAgreesWithTheRegularExpressionOnShortTexts)
{
    // In ECMAScript a dot matches no line terminator, and regex_match needs the whole text to
    // match, so any text holding "\n" is rejected here, and the check must reject it too.
    const std::regex pattern (".+?@.+?\\..{2,}", std::regex::ECMAScript);
    // Each piece is appended whole, so the multi-byte UTF-8 piece is never split and every
    // generated text stays valid for fromUTF8.
    const char* pieces[] = { "a", "@", ".", "\n", "\xc3\xa9" };
    std::vector<std::string> texts { "" };
    int compared = 0;

    // Each pass appends every piece to every text of the previous length, so pass n holds 5^n
    // texts.
    for (int length = 1; length <= 6; ++length)
    {
        std::vector<std::string> longer;

        for (const auto& text : texts)
            for (const auto* piece : pieces)
                longer.push_back (text + piece);

        for (const auto& text : longer)
        {
            ++compared;
            // ASSERT stops at the first disagreement and prints that text, instead of reporting
            // thousands of follow-on failures.
            ASSERT_EQ (ModalLogin::isValidEmailAddress (juce::String::fromUTF8 (text.c_str())), std::regex_match (text, pattern))
                << juce::String::fromUTF8 (text.c_str()).replace ("\n", "\\n");
        }

        // Only the newest length is kept, because the shorter texts were already compared in
        // earlier passes.
        texts = std::move (longer);
    }

    // Fails if generation produced too few texts; as written it yields 5 + 25 + 125 + 625 + 3125 +
    // 15625 = 19530.
    EXPECT_GT (compared, 15000);
}

TEST (SignInChecks, LongPasteIsCheckedWithoutTrouble)
{
    // Far longer than anything typed, to show the check returns on a pasted blob; each case below
    // differs from a valid address in one feature.
    const auto filler = juce::String::repeatedString ("a", 200000);

    // The long run may sit in the part before the @ or in the domain before the dot.
    EXPECT_TRUE (ModalLogin::isValidEmailAddress (filler + "@b.cd"));
    EXPECT_TRUE (ModalLogin::isValidEmailAddress ("x@y" + filler + ".cd"));
    // These cases have no @ at all, then an @ with no dot after it, then a valid address followed
    // by a line break, which no match may cross.
    EXPECT_FALSE (ModalLogin::isValidEmailAddress (filler));
    EXPECT_FALSE (ModalLogin::isValidEmailAddress (filler + "@" + filler));
    EXPECT_FALSE (ModalLogin::isValidEmailAddress ("a@b.cd\n" + filler));
}

TEST (SignInChecks, PasswordLength)
{
    // Eight characters is the shortest accepted length, since seven fails; blanks count like any
    // other character and are not trimmed.
    EXPECT_TRUE (ModalLogin::isValidPassword ("12345678"));
    EXPECT_TRUE (ModalLogin::isValidPassword ("        "));
    EXPECT_TRUE (ModalLogin::isValidPassword (juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")));
    EXPECT_FALSE (ModalLogin::isValidPassword ("1234567"));
    EXPECT_FALSE (ModalLogin::isValidPassword (""));
}

//==============================================================================
struct ExpectedLink
{
    // A link's character range in the shown text, with end exclusive, and the address the link
    // opens.
    int first, end;
    const char* url;
};

TEST (SignInErrorBox, LinkMarkupIsTakenOutOfTheText)
{
    // In the first row "Sign-in failed. " is 16 characters and "Reset password" is 14, so the
    // label covers 16 to 30. A bare address keeps its text, and in these rows its range ends at a
    // blank or at the end of the text: "See " is 4 characters plus 23 for the address gives 4 to
    // 27. Adjacent labels get adjacent ranges (0 to 1, then 1 to 2), and addresses such as u1 are
    // kept as links here without any scheme check.
    const struct
    {
        const char* text;
        const char* shown;
        std::vector<ExpectedLink> links;
    } rows[] = {
        { "Sign-in failed. [Reset password](https://x.example/reset) now.", "Sign-in failed. Reset password now.", { { 16, 30, "https://x.example/reset" } } },
        { "See https://x.example/a?b=c for help", "See https://x.example/a?b=c for help", { { 4, 27, "https://x.example/a?b=c" } } },
        { "Go to https://x.example/end", "Go to https://x.example/end", { { 6, 27, "https://x.example/end" } } },
        { "[a](u1)[b](u2) and http://c", "ab and http://c", { { 0, 1, "u1" }, { 1, 2, "u2" }, { 7, 15, "http://c" } } },
        { "https://x.example [label](https://y.example) tail", "https://x.example label tail", { { 0, 17, "https://x.example" }, { 18, 23, "https://y.example" } } },
        // A "[" that does not start a whole link ends the search: what follows is plain text.
        { "Broken [link https://x.example", "Broken [link https://x.example", {} },
        { "[ok](u) then [bad] https://x.example", "ok then [bad] https://x.example", { { 0, 2, "u" } } },
        // Nothing left to look for: the rest is kept as it is.
        { "No links here.", "No links here.", {} },
        { "[ok](u) and a plain tail", "ok and a plain tail", { { 0, 2, "u" } } },
        { "", "", {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        // A fresh box for each row, so links left from an earlier row cannot cover for a missing
        // one.
        ModalLogin::ErrorBox box;
        box.setErrorText (row.text, 600);

        // Both the stored errorText and the component's getText must be free of the markup.
        EXPECT_EQ (box.errorText, row.shown);
        EXPECT_EQ (box.getText(), row.shown);
        // ASSERT, so a wrong link count stops the row before the loop indexes past either vector.
        ASSERT_EQ (box.links.size(), row.links.size());

        for (size_t i = 0; i < row.links.size(); ++i)
        {
            EXPECT_EQ (box.links[i].first, row.links[i].first) << "link " << i;
            EXPECT_EQ (box.links[i].end, row.links[i].end) << "link " << i;
            EXPECT_EQ (box.links[i].url, row.links[i].url) << "link " << i;
        }
    }
}

// Builds a left-button press at position on target, which is both the event component and the
// originator. The same point and time serve as the mouse-down position and time, with one click
// and no drag, so mouseDown sees an ordinary single click.
juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             1.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &target,
             &target,
             now,
             position,
             now,
             1,
             false };
}

// Counts a pixel as link-coloured when its blue channel exceeds red by more than 40. For example
// (60, 60, 120) counts, while grey text or an anti-aliased edge such as (128, 128, 140) does not.
bool isLinkBlue (juce::Colour c)
{
    return c.getBlue() > c.getRed() + 40;
}

/** The union test of the rendered link colour against the hit boxes: every clearly blue pixel
    lies in a box of a link, and every link has blue pixels in its boxes. */
TEST (SignInErrorBox, HitBoxesCoverTheDrawnLinksAfterLigaturesAndBlanks)
{
    // The texts mix letter runs that fonts may join (such as "ffi" and "ffl"), a tab, runs of
    // blanks, non-ASCII UTF-8, a bare address next to a labelled link, and two labels with nothing
    // between them. The hit boxes must follow the drawn glyphs through all of these.
    const char* texts[] = {
        "office fine ffl affix \t   [Help](https://h.example/help) fi",
        "Effizienz \xe2\x80\x93 Einfl\xc3\xbcsse   https://h.example/x?y=1 officially [two](https://t.example/) end",
        "[first](https://a.example/)[second](https://b.example/)",
    };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        ModalLogin::ErrorBox box;
        box.setErrorText (juce::String::fromUTF8 (text), 853);
        ASSERT_FALSE (box.links.empty());
        // The height is the bottom of the laid-out text plus 4, so the snapshot holds every line.
        box.setBounds (0, 0, 853, juce::roundToInt (box.getTextBottom()) + 4);

        // Rendered at scale 1, so each image pixel lines up with one unit of the box's coordinates
        // for getLinkAt.
        const auto image = box.createComponentSnapshot (box.getLocalBounds(), false, 1.0f);
        std::vector<int> bluePerLink (box.links.size(), 0);
        int strayBlue = 0;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                if (! isLinkBlue (image.getPixelAt (x, y)))
                    continue;

                // Tests the pixel's centre, so a pixel that straddles a box edge is judged by its
                // middle rather than by its top-left corner.
                const auto hit = box.getLinkAt ({ (float) x + 0.5f, (float) y + 0.5f });

                if (hit < 0)
                    ++strayBlue;
                else
                    ++bluePerLink[(size_t) hit];
            }
        }

        // No blue may lie outside every hit box; a box that misses part of a drawn label fails
        // here.
        EXPECT_EQ (strayBlue, 0);

        // Each link needs more than 20 blue pixels, so a box placed beside its label instead of
        // over it fails here.
        for (size_t i = 0; i < bluePerLink.size(); ++i)
            EXPECT_GT (bluePerLink[i], 20) << "link " << i;

        // The plain words before the first link are not part of it.
        if (box.links.front().first > 0)
        {
            // (12, 12) lies on the first line's opening word, which is plain text whenever the
            // first link starts after character 0.
            EXPECT_LT (box.getLinkAt ({ 12.0f, 12.0f }), 0);
        }
    }
}

//==============================================================================
/** A stand-in for xdg-open, first on PATH, that records each call's arguments. */
class BrowserOpener : public ::testing::Test
{
protected:
    // Writes a shell script named xdg-open into bin. For each call, the script appends the
    // argument count and then each argument to calls, with every field ended by a NUL byte, so
    // arguments holding blanks, quotes or newlines stay whole. bin then goes first on PATH,
    // falling back to /usr/bin:/bin when PATH is unset. The last ASSERT checks that the program
    // search finds this script.
    void SetUp() override
    {
        bin = home.getRoot().getChildFile ("bin");
        ASSERT_TRUE (bin.createDirectory().wasOk());
        const auto script = bin.getChildFile ("xdg-open");
        ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> \"" + calls.getFullPathName() + "\"\n", false, false, "\n"));
        ASSERT_TRUE (script.setExecutePermission (true));
        environment.set ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"));
        ASSERT_EQ (Sorvan::platform::findProgramOnPath ("xdg-open"), script);
    }

    /** Each call's arguments, as recorded. */
    std::vector<juce::StringArray> recordedCalls() const
    {
        // Splits the file at NUL bytes; bytes after the last NUL form no field, so a record still
        // being written is left out. A missing file leaves the block empty and gives no calls.
        juce::MemoryBlock bytes;
        calls.loadFileAsData (bytes);
        juce::StringArray fields;
        const auto* data = static_cast<const char*> (bytes.getData());

        for (size_t start = 0, i = 0; i < bytes.getSize(); ++i)
        {
            if (data[i] == '\0')
            {
                fields.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
                start = i + 1;
            }
        }

        std::vector<juce::StringArray> result;

        // Each record is a count field followed by that many arguments: "1\0u\0" becomes the
        // fields ["1", "u"] and one call ["u"]. The bound on i + k stops a record that is cut
        // short at the end of the fields.
        for (int i = 0; i < fields.size();)
        {
            const auto count = fields[i].getIntValue();
            juce::StringArray arguments;

            for (int k = 1; k <= count && i + k < fields.size(); ++k)
                arguments.add (fields[i + k]);

            result.push_back (arguments);
            i += count + 1;
        }

        return result;
    }

    // Presses the middle of the link's first hit box, so the click lands inside the link however
    // its boxes wrap.
    void clickLink (ModalLogin::ErrorBox& box, size_t index)
    {
        ASSERT_LT (index, box.links.size());
        ASSERT_FALSE (box.links[index].boxes.empty());
        box.mouseDown (mouseEventAt (box, box.links[index].boxes.front().getCentre()));
    }

    // Declared before calls, whose initialiser reads it; members are destroyed in reverse, so
    // environment goes before home.
    halvane::test::PrivateHome home;
    halvane::test::ScopedEnvironment environment;
    juce::File bin;
    juce::File calls = home.getRoot().getChildFile ("calls");
};

TEST_F (BrowserOpener, HostileLinksReachTheOpenerAsOneLiteralArgumentOrNotAtAll)
{
    // A file the shell text in the address would create if any part of it ran in a shell; its
    // absence at the end shows none did.
    const auto marker = home.getRoot().getChildFile ("pwned");
    const auto hostile = "https://e.example/\"; touch " + marker.getFullPathName() + "; echo \"$(touch " + marker.getFullPathName() + ")`id`";
    // Four rows are refused: two non-web schemes, a relative path, and a text whose backquoted
    // part would run a command in a shell. clickLink asserts that a first link exists, so every
    // row, refused ones included, must leave the box a link to click. The two accepted rows carry
    // quotes, semicolons, $( ) and backquotes: once as a labelled link, and once as a bare address
    // with its blanks written as %20 so it stays one address.
    const struct
    {
        juce::String text;
        bool opens;
    } rows[] = {
        { "[script](javascript:alert(1))", false },
        { "[file](file:///etc/passwd)", false },
        { "[relative](/login)", false },
        { "http`touch${IFS}" + marker.getFullPathName() + "` is no address", false },
        { "[help](" + hostile + ")", true },
        { "plain " + hostile.replace (" ", "%20"), true },
    };

    // One box serves every row; each setErrorText call sets the links anew, so index 0 is the
    // current row's first link.
    ModalLogin::ErrorBox box;
    std::vector<juce::String> expected;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        box.setErrorText (row.text, 853);
        clickLink (box, 0);

        if (row.opens)
        {
            // The expected argument is the link's address exactly as stored; the wait covers the
            // opener running after the click returns.
            expected.push_back (box.links[0].url);
            ASSERT_TRUE (halvane::test::pumpMessagesUntil ([&]
                                                           { return recordedCalls().size() == expected.size(); }));
        }
    }

    // The refused ones came first: had any of them started the opener, the calls would not line up.
    const auto recorded = recordedCalls();
    ASSERT_EQ (recorded.size(), expected.size());

    for (size_t i = 0; i < recorded.size(); ++i)
    {
        // Exactly one argument per call, since splitting the address at its blanks or quotes would
        // give more.
        ASSERT_EQ (recorded[i].size(), 1);
        EXPECT_EQ (recorded[i][0], expected[i]);
    }

    // The stored address still holds the command text, so the comparison above was made against
    // that text itself.
    EXPECT_TRUE (expected[0].contains ("$(touch"));
    EXPECT_FALSE (marker.exists());
}

TEST_F (BrowserOpener, ClickOutsideTheLinksOpensNothing)
{
    ModalLogin::ErrorBox box;
    box.setErrorText ("Read the [guide](https://g.example/) first", 853);
    // (12, 12) falls on the plain word "Read", and (840, 30) lies past the end of the short text.
    box.setBounds (0, 0, 853, 40);

    box.mouseDown (mouseEventAt (box, { 12.0f, 12.0f }));
    box.mouseDown (mouseEventAt (box, { 840.0f, 30.0f }));
    clickLink (box, 0);

    // Opening is asynchronous, so wait for the first call. Had either earlier press opened
    // something, its call would have been recorded first, and the count or address below would
    // differ.
    ASSERT_TRUE (halvane::test::pumpMessagesUntil ([this]
                                                   { return ! recordedCalls().empty(); }));
    ASSERT_EQ (recordedCalls().size(), 1u);
    EXPECT_EQ (recordedCalls()[0], juce::StringArray ("https://g.example/"));
}

//==============================================================================
/** The form over a window on the (virtual) desktop, for real keyboard focus. */
class SignInFormGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cached typefaces are cleared here and in TearDown, so no test starts with fonts loaded
        // by another.
        juce::Typeface::clearTypefaceCache();
        parent.setLookAndFeel (&lookAndFeel);
        parent.setBounds (0, 0, 1200, 900);
        // A real desktop window with a peer, so keyboard focus and key() work; toFront(true) asks
        // for the focus as well.
        parent.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        parent.setVisible (true);
        parent.toFront (true);
        form.busyText = "Logging you in.\n\nPlease wait.";
        form.onSubmit = [this]
        { ++submissions; };
        // The form's Return gate reads its key state from returnKey, which the Return tests hold,
        // press and release by hand.
        form.keyGate.setSources (returnKey.sources());
    }

    void TearDown() override
    {
        // Dismissed while parent is still on the desktop; the rest of SetUp is then undone in
        // reverse.
        form.dismiss();
        parent.removeFromDesktop();
        parent.setLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    void fill (const juce::String& email, const juce::String& password)
    {
        // Passing false sends no text-change message, so filling in the fields triggers nothing by
        // itself.
        form.emailField.editor.setText (email, false);
        form.passwordField.editor.setText (password, false);
    }

    Sorvan::LookAndFeel lookAndFeel;
    juce::Component parent;
    // 1013 is the form's width; 80 on each side leaves fieldWidth 853.
    ModalLogin form { 1013 };
    int submissions = 0;
    modaltest::ReturnKey returnKey;

    // Sends the key through the window's peer, as typed keys arrive, so it reaches whatever has
    // the focus. It needs parent on the desktop so that getPeer is not null.
    bool key (int keyCode, juce::juce_wchar character = 0) { return parent.getPeer()->handleKeyPress (juce::KeyPress (keyCode, {}, character)); }
};

TEST_F (SignInFormGui, BuildsItsFieldsAndButtons)
{
    form.showOver (parent);

    // Centred in the 1200 by 900 parent, with x = 600 - 1013 / 2 = 94 in integer arithmetic.
    EXPECT_EQ (form.getBounds().getCentre(), parent.getLocalBounds().getCentre());
    EXPECT_EQ (form.getBounds().getWidth(), 1013);
    EXPECT_EQ (form.getBounds().getHeight(), 480);
    EXPECT_EQ (form.fieldWidth, 853);
    // The fields sit at x 80, 100 apart. The sign-in button is centred (423 + 166 / 2 = 506), and
    // its bottom at 420 sits 60 above the form's 480.
    EXPECT_EQ (form.emailField.getBounds(), juce::Rectangle<int> (80, 200, 853, 50));
    EXPECT_EQ (form.passwordField.getBounds(), juce::Rectangle<int> (80, 300, 853, 50));
    EXPECT_EQ (form.submitButton.getBounds(), juce::Rectangle<int> (423, 391, 166, 29));
    // The reveal button sits at the right end of the password field.
    EXPECT_EQ (form.revealButton.getBounds(), juce::Rectangle<int> (853 - 50, 2, 46, 46));
    EXPECT_EQ (form.passwordField.editor.getPasswordCharacter(), bullet);
    EXPECT_EQ (form.emailField.editor.getPasswordCharacter(), 0);
    EXPECT_FALSE (form.errorBox.isVisible());
    EXPECT_FALSE (form.saveLogButton.isVisible());
    EXPECT_FALSE (form.busyCover.isVisible());
    EXPECT_EQ (form.getTitle(), "Login Dialog");
}

TEST_F (SignInFormGui, ChecksComeFirstAndAPassingSubmissionDisablesTheForm)
{
    form.showOver (parent);

    const struct
    {
        // The first row has both fields wrong and reports the address, so the address is checked
        // before the password.
        juce::String email, password, error;
    } rows[] = {
        { "not an address", "", "You must enter a valid email address" },
        { "a@b.c", "long enough", "You must enter a valid email address" },
        { "a@b.cd", "1234567", "You must enter a valid password" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.error);
        // Clears the previous row's error, so each row's message comes from its own click.
        form.setError ({});
        fill (row.email, row.password);
        // Called directly, so the click is handled at once and the results can be read without
        // pumping messages.
        form.buttonClicked (&form.submitButton);
        EXPECT_EQ (form.errorBox.errorText, row.error);
        EXPECT_TRUE (form.isEnabled());
        EXPECT_EQ (submissions, 0);
    }

    fill ("a@b.cd", "12345678");
    // triggerClick delivers the click through the message loop, hence the wait.
    form.submitButton.triggerClick();
    ASSERT_TRUE (halvane::test::pumpMessagesUntil ([this]
                                                   { return submissions == 1; }));

    // A passing submission disables the form, clears the error without changing the height, and
    // shows the busy cover with busyText and a running timer.
    EXPECT_FALSE (form.isEnabled());
    EXPECT_TRUE (form.errorBox.errorText.isEmpty());
    EXPECT_EQ (form.getHeight(), 480);
    EXPECT_TRUE (form.busyCover.isVisible());
    EXPECT_TRUE (form.busyCover.isTimerRunning());
    EXPECT_EQ (form.busyCover.text, form.busyText);

    // Return while disabled does nothing.
    EXPECT_FALSE (form.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (submissions, 1);

    // The failure path: set the error, then enable the form. Enabling hides the cover and stops
    // its timer.
    form.setError ("Wrong password");
    form.setEnabled (true);
    EXPECT_FALSE (form.busyCover.isVisible());
    EXPECT_FALSE (form.busyCover.isTimerRunning());
}

/** The busy cover animates at 60 Hz only while the form is shown and busy: a successful sign-in
    dismisses the form while it is still disabled. */
TEST_F (SignInFormGui, BusyAnimationRunsOnlyWhileTheShownFormIsBusy)
{
    form.showOver (parent);
    fill ("a@b.cd", "12345678");
    // buttonClicked is synchronous, so the count is checked without pumping messages.
    form.buttonClicked (&form.submitButton);
    ASSERT_EQ (submissions, 1);
    EXPECT_TRUE (form.busyCover.isTimerRunning());

    // Dismissing stops the timer but leaves the form disabled.
    form.dismiss();
    EXPECT_FALSE (form.isEnabled());
    EXPECT_FALSE (form.busyCover.isTimerRunning());

    // Shown again while still busy, it animates again until it is enabled.
    form.showOver (parent);
    EXPECT_TRUE (form.busyCover.isTimerRunning());
    form.setEnabled (true);
    EXPECT_FALSE (form.busyCover.isTimerRunning());
    EXPECT_FALSE (form.busyCover.isVisible());
}

TEST_F (SignInFormGui, ErrorGrowsTheFormAroundItsCentre)
{
    form.showOver (parent);
    const auto centre = form.getBounds().getCentre();

    form.setError ("The server could not sign you in. Please check the e-mail address and the password you entered, "
                   "and try again in a few minutes. When the trouble stays, write to support and attach the log: "
                   "[support](https://support.example/) will answer within a day.");
    // The text wraps to three lines at the 853 width, and the heights below depend on that.
    ASSERT_EQ (form.errorBox.layout.getNumLines(), 3);

    // The box height is the text bottom rounded up, at least 0, plus 4. The form grows to 510 + h
    // (h = 64 gives 574), and the button row moves to 390 + h + 31.
    const auto h = juce::jmax (0, (int) std::ceil (form.errorBox.getTextBottom())) + 4;
    EXPECT_GT (h, 60);
    EXPECT_EQ (form.getHeight(), 510 + h);
    // The form grows about its centre, and an odd growth cannot split evenly, hence the 1 pixel
    // allowance; x stays 600 - 506 = 94.
    EXPECT_LE (std::abs (form.getBounds().getCentreY() - centre.getY()), 1);
    EXPECT_EQ (form.getX(), 600 - 1013 / 2);
    EXPECT_EQ (form.errorBox.getBounds(), juce::Rectangle<int> (80, 390, 853, h));
    EXPECT_TRUE (form.errorBox.isVisible());
    EXPECT_EQ (form.submitButton.getY(), 390 + h + 31);
    // The save-log button appears with the error, lined up with the fields at x 80 on the sign-in
    // button's row.
    EXPECT_TRUE (form.saveLogButton.isVisible());
    EXPECT_EQ (form.saveLogButton.getBounds(), juce::Rectangle<int> (80, form.submitButton.getY(), 150, 29));

    // Clearing the error restores the first layout and the exact centre.
    form.setError ({});
    EXPECT_EQ (form.getHeight(), 480);
    EXPECT_EQ (form.getBounds().getCentre(), centre);
    EXPECT_FALSE (form.errorBox.isVisible());
    EXPECT_FALSE (form.saveLogButton.isVisible());
    EXPECT_EQ (form.submitButton.getY(), 391);
}

TEST_F (SignInFormGui, EscapeIsLeftToOthers)
{
    // The form is neither shown nor focused. keyPressed returns false for Escape and for a plain
    // letter, leaving both to other handlers.
    EXPECT_FALSE (form.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (form.keyPressed (juce::KeyPress ('a', {}, 'a')));
}

TEST_F (SignInFormGui, SaveLogWritesTheSupportInformationToTheDesktop)
{
    // A private home keeps the Desktop folder and the written file out of the real home.
    halvane::test::PrivateHome home;
    // Deleted here and at the end, so the message goes into a fresh logging instance and none is
    // left for later tests.
    Sorvan::Logging::deleteInstance();
    Sorvan::Logging::logMessage ("line one\nline two", Sorvan::LogLevel::info);

    const auto desktop = home.getHome().getChildFile ("Desktop");
    // The file name is the log window's name with "logging window" replaced by "Support Info",
    // plus .txt.
    const auto name = Sorvan::getLogWindow (form).getName().replace ("logging window", "Support Info") + ".txt";
    ASSERT_FALSE (desktop.exists());

    // The save runs through the message loop, hence the wait; Desktop did not exist before, so the
    // save also creates it.
    form.saveLogButton.triggerClick();
    ASSERT_TRUE (halvane::test::pumpMessagesUntil ([&]
                                                   { return desktop.getChildFile (name).existsAsFile(); }));
    const auto text = desktop.getChildFile (name).loadFileAsString();
    EXPECT_TRUE (text.contains ("line one\nline two"));

    // A desktop that cannot be made sends the file to the home folder.
    desktop.deleteRecursively();
    // A plain file where Desktop should be means no folder can be made there, so the direct call
    // writes into the home folder instead.
    ASSERT_TRUE (desktop.replaceWithText ("in the way"));
    form.saveLogToDesktop();
    EXPECT_TRUE (home.getHome().getChildFile (name).existsAsFile());

    Sorvan::Logging::deleteInstance();
}

TEST_F (SignInFormGui, FocusGoesToTheFirstFieldToFill)
{
    // A stale password that showing the form must clear.
    form.passwordField.editor.setText ("left over", false);
    // Focus may follow the window's activation, which a busy X server delivers late.
    auto focusReaches = [] (juce::Component& c)
    { return halvane::test::pumpMessagesUntil ([&c] { return c.hasKeyboardFocus (false); }, 3000); };

    form.showOver (parent);
    // With the address empty, focus goes to the address field and the leftover password is gone.
    EXPECT_TRUE (focusReaches (form.emailField.editor));
    EXPECT_TRUE (form.passwordField.editor.isEmpty());
    form.dismiss();

    form.emailField.editor.setText ("a@b.cd", false);
    form.showOver (parent);
    // With an address already filled in, focus starts at the password.
    EXPECT_TRUE (focusReaches (form.passwordField.editor));

    // After a failed sign-in the error box takes the focus.
    form.setEnabled (false);
    form.setError ("Wrong password");
    form.setEnabled (true);
    EXPECT_TRUE (focusReaches (form.errorBox));
}

TEST_F (SignInFormGui, ReturnInThePasswordFieldSubmits)
{
    form.emailField.editor.setText ("a@b.cd", false);
    form.showOver (parent);
    // Shown with an address filled in, so the password field has the focus and key() reaches it.
    ASSERT_TRUE (form.passwordField.editor.hasKeyboardFocus (false));

    // Each digit goes through the peer with both its key code and its character, as typing would.
    for (const auto c : juce::String ("12345678"))
        key (c, c);

    EXPECT_EQ (form.passwordField.editor.getText(), "12345678");
    // Waits out the gate's settle time after showing, so this Return counts as a fresh press.
    returnKey.wait (Sorvan::ModalKeyGate::settleMs);
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (submissions, 1);
    EXPECT_FALSE (form.isEnabled());

    // The form is disabled now, so a second Return submits nothing.
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (submissions, 1);
}

TEST_F (SignInFormGui, ReturnHeldFromBeforeTheFormShowedNeverSubmitsIt)
{
    const struct
    {
        const char* name;
        juce::Component& focus;
    } cases[] = {
        { "the password field", form.passwordField.editor },
        { "the sign-in button", form.submitButton },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from zero submissions and an enabled form, because the previous case
        // submitted once and left the form disabled.
        submissions = 0;
        form.setEnabled (true);
        fill ("a@b.cd", "12345678");
        // Return is already held down when the form appears.
        returnKey.down = true;
        form.showOver (parent);
        // Filled again after showOver, since showing can empty the password field, as
        // FocusGoesToTheFirstFieldToFill shows.
        fill ("a@b.cd", "12345678");
        c.focus.grabKeyboardFocus();
        ASSERT_TRUE (c.focus.hasKeyboardFocus (false));

        // Thirty key-repeat presses 40 ms apart, about 1.2 seconds of a held key, and none of them
        // may submit.
        for (int repeat = 0; repeat < 30; ++repeat)
        {
            returnKey.press (parent);
            returnKey.wait (40);
        }

        halvane::test::pumpMessagesFor (20);
        EXPECT_EQ (submissions, 0);
        EXPECT_TRUE (form.isEnabled());

        // Only a release followed by a new press submits, and it does so exactly once.
        returnKey.release (parent);
        returnKey.press (parent);
        ASSERT_TRUE (halvane::test::pumpMessagesUntil ([this]
                                                       { return submissions > 0; }));
        EXPECT_EQ (submissions, 1);
        form.dismiss();
    }
}

TEST_F (SignInFormGui, RevealKeepsThePasswordAndPutsTheCaretAtItsEnd)
{
    form.emailField.editor.setText ("a@b.cd", false);
    form.showOver (parent);
    form.passwordField.editor.setText ("s3cret words", false);
    // The caret starts away from the end, so the checks below show that each toggle moves it to
    // the end ("s3cret words" is 12 characters).
    form.passwordField.editor.setCaretPosition (2);

    // Reveal, then hide again. Each click waits for the toggle state, and the text, caret and
    // focus must survive both.
    for (const auto on : { true, false })
    {
        SCOPED_TRACE (on ? "revealed" : "hidden");
        form.revealButton.triggerClick();
        ASSERT_TRUE (halvane::test::pumpMessagesUntil ([&]
                                                       { return form.revealButton.getToggleState() == on; }));

        EXPECT_EQ (form.passwordField.editor.getPasswordCharacter(), on ? 0 : bullet);
        EXPECT_EQ (form.passwordField.editor.getText(), "s3cret words");
        EXPECT_EQ (form.passwordField.editor.getCaretPosition(), 12);
        EXPECT_TRUE (form.passwordField.editor.hasKeyboardFocus (false));
    }
}
} // namespace

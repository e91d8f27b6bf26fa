/*
 * The sign-in form's code: the error box turns link markup in a text into plain text plus link
 * ranges, lays it out, colours the links' runs and keeps their glyph boxes for the pointer and for
 * opening links in a browser. The constructor sets up both icon editors, the reveal, submit and
 * save-log buttons and a fixed geometry. A submit click or Return checks both entries; a failure
 * goes through setError, which resizes and re-centres the form, while a pass disables the form.
 * enablementChanged then shows the busy cover, which animates only while the form has a parent.
 */
#include "ModalLogin.h"

#include "Icons.h"
#include "LookAndFeel.h"

#include <AtomicFile.h>
#include <GetLogWindow.h>
#include <Logging.h>
#include <platform/BrowserLauncher.h>

#include <algorithm>
#include <cmath>

namespace Sorvan
{
namespace
{
// Each icon is a prefixed name followed by SVG markup, handed to IconTextEditor or to getIconPath.
const juce::String userIcon =
    "inline:solid-user/"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 448 512\">"
    "<path d=\"M224 16a112 112 0 1 1 0 224a112 112 0 1 1 0-224z"
    "M0 464C0 365 80 288 176 288H272C368 288 448 365 448 464V480A32 32 0 0 1 416 512H32A32 32 0 0 1 0 480Z\"/>"
    "</svg>";

const juce::String lockIcon =
    "inline:solid-lock/"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 448 512\">"
    "<path d=\"M80 224V144A144 144 0 0 1 368 144V224H304V144A80 80 0 0 0 144 144V224Z"
    "M64 224H384A64 64 0 0 1 448 288V448A64 64 0 0 1 384 512H64A64 64 0 0 1 0 448V288A64 64 0 0 1 64 224Z\"/>"
    "</svg>";

const juce::String eyeIcon =
    "inline:solid-eye/"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 576 512\">"
    "<path d=\"M288 64C160 64 56 160 0 256C56 352 160 448 288 448C416 448 520 352 576 256C520 160 416 64 288 64Z"
    "M288 144a112 112 0 1 1 0 224a112 112 0 1 1 0-224z"
    "M288 192a64 64 0 1 0 0 128a64 64 0 1 0 0-128z\"/>"
    "</svg>";

const juce::String eyeSlashIcon =
    "inline:solid-eye-slash/"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 640 512\">"
    "<path d=\"M320 64C192 64 88 160 32 256C88 352 192 448 320 448C448 448 552 352 608 256C552 160 448 64 320 64Z"
    "M320 144a112 112 0 1 1 0 224a112 112 0 1 1 0-224z"
    "M320 192a64 64 0 1 0 0 128a64 64 0 1 0 0-128z"
    "M80 14L48 50L560 498L592 462Z\"/>"
    "</svg>";

// Drawn in place of each password character while the password is hidden.
constexpr juce::juce_wchar bullet = 0x2022;
const juce::Colour errorColour (0xffff3525);
const juce::Colour linkColour (0xff3366cc);
// The error colour moved 93% of the way toward black, for text drawn on the error box's fill.
const juce::Colour textColour = errorColour.interpolatedWith (juce::Colours::black, 0.93f);

// The layout's first baseline is placed assuming this 20-pixel height.
juce::Font errorFont()
{
    return juce::Font (juce::FontOptions (20.0f));
}
} // namespace

//==============================================================================
ModalLogin::ErrorBox::ErrorBox()
{
    setWantsKeyboardFocus (true);
}

// Builds out from text and records each link's range in characters of out, so the links come out
// in text order and sorted by first. Example: "See [help](x) now" gives out "See help now" and one
// link {4, 8, "x"}.
void ModalLogin::ErrorBox::setErrorText (const juce::String& text, int width)
{
    layout = {};
    links.clear();

    juce::String out;
    int outLength = 0;
    // pos is where the unread part of text starts; outLength counts the characters in out, so link
    // ranges index out.
    int pos = 0;
    const auto length = text.length();

    const auto append = [&] (const juce::String& piece)
    {
        out << piece;
        outLength += piece.length();
    };

    while (pos < length)
    {
        const auto b = text.indexOf (pos, "[");
        const auto c = text.indexOf (pos, "http");

        if (b >= 0 && (c < 0 || c >= b))
        {
            // d and e are searched from b and d, so the label ends at the first "](" and the
            // address at the first ")" after it.
            const auto d = text.indexOf (b, "](");
            const auto e = d >= 0 ? text.indexOf (d, ")") : -1;

            // A "[" that does not open a whole link ends the search: the rest stays text.
            if (! (b < d && d < e))
                break;

            append (text.substring (pos, b));
            const auto label = text.substring (b + 1, d);
            // The range is taken before the label is appended, so it starts at the current length
            // of out.
            links.push_back ({ outLength, outLength + label.length(), text.substring (d + 2, e), {} });
            append (label);
            pos = e + 1;
            continue;
        }

        // Neither a "[" nor an address is left: the rest is plain text.
        if (c < 0)
            break;

        append (text.substring (pos, c));
        auto end = c;

        for (auto p = text.getCharPointer() + c; ! p.isEmpty() && ! p.isWhitespace(); ++p)
            ++end;

        const auto address = text.substring (c, end);
        links.push_back ({ outLength, outLength + address.length(), address, {} });
        append (address);
        // Each branch moves pos past at least one character, so the loop ends.
        pos = end;
    }

    // After a break this is the rest of the text; after a finished loop it is empty.
    append (text.substring (pos));

    errorText = out;
    setText (out, juce::dontSendNotification);

    if (out.isEmpty())
        return;

    // Each link gets a font of its own that draws like the others (a kerning far below what
    // shows), so that shaping, and with it the layout's runs, break exactly at the links' ends.
    // The runs then say, in characters, which link their glyphs belong to: a ligature or a mark
    // makes glyph and character indices differ, and the framework applies colour ranges to
    // glyph indices, so links are coloured here run by run instead.
    const auto font = errorFont();
    // Two fonts alternate so that two links with nothing between them still differ in font and so
    // fall into separate runs.
    const juce::Font linkFonts[] = { font.withExtraKerningFactor (1.0e-6f), font.withExtraKerningFactor (2.0e-6f) };
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::horizontallyJustified | juce::Justification::top);
    int done = 0;

    // Empty pieces are skipped, as a link at the start or two touching links give pieces of no
    // length.
    const auto appendPiece = [&] (int end, const juce::Font& pieceFont)
    {
        if (end > done)
            attributed.append (out.substring (done, end), pieceFont, textColour);

        done = end;
    };

    for (size_t i = 0; i < links.size(); ++i)
    {
        appendPiece (links[i].first, font);
        appendPiece (links[i].end, linkFonts[i % 2]);
    }

    appendPiece (outLength, font);
    // Eight pixels are kept free on each side, matching the origin's x of 8.
    layout.createLayout (attributed, (float) juce::jmax (0, width - 16));

    // The first baseline sits one font height (20 pixels) below the top, 8 pixels in.
    const auto firstBaseline = layout.getNumLines() > 0 ? layout.getLine (0).lineOrigin.y : 0.0f;
    // Example: a first line with its origin at 15 gives 5, which puts that baseline at 20.
    layoutOrigin = { 8.0f, 20.0f - firstBaseline };

    // Runs after layoutOrigin is set, because the boxes include it.
    markLinks();
}

// Finds a run's link by binary search, which relies on links being sorted by first and not
// overlapping. With links [4,8) and [12,20), index 13 finds the second, and index 9 finds none
// because 9 is not below 8.
void ModalLogin::ErrorBox::markLinks()
{
    const auto linkContaining = [this] (int index) -> Link*
    {
        const auto after = std::upper_bound (links.begin(), links.end(), index, [] (int i, const Link& link)
                                             { return i < link.first; });

        if (after == links.begin())
            return nullptr;

        auto& link = *std::prev (after);
        return index < link.end ? &link : nullptr;
    };

    for (int i = 0; i < layout.getNumLines(); ++i)
    {
        auto& line = layout.getLine (i);

        for (auto* run : line.runs)
        {
            // A run's first character decides the whole run, which holds because the link fonts
            // split runs at the links' ends.
            auto* link = linkContaining (run->stringRange.getStart());
            run->colour = link != nullptr ? linkColour : textColour;

            if (link == nullptr)
                continue;

            const auto ascent = run->font.getAscent();
            const auto height = run->font.getHeight();

            for (const auto& glyph : run->glyphs)
            {
                const auto x = layoutOrigin.x + line.lineOrigin.x + glyph.anchor.x;
                const auto baseline = layoutOrigin.y + line.lineOrigin.y + glyph.anchor.y;
                // Each box spans from ascent above the baseline, padded by 2 pixels on every side,
                // so the pointer hits a link slightly outside its glyphs; sizes are floored at
                // zero.
                link->boxes.push_back ({ x - 2.0f, baseline - ascent - 2.0f, juce::jmax (0.0f, glyph.width + 4.0f), juce::jmax (0.0f, height + 4.0f) });
            }
        }
    }
}

// A linear scan of all boxes; where padded boxes of two links overlap, the earlier link wins.
int ModalLogin::ErrorBox::getLinkAt (juce::Point<float> position) const
{
    for (size_t i = 0; i < links.size(); ++i)
        for (const auto& box : links[i].boxes)
            if (box.contains (position))
                return (int) i;

    return -1;
}

// Adds the layout origin to the last line's bottom; setError sizes the box from it.
float ModalLogin::ErrorBox::getTextBottom() const
{
    if (errorText.isEmpty() || layout.getNumLines() == 0)
        return 0.0f;

    return layoutOrigin.y + layout.getLine (layout.getNumLines() - 1).getLineBoundsY().getEnd();
}

void ModalLogin::ErrorBox::paint (juce::Graphics& g)
{
    if (errorText.isEmpty())
        return;

    g.setColour (errorColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    // The text is drawn from the layout at its origin, not by the label's own drawing.
    layout.draw (g, { layoutOrigin.x, layoutOrigin.y, layout.getWidth(), layout.getHeight() });
}

void ModalLogin::ErrorBox::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (getLinkAt (e.position) >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ModalLogin::ErrorBox::mouseDown (const juce::MouseEvent& e)
{
    const auto index = getLinkAt (e.position);

    if (index < 0)
        return;

    // The address comes from the server: only web addresses are opened, and never through a shell.
    const auto& url = links[(size_t) index].url;

    // A link that cannot be opened is only logged as a warning.
    if (! platform::openInBrowser (url))
        Logging::logMessage ("Could not open the link " + url.quoted(), LogLevel::warning);
}

//==============================================================================
ModalLogin::RevealButton::RevealButton()
    : shownIcon (eyeIcon)
    , hiddenIcon (eyeSlashIcon)
{
}

// The inset is 23% of the shorter side when toggled on and 20% otherwise; a 30-pixel button insets
// 6.9 or 6 pixels.
void ModalLogin::RevealButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto s = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto on = getToggleState();
    const auto inset = (on ? 0.23f : 0.2f) * s;
    const juce::Rectangle<float> area (bounds.getX() + inset, bounds.getY() + inset, juce::jmax (0.0f, bounds.getWidth() - 2.0f * inset), juce::jmax (0.0f, bounds.getHeight() - 2.0f * inset));

    g.setColour (juce::Colour (0xff94aac2));
    g.fillPath (getIconPath (on ? shownIcon : hiddenIcon, area, juce::RectanglePlacement::centred, 0.0f));
}

//==============================================================================
ModalLogin::SubmitButton::SubmitButton()
    : juce::Button ({})
{
}

// Draws nothing unless the look-and-feel is the toolkit's LookAndFeel.
void ModalLogin::SubmitButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    if (auto* lookAndFeel = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lookAndFeel->drawModalButton (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, icon);
}

//==============================================================================
ModalLogin::ModalLogin (int width)
    : formWidth (width)
    , fieldWidth (width - 160)
    , emailField (userIcon)
    , passwordField (lockIcon)
{
    for (auto* field : { &emailField, &passwordField })
    {
        field->editor.setSelectAllWhenFocused (false);
        // The editors leave Return and Escape unconsumed, so Return reaches the form's keyPressed.
        field->editor.setEscapeAndReturnKeysConsumed (false);
        field->editor.editOnDoubleClick = false;
        field->editor.editOnClick = false;
        field->editor.setWantsKeyboardFocus (true);
        field->cornerFactor = -5.0f;
    }

    emailField.setName ("Email");
    emailField.setTitle ("email");
    emailField.editor.setTitle ("email");
    passwordField.setName ("Password");
    passwordField.setTitle ("password");
    passwordField.editor.setTitle ("password");
    passwordField.editor.setPasswordCharacter (bullet);

    revealButton.setWantsKeyboardFocus (false);
    revealButton.onClick = [this]
    { revealClicked(); };
    passwordField.addAndMakeVisible (revealButton);

    submitButton.setWantsKeyboardFocus (true);
    submitButton.addListener (this);
    // Only the height is set here; resized takes the submit button's y and height to place the
    // save-log button.
    submitButton.setSize (0, 29);
    buttons.push_back (&submitButton);

    saveLogButton.setButtonText ("Save log to Desktop");
    saveLogButton.onClick = [this]
    { saveLogToDesktop(); };
    // Covers from y 100 down to 480, the form's height without an error.
    busyCover.setBounds (0, 100, width, 380);

    addAndMakeVisible (emailField);
    addAndMakeVisible (passwordField);
    addAndMakeVisible (submitButton);
    // The error box and save-log button stay hidden until setError shows them, and the cover until
    // the form is disabled.
    addChildComponent (errorBox);
    addChildComponent (saveLogButton);
    addChildComponent (busyCover);

    setTitle ("Login Dialog");
    setDescription ("Login Dialog");
    setSize (width, 480);
}

ModalLogin::~ModalLogin()
{
    submitButton.removeListener (this);
}

void ModalLogin::showOver (juce::Component& parentComponent)
{
    Modal::showOver (parentComponent);
    updateBusyAnimation();
    // The password is cleared on every show; the focus is moved only while the window has the
    // focus.
    passwordField.editor.setText ({}, false);

    if (! windowHasFocus())
        return;

    if (emailField.editor.getText().isNotEmpty())
        passwordField.editor.grabKeyboardFocus();
    else
        emailField.editor.grabKeyboardFocus();
}

void ModalLogin::dismiss()
{
    Modal::dismiss();
    updateBusyAnimation();
}

// Example: a text bottom of 43.2 gives a box 48 high at y 390 and a form 558 high; an empty text
// restores 480. resized is called directly, as setSize skips it when the height stays the same,
// and the save-log button must still be placed.
void ModalLogin::setError (const juce::String& text)
{
    errorBox.setErrorText (text, fieldWidth);

    if (text.isNotEmpty())
    {
        const auto h = juce::jmax (0, (int) std::ceil (errorBox.getTextBottom())) + 4;
        errorBox.setBounds (80, 390, fieldWidth, h);
        errorBox.setVisible (true);
        saveLogButton.setVisible (true);
        setSize (getWidth(), 510 + h);
    }
    else
    {
        errorBox.setBounds ({});
        errorBox.setVisible (false);
        saveLogButton.setBounds ({});
        saveLogButton.setVisible (false);
        setSize (getWidth(), 480);
    }

    centreInLayer();
    resized();
}

bool ModalLogin::isValidEmailAddress (const juce::String& text)
{
    // The pattern's parts are all "." (any byte but a line break), so a match exists exactly when
    // there are no line breaks, an "@" after at least one byte, and then, after at least one more
    // byte, a "." followed by at least two bytes. The earliest such "@" leaves the most room.
    const auto* bytes = text.toRawUTF8();
    const auto length = (int) text.getNumBytesAsUTF8();
    int at = -1;

    // Only the first "@" after the first byte is kept; later ones count as ordinary bytes.
    for (int i = 0; i < length; ++i)
    {
        if (bytes[i] == '\n' || bytes[i] == '\r')
            return false;

        if (at < 0 && i >= 1 && bytes[i] == '@')
            at = i;
    }

    if (at < 0)
        return false;

    for (int i = at + 2; i <= length - 3; ++i)
        if (bytes[i] == '.')
            return true;

    return false;
}

bool ModalLogin::isValidPassword (const juce::String& text)
{
    return text.length() >= 8;
}

// Does nothing without a logging instance or when no support file is named.
void ModalLogin::saveLogToDesktop()
{
    auto* logging = Logging::getInstance();

    if (logging == nullptr)
        return;

    auto& window = getLogWindow (*this);
    const auto file = LoggingWindow::getSupportInfoFile (window.getName());

    // The support file is a convenience: a desktop that cannot be written is not reported.
    if (file != juce::File())
        overwriteFileWithText (file, logging->getSupportInfo(), false, false, nullptr);
}

// The email is checked before the password, so one error shows at a time; the form is disabled
// before onSubmit, so the busy cover is up before the owner starts.
void ModalLogin::buttonClicked (juce::Button* button)
{
    if (button != &submitButton)
        return;

    if (! isValidEmailAddress (emailField.editor.getText()))
    {
        setError ("You must enter a valid email address");
        return;
    }

    if (! isValidPassword (passwordField.editor.getText()))
    {
        setError ("You must enter a valid password");
        return;
    }

    setEnabled (false);
    setError ({});

    if (onSubmit != nullptr)
        onSubmit();
}

// Return submits only while the submit button is enabled; every other key is passed on.
bool ModalLogin::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey && submitButton.isEnabled())
    {
        buttonClicked (&submitButton);
        return true;
    }

    return false;
}

// With an error shown the error box takes the focus (it wants focus from its constructor);
// otherwise the first field left to fill does.
void ModalLogin::focusInitialComponent()
{
    if (! windowHasFocus())
        return;

    if (errorBox.errorText.isNotEmpty())
        errorBox.grabKeyboardFocus();
    else if (emailField.editor.getText().isNotEmpty())
        passwordField.editor.grabKeyboardFocus();
    else
        emailField.editor.grabKeyboardFocus();
}

void ModalLogin::resized()
{
    Modal::resized();

    emailField.setBounds (80, 200, fieldWidth, 50);
    passwordField.setBounds (80, 300, fieldWidth, 50);

    if (saveLogButton.isVisible())
        saveLogButton.setBounds (80, submitButton.getY(), 150, submitButton.getHeight());
}

// The cover's text and corner size are refreshed on every change; re-enabling a shown form puts
// the focus back.
void ModalLogin::enablementChanged()
{
    const auto enabled = isEnabled();
    busyCover.text = busyText;
    busyCover.cornerSize = getCornerRadius();
    busyCover.setVisible (! enabled);
    updateBusyAnimation();

    if (enabled && isShowing())
        focusInitialComponent();
}

// The cover animates at 60 Hz only while the form has a parent and is disabled.
void ModalLogin::updateBusyAnimation()
{
    if (parent != nullptr && ! isEnabled())
        busyCover.startTimerHz (60);
    else
        busyCover.stopTimer();
}

// The selection is saved and restored around the change of password character, where 0 shows the
// plain text; the editor takes the focus because the reveal button does not want it.
void ModalLogin::revealClicked()
{
    auto& editor = passwordField.editor;
    const auto selection = editor.getHighlightedRegion();

    editor.setPasswordCharacter (revealButton.getToggleState() ? 0 : bullet);
    editor.setHighlightedRegion (selection);
    editor.moveCaretToEnd();
    editor.grabKeyboardFocus();
}
} // namespace Sorvan

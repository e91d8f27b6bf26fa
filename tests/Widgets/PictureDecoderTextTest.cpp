// Text in an SVG picture comes back from the decoder's process as the program would draw it:
// letters Inter lacks in the machine's typefaces for their script, named families in Inter.

#include "PictureDecoders.h"

#include <ImageTestHelpers.h>
#include <LookAndFeel.h>
#include <PictureDecoder.h>
#include <PictureRendering.h>
#include <WithDefaultLookAndFeel.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

using namespace halvane::test;

namespace
{
// "Hello" in Thai: Inter has none of its letters; scripts/setup installs a Thai typeface.
const auto thai = juce::String::fromUTF8 ("\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5");

// Greek, Cyrillic, Armenian, Georgian, Devanagari, Han, Ethiopic, a contour integral and an arrow:
// each a fallback lookup, found on the machine or not.
const auto everyScript = juce::String::fromUTF8 ("\xce\xa9\xd0\x96\xd4\xb2\xe1\x83\x90\xe0\xa4\x95\xe6\xbc\xa2\xe1\x88\x80\xe2\x88\xae\xe2\x86\x94") + thai;

juce::MemoryBlock svgWithText (const juce::String& text, const juce::String& attributes = {})
{
    const auto svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"40\"><rect width=\"160\" height=\"40\" fill=\"#fff\"/>"
                     "<text x=\"4\" y=\"28\" font-size=\"22\" fill=\"#000\""
                     + attributes + ">" + text + "</text></svg>";
    return { svg.toRawUTF8(), svg.getNumBytesAsUTF8() };
}

Sorvan::PictureRequest svgRequest()
{
    Sorvan::PictureRequest request;
    request.kind = Sorvan::PictureRequest::Kind::svg;
    request.boxWidth = 160;
    request.boxHeight = 40;
    return request;
}

class PictureDecoderText : public WithDefaultLookAndFeel<Sorvan::LookAndFeel>
{
protected:
    /** The picture as this process draws it, where the framework opens whatever typeface the
        machine offers for a letter. */
    static juce::Image drawnHere (const juce::MemoryBlock& svg)
    {
        return Sorvan::renderPicture (svg.getData(), svg.getSize(), svgRequest(), "here").image.convertedToFormat (juce::Image::ARGB);
    }

    juce::Image decoded (const juce::MemoryBlock& svg)
    {
        return decoder.decode (svg.getData(), svg.getSize(), svgRequest(), "decoded");
    }

    Sorvan::PictureDecoder decoder { decoderOptions (builtPictureDecoder()) };
};
} // namespace

TEST_F (PictureDecoderText, LettersInterLacksAreDrawnInTheMachinesTypefaceForThem)
{
    // Without a typeface of its own the test would compare boxes with boxes.
    ASSERT_NE (juce::Font (juce::FontOptions()).findSuitableFontForText (thai).getTypefacePtr()->getName(), "Inter");

    const struct
    {
        const char* name;
        juce::String text, attributes;
    } cases[] = {
        { "Thai", thai, {} },
        { "Thai in bold", thai, " font-weight=\"bold\"" },
        { "Latin, Thai and Armenian in one line", "Sorvan " + thai + juce::String::fromUTF8 (" \xd4\xb2\xd5\xa1\xd6\x80\xd5\xa5\xd6\x82"), {} },
        { "Thai in a named family, drawn as Inter", thai, " font-family=\"DejaVu Serif\"" },
        { "Latin in a named family, drawn as Inter", "Sorvan", " font-family=\"DejaVu Serif\"" },
        { "a letter of every script at hand", everyScript, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto svg = svgWithText (c.text, c.attributes);
        const auto expected = drawnHere (svgWithText (c.text, c.attributes.contains ("family") ? juce::String() : c.attributes));
        EXPECT_TRUE (imagesEqual (decoded (svg), expected));
    }

    // Each fallback face the process loaded stays within its bound: no picture cost it the process.
    EXPECT_EQ (decoder.getProcessesStarted(), 1);
}

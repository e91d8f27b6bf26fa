#include "BoundedChild.h"

#include <Logging.h>
#include <SvgPicture.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
/** The parts made for 0 .. count - 1, one after another. */
std::string repeated (int count, const std::function<std::string (const std::string&)>& part)
{
    std::string text;

    for (int i = 0; i < count; ++i)
        text += part (std::to_string (i));

    return text;
}

juce::String svg (const std::string& attributes, const std::string& content)
{
    return juce::String::fromUTF8 (("<svg xmlns=\"http://www.w3.org/2000/svg\"" + attributes + ">" + content + "</svg>").c_str());
}
} // namespace

// A logo of about a megabyte, shaped so that reading it element by element or reference by
// reference costs its size squared, once took minutes, under the message-manager lock on the
// card path. Each must be read, or refused, as fast as any other file of its size (those of
// tens of thousands of elements are refused for their number).
TEST (SvgPicture, LogosOfAMegabyteShapedAgainstTheReaderAreReadInOnePass)
{
    const auto ids = [] (const std::string& prefix, int count)
    { return repeated (count, [&prefix] (const std::string& i)
                       { return "#" + prefix + i + ";"; }); };

    const auto elementsWithIds = [] (const std::string& prefix, int count)
    { return repeated (count, [&prefix] (const std::string& i)
                       { return "<g id=\"" + prefix + i + "\"/>"; }); };

    const struct
    {
        const char* name;
        juce::String text;
        bool read;
    } cases[] = {
        { "60000 attributes on one element", svg (repeated (60000, [] (const std::string& i)
                                                            { return " p" + i + ":href=\"x\""; }),
                                                  ""),
          false },
        { "256 attributes on one element, kept", svg (repeated (255, [] (const std::string& i)
                                                                { return " a" + i + "=\"1\""; }),
                                                      ""),
          true },
        { "a style sheet naming 30000 ids, over 30000 elements with a class",
          svg ("", "<style>" + ids ("i", 30000) + "</style>" + elementsWithIds ("i", 30000) + repeated (30000, [] (const std::string&)
                                                                                                        { return std::string ("<g class=\"c\"/>"); })),
          false },
        { "a group naming 20000 ids, over 20000 children that are named",
          svg ("", elementsWithIds ("t", 20000) + "<g a=\"" + ids ("t", 20000) + "\">" + elementsWithIds ("c", 20000) + "</g><g b=\"" + ids ("c", 20000) + "\"/>"),
          false },
        { "a path ending in 400000 lines without their length", svg ("", "<path d=\"M0 0" + repeated (400000, [] (const std::string&)
                                                                                                      { return std::string (" h"); })
                                                                             + "\"/>"),
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = Sorvan::parseSvgPicture (c.text);
        EXPECT_EQ (parsed != nullptr, c.read);
    }

    const auto path = Sorvan::parseSvgPicture (cases[4].text);
    ASSERT_NE (path, nullptr);
    EXPECT_EQ (path->getChildByName ("path")->getStringAttribute ("d"), "M0 0");
}

// References are followed through the style sheet and from an element to what its ancestors
// refer to; a circle made that way is refused, one that only looks like it is not.
TEST (SvgPicture, CirclesThroughTheStyleSheetAndAncestorsAreFound)
{
    const struct
    {
        const char* name;
        juce::String text;
        bool read;
    } cases[] = {
        { "a classed element inside the group its class refers to", svg ("", "<style>.c { fill: url(#g) }</style><g id=\"g\"><rect class=\"c\"/></g>"), false },
        { "the same class beside the group", svg ("", "<style>.c { fill: url(#g) }</style><g id=\"g\"><rect/></g><rect class=\"c\"/>"), true },
        { "a child referred to, its grandparent referring to the child's group", svg ("", "<g id=\"a\" fill=\"url(#b)\"><g><rect id=\"r\"/></g></g><g id=\"b\"><use href=\"#r\"/></g>"), false },
        { "the child referred to from outside only", svg ("", "<g id=\"a\"><g><rect id=\"r\"/></g></g><g id=\"b\"><use href=\"#r\"/></g>"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (Sorvan::parseSvgPicture (c.text) != nullptr, c.read);
    }
}

namespace
{
/** <use>s each naming the one before, the first naming a path. */
std::string useChain (int links)
{
    return "<path id=\"u0\" d=\"M0 0h10v10z\"/>" + repeated (links, [] (const std::string& i)
                                                             { return "<use id=\"u" + std::to_string (std::stoi (i) + 1) + "\" href=\"#u" + i + "\"/>"; });
}
} // namespace

// The framework's reader builds, dashes and lays out whatever a picture asks, and turns positions
// into ints without a check: each bound holds just past where it lies, and just inside it the
// picture is read.
TEST (SvgPicture, PicturesAskingMoreThanAnyLogoAreRefusedAtTheirBound)
{
    const auto rects = [] (int count)
    { return repeated (count, [] (const std::string&)
                       { return std::string ("<rect width=\"1\" height=\"1\"/>"); }); };

    const struct
    {
        const char* name;
        juce::String text;
        const char* refusal; // nullptr when read
    } cases[] = {
        { "4095 elements", svg ("", rects (4095)), nullptr },
        { "4096 elements", svg ("", rects (4096)), "elements" },
        { "one gradient filling 1000 shapes, counted for each", svg ("", "<linearGradient id=\"g\"><stop offset=\"0\"/><stop offset=\"1\"/></linearGradient>" + repeated (1000, [] (const std::string&)
                                                                                                                                                                          { return std::string ("<rect width=\"1\" height=\"1\" fill=\"url(#g)\"/>"); })),
          nullptr },
        { "one gradient filling 1400 shapes, counted for each", svg ("", "<linearGradient id=\"g\"><stop offset=\"0\"/><stop offset=\"1\"/></linearGradient>" + repeated (1400, [] (const std::string&)
                                                                                                                                                                          { return std::string ("<rect width=\"1\" height=\"1\" fill=\"url(#g)\"/>"); })),
          "elements" },
        { "a group's clip path, taken again by each of its children", svg ("", "<clipPath id=\"c\">" + rects (40) + "</clipPath><g clip-path=\"url(#c)\">" + rects (100) + "</g>"), "elements" },
        { "a chain of 16 <use>s", svg ("", useChain (16)), nullptr },
        { "a chain of 17 <use>s", svg ("", useChain (17)), "deep" },
        { "a chain of 20000 <use>s", svg ("", useChain (20000)), "" },
        { "a gradient's stops taken from a chain of 17", svg ("", "<linearGradient id=\"g0\"/>" + repeated (17, [] (const std::string& i)
                                                                                                            { return "<linearGradient id=\"g" + std::to_string (std::stoi (i) + 1) + "\" href=\"#g" + i + "\"/>"; })
                                                                      + "<rect width=\"1\" height=\"1\" fill=\"url(#g17)\"/>"),
          "deep" },
        { "100000 dashes", svg ("", "<path d=\"M0 0H100000\" stroke=\"black\" stroke-dasharray=\"0.5 1.5\"/>"), nullptr },
        { "100 million dashes", svg ("", "<path d=\"M0 0H100000000\" stroke=\"black\" stroke-dasharray=\"1\"/>"), "" },
        { "dashes made long by a transform", svg ("", "<g transform=\"scale(100)\"><path d=\"M0 0H2000\" stroke=\"black\" stroke-dasharray=\"1\"/></g>"), "dashes" },
        { "dashes from the style sheet", svg ("", "<style>.d { stroke-dasharray: 0.01 }</style><path class=\"d\" d=\"M0 0H10000\" stroke=\"black\"/>"), "dashes" },
        { "a dash of zero", svg ("", "<path d=\"M0 0H10\" stroke=\"black\" stroke-dasharray=\"0 0\"/>"), "dash" },
        { "a negative dash", svg ("", "<path d=\"M0 0H10\" stroke=\"black\" style=\"stroke-dasharray: 2 -1\"/>"), "dash" },
        { "a dash past the float range", svg ("", "<path d=\"M0 0H10\" stroke=\"black\" stroke-dasharray=\"1e39\"/>"), "dash" },
        { "no dashes", svg ("", "<path d=\"M0 0H10\" stroke=\"black\" stroke-dasharray=\"none\"/>"), nullptr },
        { "a rectangle 999000 units out", svg ("", "<rect x=\"999000\" width=\"10\" height=\"10\"/>"), nullptr },
        { "a rectangle near the float range", svg ("", "<rect x=\"3e38\" width=\"10\" height=\"10\"/>"), "beyond" },
        { "a path carried out by relative lines", svg ("", "<path d=\"M0 0" + repeated (2000, [] (const std::string&)
                                                                                        { return std::string (" l1000 0"); })
                                                               + "\"/>"),
          "beyond" },
        { "groups each scaling by 100", svg ("", repeated (4, [] (const std::string&)
                                                           { return std::string ("<g transform=\"scale(100)\">"); })
                                                     + "<rect width=\"1\" height=\"1\"/>" + repeated (4, [] (const std::string&)
                                                                                                      { return std::string ("</g>"); })),
          "beyond" },
        { "a shape used under a large scale", svg ("", "<defs><rect id=\"r\" width=\"100\" height=\"100\"/></defs><use href=\"#r\" transform=\"scale(100000)\"/>"), "beyond" },
        { "a stroke wider than the bound", svg ("", "<path d=\"M0 0H10\" stroke=\"black\" stroke-width=\"2e6\"/>"), "beyond" },
        { "an exponent the framework cannot count", svg ("", "<path d=\"M0 0H1e4294967297\"/>"), "beyond" },
        { "a view box past the bound", svg (" viewBox=\"0 0 1e7 1e7\"", ""), "size" },
        { "a width past the bound", svg (" width=\"1e12\"", ""), "size" },
        { "text of 4000 characters", svg ("", "<text x=\"0\" y=\"10\">" + std::string (4000, 'a') + "</text>"), nullptr },
        { "text of 5000 characters", svg ("", "<text x=\"0\" y=\"10\">" + std::string (5000, 'a') + "</text>"), "text" },
        { "Arabic beside a <tspan>", svg ("", "<text>\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a<tspan>x</tspan></text>"), "right-to-left" },
        { "a direction override", svg ("", "<text>a&#x202E;b</text>"), "right-to-left" },
        { "a control that ends a paragraph", svg ("", "<text>a&#x1C;b</text>"), "right-to-left" },
        { "Arabic outside text, kept", svg ("", "<desc>\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a</desc><rect width=\"1\" height=\"1\"/>"), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String why;
        const auto parsed = Sorvan::parseSvgPicture (c.text, &why);

        if (c.refusal == nullptr)
            EXPECT_NE (parsed, nullptr) << why;
        else
        {
            EXPECT_EQ (parsed, nullptr);
            EXPECT_TRUE (why.contains (c.refusal)) << why;
        }
    }
}

namespace
{
/** What reading the text costs: parseSvgPicture run in a child process, 0 when it reads it
    (read) or refuses it with a reason that holds the refusal; a time and memory bound no picture
    needs. */
void expectReadOrRefusedCheaply (const juce::String& text, const char* refusal)
{
    const auto result = halvane::test::runInBoundedChild ([&text, refusal]
                                                          {
                                                              juce::String why;
                                                              const auto parsed = Sorvan::parseSvgPicture (text, &why);

                                                              if (refusal == nullptr)
                                                                  return parsed != nullptr ? 0 : 1;

                                                              return parsed == nullptr && why.contains (refusal) ? 0 : 2; },
                                                          10.0);

    EXPECT_TRUE (result.finishedInTime) << result.seconds << " s";
    EXPECT_EQ (result.exitCode, 0) << "1 refused, 2 read or refused for another reason";
    EXPECT_LT (result.peakRiseKb(), 64 * 1024 + halvane::test::sanitizerSlackKb);
}

std::string times (int count, const std::string& part)
{
    std::string text;
    text.reserve ((size_t) count * part.size());

    for (int i = 0; i < count; ++i)
        text += part;

    return text;
}
} // namespace

// The reader looks every property up by walking a style list from its start again for each
// occurrence of the name, copies the rest of a transform list for each part and compares a class
// name at every "." of the style sheet: a few kilobytes shaped so took seconds to minutes. The
// check walks each text once, and bounds what the reader walks after it at what real icons
// need; counting elements happens before any document is built.
TEST (SvgPicture, TextShapedAgainstTheReaderIsRefusedBeforeItCosts)
{
    const auto rect = std::string ("<rect width=\"1\" height=\"1\"");

    const struct
    {
        const char* name;
        juce::String text;
        const char* refusal; // nullptr when read
    } cases[] = {
        { "a style list of 10000 near misses", svg ("", rect + " style=\"" + times (10000, "xfill ") + "fill:red\"/>"), "longer than 4096" },
        { "a style list of 4096 bytes", svg ("", rect + " style=\"fill:red;" + std::string (4096 - 9, ' ') + "\"/>"), nullptr },
        { "a style list of 4097 bytes", svg ("", rect + " style=\"fill:red;" + std::string (4096 - 8, ' ') + "\"/>"), "longer than 4096" },
        { "near misses within the bound, on four elements", svg ("", times (4, rect + " style=\"" + times (670, "xfill ") + "fill:red\"/>")), "styles" },
        { "a transform of 5700 parts", svg ("", rect + " transform=\"" + times (5700, "scale(1) ") + "\"/>"), "" },
        { "a transform of 200 kB", svg ("", rect + " transform=\"" + times (22000, "scale(1) ") + "\"/>"), "" },
        { "a transform of 16 parts", svg ("", rect + " transform=\"" + times (16, "scale(1) ") + "\"/>"), nullptr },
        { "a transform of 17 parts", svg ("", rect + " transform=\"" + times (17, "scale(1) ") + "\"/>"), "parts" },
        { "a rule of 8500 properties", svg ("", "<style>.c{" + times (8500, "font-size:1;") + "}</style>" + rect + " class=\"c\"/>"), "rule" },
        { "a class of 60000 dots in a sheet of 60000", svg ("", "<style>" + times (60000, ".") + "{fill:red}</style>" + rect + " class=\"" + times (60000, ".") + "\"/>"), "class" },
        { "a class of 256 bytes", svg ("", "<style>." + std::string (256, 'c') + "{fill:red}</style>" + rect + " class=\"" + std::string (256, 'c') + "\"/>"), nullptr },
        { "a class of 257 bytes", svg ("", "<style>.c{fill:red}</style>" + rect + " class=\"" + std::string (257, 'c') + "\"/>"), "class" },
        { "a class compared at 10000 dots, on 400 elements", svg ("", "<style>" + times (10000, ".") + "</style>" + times (400, rect + " class=\"" + std::string (200, 'c') + "\"/>")), "styles" },
        { "rules begun 17 times in one", svg ("", "<style>" + times (17, ".c{") + "fill:red}</style>" + rect + " class=\"c\"/>"), "nests" },
        { "path data of 200 kB, read in one pass", svg ("", "<path d=\"M0 0" + times (20000, " L1 1 L0 0") + "\"/>"), nullptr },
        { "an attribute of another namespace, never read", svg (" xmlns:i=\"urn:i\"", rect + " i:original=\"" + std::string (100000, 'x') + "\"/>"), nullptr },
        { "a million groups", svg ("", times (1000000, "<g/>")), "elements" },
        { "a million groups nested in each other", svg ("", times (1000000, "<g>")), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectReadOrRefusedCheaply (c.text, c.refusal);
    }
}

namespace
{
/** The SVG text drawn by drawSvgPicture into width x height with the placement, in a child process
    bounded in time and memory: 0 when drawn (refusal nullptr) or refused with a warning that holds
    the refusal. */
void expectDrawnOrRefusedCheaply (const juce::String& text, int width, int height, juce::RectanglePlacement placement, const char* refusal)
{
    const auto result = halvane::test::runInBoundedChild ([&]
                                                          {
                                                              const auto picture = Sorvan::makeSvgPicture (text, "drawn.svg");

                                                              if (picture == nullptr)
                                                                  return 3;

                                                              const auto image = Sorvan::drawSvgPicture (*picture, width, height, placement, "drawn.svg");

                                                              if (refusal == nullptr)
                                                                  return image.isValid() && image.getWidth() == width && image.getHeight() == height ? 0 : 1;

                                                              const auto& entries = Sorvan::Logging::getInstance()->getEntries();
                                                              const auto warned = ! entries.isEmpty() && entries.getLast().level == Sorvan::LogLevel::warning && entries.getLast().text.contains (refusal);
                                                              return image.isNull() && warned ? 0 : 2; },
                                                          10.0);

    EXPECT_TRUE (result.finishedInTime) << result.seconds << " s";
    EXPECT_EQ (result.exitCode, 0) << "1 not drawn, 2 drawn or refused for another reason, 3 not read";
    EXPECT_LT (result.peakRiseKb(), 64 * 1024 + halvane::test::sanitizerSlackKb);
}
} // namespace

// What drawing costs depends on the scale it is drawn at: a fill adds an edge point to every row
// of pixels a line crosses, a round join some thirty points, and the framework turns positions
// into ints. Each is counted at the size drawn, before the framework draws.
TEST (SvgPicture, DrawingCostsAreCountedAtTheScaleDrawn)
{
    const auto zigzag = [] (int count)
    { return svg (" viewBox=\"0 0 216 216\"", "<path d=\"M0 0" + times (count, " L1 216 L2 0") + "z\"/>"); };

    const auto gradientOut = [] (int units)
    { return svg (" viewBox=\"0 0 216 216\"", "<linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" x2=\"" + std::to_string (units) + "\"><stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\" stop-color=\"blue\"/></linearGradient><rect width=\"216\" height=\"216\" fill=\"url(#g)\"/>"); };

    const auto wide = svg (" width=\"900000\" height=\"0.01\"", "<rect width=\"900000\" height=\"0.01\" fill=\"red\"/>");
    const auto fill = juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid | juce::RectanglePlacement::fillDestination);

    const struct
    {
        const char* name;
        juce::String text;
        int width, height;
        juce::RectanglePlacement placement;
        const char* refusal; // nullptr when drawn
    } cases[] = {
        { "a path up and down the card 100000 times", zigzag (100000), 216, 216, juce::RectanglePlacement::centred, "edge points" },
        { "a path up and down the card 2000 times", zigzag (2000), 216, 216, juce::RectanglePlacement::centred, nullptr },
        { "the same, at a tenth of the size", zigzag (2000), 22, 22, juce::RectanglePlacement::centred, nullptr },
        { "a gradient 198000 units out, moved near", gradientOut (198000), 216, 216, juce::RectanglePlacement::centred, nullptr },
        { "a radial gradient that far, over the picture in many colours", svg (" viewBox=\"0 0 216 216\"", "<radialGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" cx=\"-300000\" cy=\"108\" r=\"600000\"><stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\" stop-color=\"blue\"/></radialGradient><rect width=\"216\" height=\"216\" fill=\"url(#g)\"/>"), 216, 216, juce::RectanglePlacement::centred, "gradients" },
        { "a gradient 90000 units out", gradientOut (90000), 216, 216, juce::RectanglePlacement::centred, nullptr },
        { "a picture 900000 wide, 0.01 high, filling the header's box", wide, 276, 138, fill, "beyond" },
        { "the same, fitted into the logo's", wide, 400, 30, juce::RectanglePlacement::centred, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectDrawnOrRefusedCheaply (c.text, c.width, c.height, c.placement, c.refusal);
    }
}

// A round join is an arc of up to 33 points a side, a cap a few more; they count with the
// stroke's own points, and only where a stroke is drawn at all.
TEST (SvgPicture, JoinsAndCapsCountWithTheStroke)
{
    const auto polyline = [] (int corners, const std::string& style)
    { return svg ("", "<path d=\"M0 0" + times (corners / 2, " L4 4 L0 0") + "\" style=\"" + style + "\"/>"); };

    const struct
    {
        const char* name;
        juce::String text;
        const char* refusal;
    } cases[] = {
        { "300000 round joins", polyline (300000, "stroke:black;stroke-linejoin:round"), "strokes" },
        { "10000 round joins", polyline (10000, "stroke:black;stroke-linejoin:round"), nullptr },
        { "300000 corners, not stroked", polyline (300000, "stroke:none;stroke-linejoin:round"), nullptr },
        { "300000 mitred joins", polyline (300000, "stroke:black"), nullptr },
        { "600000 mitred joins", polyline (600000, "stroke:black"), "strokes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectReadOrRefusedCheaply (c.text, c.refusal);
    }
}

namespace
{
/** A picture of 216 x 216 units filled by the gradient. */
juce::String filledBy (const std::string& gradient, const std::string& shape = "<rect width=\"216\" height=\"216\" fill=\"url(#g)\"/>")
{
    return svg (" viewBox=\"0 0 216 216\"", gradient + shape);
}

std::string stop (double offset, const char* colour)
{
    return "<stop offset=\"" + juce::String (offset, 9).toStdString() + "\" stop-color=\"" + colour + "\"/>";
}

/** A linear gradient from (x1, y1) to (x2, y2) in the picture's units, red to blue, and the same
    gradient carried on `out` times its length beyond both ends in their colours. */
std::pair<std::string, std::string> linearNearAndFar (double x1, double y1, double x2, double y2, double out, const std::string& attributes = {})
{
    const auto points = [] (double a, double b, double c, double d)
    {
        return " x1=\"" + juce::String (a, 9).toStdString() + "\" y1=\"" + juce::String (b, 9).toStdString()
               + "\" x2=\"" + juce::String (c, 9).toStdString() + "\" y2=\"" + juce::String (d, 9).toStdString() + "\"";
    };

    const auto open = "<linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\"" + attributes;
    const auto dx = x2 - x1, dy = y2 - y1, whole = 1.0 + 2.0 * out;

    return { open + points (x1, y1, x2, y2) + ">" + stop (0, "red") + stop (1, "blue") + "</linearGradient>",
             open + points (x1 - out * dx, y1 - out * dy, x2 + out * dx, y2 + out * dy) + ">" + stop (0, "red") + stop (out / whole, "red")
                 + stop ((1.0 + out) / whole, "blue") + stop (1, "blue") + "</linearGradient>" };
}

std::string radial (double cx, double cy, double r, const std::string& stops, const std::string& attributes = {})
{
    return "<radialGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" cx=\"" + juce::String (cx).toStdString() + "\" cy=\""
           + juce::String (cy).toStdString() + "\" r=\"" + juce::String (r).toStdString() + "\"" + attributes + ">" + stops + "</radialGradient>";
}

juce::Image drawnPicture (const juce::String& text, int width, int height, juce::RectanglePlacement placement)
{
    const auto picture = Sorvan::makeSvgPicture (text, "gradient.svg");
    return picture == nullptr ? juce::Image() : Sorvan::drawSvgPicture (*picture, width, height, placement, "gradient.svg");
}

/** The largest difference of one premultiplied colour channel between two images of the same
    size: what the eye sees of a pixel all but transparent is its premultiplied colour. */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    auto largest = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();

            for (const auto difference : { p.getRed() - q.getRed(), p.getGreen() - q.getGreen(), p.getBlue() - q.getBlue(), p.getAlpha() - q.getAlpha() })
                largest = juce::jmax (largest, std::abs (difference));
        }

    return largest;
}
} // namespace

// The framework turns gradient positions into ints at the scale drawn, which overflow once a
// gradient's points lie some 1.7e5 pixels out, and steps across a long gradient, or one close
// to upright, too coarsely; real icons have such gradients. Each is drawn through the part of it
// the picture covers, a radial one through a radius no longer than the picture needs: every
// pixel has the colour the same gradient has where it lies near and upright, at the card's size
// and the header's.
TEST (SvgPicture, GradientsAreDrawnInTheColoursTheyHaveNear)
{
    const auto across = linearNearAndFar (0, 0, 216, 0, 700);
    const auto down = linearNearAndFar (0, 216, 0, 0, 700);
    const auto turned = linearNearAndFar (20, 20, 196, 196, 900, " gradientTransform=\"rotate(30 108 108)\"");
    const auto beyond = linearNearAndFar (-300000, 0, -150000, 0, 0);
    const auto ring = std::string ("<rect x=\"40\" y=\"40\" width=\"136\" height=\"136\" fill=\"none\" stroke=\"url(#g)\" stroke-width=\"30\"/>");
    const auto ringOf = [] (const char* colour)
    { return filledBy ("", "<rect x=\"40\" y=\"40\" width=\"136\" height=\"136\" fill=\"none\" stroke=\"" + std::string (colour) + "\" stroke-width=\"30\"/>"); };

    const auto threeRings = stop (0, "red") + stop (0.5, "blue") + stop (1, "lime");
    const auto threeRingsFar = stop (0, "red") + stop (100.0 / 500000, "blue") + stop (200.0 / 500000, "lime") + stop (1, "lime");

    const struct
    {
        const char* name;
        juce::String far, near;
    } cases[] = {
        { "a gradient across, carried on 150,000 units either side", filledBy (across.second), filledBy (across.first) },
        { "a gradient upwards, carried on 150,000 units either side", filledBy (down.second), filledBy (down.first) },
        { "a diagonal one turned by its transform, 224,000 units out", filledBy (turned.second), filledBy (turned.first) },
        { "a gradient a hundredth of a unit off upright", filledBy (linearNearAndFar (108, 216, 108.01, 0, 0).first), filledBy (down.first) },
        { "the picture wholly beyond the gradient's end", filledBy (beyond.first), filledBy ("", "<rect width=\"216\" height=\"216\" fill=\"blue\"/>") },
        { "a stroke filled by the gradient across", filledBy (across.second, ring), filledBy (across.first, ring) },
        { "a radius of 500,000 units, centred in the picture", filledBy (radial (108, 108, 500000, threeRingsFar)), filledBy (radial (108, 108, 200, threeRings)) },
        { "the same, squeezed by its transform", filledBy (radial (108, 108, 500000, threeRingsFar, " gradientTransform=\"matrix(1 0.2 0 0.5 0 60)\"")), filledBy (radial (108, 108, 200, threeRings, " gradientTransform=\"matrix(1 0.2 0 0.5 0 60)\"")) },
        { "a radius 300,000 units out, the picture outside it", filledBy (radial (-300000, 108, 1000, stop (0, "red") + stop (1, "blue"))), filledBy ("", "<rect width=\"216\" height=\"216\" fill=\"blue\"/>") },
        { "a centre 300,000 units out, the picture within one colour", filledBy (radial (-300000, 108, 600000, stop (0, "red") + stop (0.4, "blue") + stop (0.6, "blue") + stop (1, "lime"))), filledBy ("", "<rect width=\"216\" height=\"216\" fill=\"blue\"/>") },
        { "a stroke in one colour of a far radial gradient", filledBy (radial (-300000, 108, 600000, stop (0, "red") + stop (0.4, "blue") + stop (0.6, "blue") + stop (1, "lime")), ring), ringOf ("blue") },
    };

    const auto fill = juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid | juce::RectanglePlacement::fillDestination);

    const struct
    {
        int width, height;
        juce::RectanglePlacement placement;
    } sizes[] = { { 216, 216, juce::RectanglePlacement::centred }, { 552, 276, fill }, { 828, 414, juce::RectanglePlacement::centred }, { 40, 40, juce::RectanglePlacement::centred } };

    for (const auto& c : cases)
    {
        for (const auto& size : sizes)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (size.width) + " x " + juce::String (size.height));
            const auto far = drawnPicture (c.far, size.width, size.height, size.placement);
            const auto near = drawnPicture (c.near, size.width, size.height, size.placement);
            EXPECT_TRUE (far.isValid());
            EXPECT_TRUE (near.isValid());

            if (! far.isValid() || ! near.isValid())
                continue;

            // The framework's table of a gradient's colours has up to three steps a pixel.
            EXPECT_LE (largestDifference (far, near), 6);
        }
    }

    // Across the card the gradient runs from red to blue.
    const auto card = drawnPicture (filledBy (across.second), 216, 216, juce::RectanglePlacement::centred);
    ASSERT_TRUE (card.isValid());
    EXPECT_NEAR (card.getPixelAt (0, 100).getRed(), 255, 2);
    EXPECT_NEAR (card.getPixelAt (108, 100).getBlue(), 128, 2);
    EXPECT_NEAR (card.getPixelAt (215, 100).getBlue(), 255, 2);
}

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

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
// card path. Each must be read, or refused, as fast as any other file of its size.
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
          true },
        { "a group naming 20000 ids, over 20000 children that are named",
          svg ("", elementsWithIds ("t", 20000) + "<g a=\"" + ids ("t", 20000) + "\">" + elementsWithIds ("c", 20000) + "</g><g b=\"" + ids ("c", 20000) + "\"/>"),
          true },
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

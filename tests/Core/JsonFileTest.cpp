/*
 * Tests the JSON helpers: getJsonPointer and setJsonPointer, which walk a juce::var by
 * slash-separated tokens; stripJsonComments; VarIterator; and Sorvan::JsonFile, which loads and
 * saves a settings file. Most tests are tables of input and expected result. Results are compared
 * as one-line JSON text from describe, so spacing in the expected text never matters. The
 * JsonFileTest fixture gives each test its own fresh temporary folder and deletes it afterwards.
 */
#include <JsonFile.h>
#include <Logging.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace
{
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}

// One line of JSON, or "void", so that a void result and a fallback tell apart.
std::string describe (const juce::var& value)
{
    if (value.isVoid())
        return "void";

    // The true argument prints everything on one line, which is why expected objects read like
    // {"b": "x"}, with a space after each colon and none inside the braces.
    return juce::JSON::toString (value, true).toStdString();
}

// Expected text goes through the same parse and print as the result, so "{ \"a\": 1 }" and
// "{\"a\":1}" both come out as {"a": 1}.
std::string normalised (const char* json)
{
    return describe (parse (json));
}

//==============================================================================
TEST (getJsonPointer, FollowsTheTokenAndIndexRules)
{
    const auto document = parse (R"({ "a/b": 1, "a~b": 2, "~1": 3, "a": { "b": "x" }, "list": [10, 20],
                                      "n": null, "num": 5, "nested": [[1, { "k": 7 }]] })");
    // The fallback is a string that no case stores, so "\"FB\"" shows that the fallback was
    // returned and "void" shows that a void value was returned.
    const juce::var fallback ("FB");

    struct Case
    {
        const char* pointer;
        const char* expected;
    };

    // An array index reads an element only when it is plain digits below the size: 2 on a
    // two-element list, "-", "01" and "-1" all give the fallback. A scalar met halfway along the
    // path, as with /num/x or /a/b/c, also gives the fallback.
    const Case cases[] = {
        { "", "\"FB\"" },
        { "a", "void" }, // no leading slash: void, not the fallback
        { "/a~1b", "1" },
        { "/a~0b", "2" },
        { "/~01", "3" }, // "~1" is unescaped first, so ~01 is the property ~1
        { "/a/b", "\"x\"" },
        { "/list/0", "10" },
        { "/list/1", "20" },
        { "/list/2", "\"FB\"" },
        { "/list/-", "\"FB\"" },
        { "/list/01", "\"FB\"" },
        { "/list/-1", "\"FB\"" },
        { "/list/x", "10" }, // a token without digits reads as index 0
        { "/n", "void" },    // a stored null is there: void, not the fallback
        { "/missing", "\"FB\"" },
        { "/missing/x", "\"FB\"" },
        { "/num/x", "\"FB\"" },
        { "/a/b/c", "\"FB\"" },
        { "/list/5/x", "\"FB\"" },
        { "/nested/0/1/k", "7" },
        { "/nested/0/2/k", "\"FB\"" },
        { "/a", R"({"b": "x"})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pointer);
        // Each case reads the same document, so it also checks that reading never changes it.
        EXPECT_EQ (describe (getJsonPointer (document, c.pointer, fallback)), c.expected);
    }
}

TEST (getJsonPointer, NonContainerRootsGiveTheFallback)
{
    // Void, number, string and bool roots have no members to look up.
    for (const auto& root : { juce::var(), juce::var (5), juce::var ("text"), juce::var (true) })
    {
        SCOPED_TRACE (describe (root));
        EXPECT_EQ (getJsonPointer (root, "/a", 9), juce::var (9));
    }
}

TEST (getJsonPointer, ResultSharesTheObjectItNames)
{
    auto document = parse (R"({ "a": { "b": 1 } })");
    // For an object, the returned var refers to the same DynamicObject as the document, so a write
    // through inner shows up in document.
    auto inner = getJsonPointer (document, "/a", {});

    ASSERT_TRUE (setJsonPointer (inner, "/c", 2));
    EXPECT_EQ (describe (document), normalised (R"({ "a": { "b": 1, "c": 2 } })"));
}

//==============================================================================
TEST (setJsonPointer, FollowsTheTokenAndIndexRules)
{
    struct Case
    {
        const char* document;
        const char* pointer;
        bool stored;
        const char* expected; // the document after the write
    };

    // Writing follows the same token rules as reading, with these differences: a missing or null
    // member becomes a new object, even under a numeric token; an index equal to the size, or "-",
    // appends; an index past that is refused. A scalar in the path refuses the write and leaves
    // the document as it was.
    const Case cases[] = {
        { "{}", "", false, "{}" },
        { "{}", "a", false, "{}" },
        { "{}", "/a", true, R"({ "a": 1 })" },
        { R"({ "a": 0 })", "/a", true, R"({ "a": 1 })" },
        { "{}", "/a/b", true, R"({ "a": { "b": 1 } })" },
        { R"({ "a": 5 })", "/a/b", false, R"({ "a": 5 })" },
        { R"({ "a": "t" })", "/a/b/c", false, R"({ "a": "t" })" },
        { R"({ "n": null })", "/n/x", true, R"({ "n": { "x": 1 } })" },
        { "{}", "/list/0", true, R"({ "list": { "0": 1 } })" }, // missing members become objects
        { "{}", "/a~1b", true, R"({ "a/b": 1 })" },
        { "{}", "/a~0b", true, R"({ "a~b": 1 })" },
        { "{}", "/~01", true, R"({ "~1": 1 })" },
        { R"({ "list": [10, 20] })", "/list/0", true, R"({ "list": [1, 20] })" },
        { R"({ "list": [10, 20] })", "/list/2", true, R"({ "list": [10, 20, 1] })" },
        { R"({ "list": [10, 20] })", "/list/-", true, R"({ "list": [10, 20, 1] })" },
        { R"({ "list": [10, 20] })", "/list/5", false, R"({ "list": [10, 20] })" },
        { R"({ "list": [10, 20] })", "/list/01", false, R"({ "list": [10, 20] })" },
        { R"({ "list": [10, 20] })", "/list/-1", false, R"({ "list": [10, 20] })" },
        { R"({ "list": [10, 20] })", "/list/x", true, R"({ "list": [1, 20] })" },
        { R"({ "list": [{}] })", "/list/0/k", true, R"({ "list": [{ "k": 1 }] })" },
        { R"({ "list": [[5]] })", "/list/0/-", true, R"({ "list": [[5, 1]] })" },
        { R"({ "list": [] })", "/list/0/k", false, R"({ "list": [] })" }, // elements are never created
        { R"({ "list": [] })", "/list/-/k", false, R"({ "list": [] })" },
        { R"({ "list": [5] })", "/list/0/k", false, R"({ "list": [5] })" },
        { "[1, 2]", "/0", true, "[1, 2]" },
        { "[1, 2]", "/1", true, "[1, 1]" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.document) + " " + c.pointer);
        auto document = parse (c.document);

        // Every case writes the value 1, so the expected document shows where it landed.
        EXPECT_EQ (setJsonPointer (document, c.pointer, 1), c.stored);
        EXPECT_EQ (describe (document), normalised (c.expected));
    }
}

TEST (setJsonPointer, NonContainerRootsAreRefused)
{
    // root is a copy here, so the write can be tried on it, and before captures it to prove that
    // nothing changed.
    for (auto root : { juce::var(), juce::var (5), juce::var ("text"), juce::var (true) })
    {
        SCOPED_TRACE (describe (root));
        const auto before = describe (root);

        EXPECT_FALSE (setJsonPointer (root, "/a", 1));
        EXPECT_EQ (describe (root), before);
    }
}

// A property with an empty name would make the saved file unreadable, and the save after its
// next load would lose every setting: such a write is refused, with a log line.
TEST (setJsonPointer, EmptyTokensAreRefused)
{
    // Each pointer holds an empty token: after a trailing slash or between two slashes.
    for (auto* pointer : { "/", "//", "/a/", "/a//b", "/list/" })
    {
        SCOPED_TRACE (pointer);
        auto document = parse (R"({ "keep": 1, "list": [10] })");
        // The entry count is taken first so that exactly one new warning can be required.
        const auto logged = Sorvan::Logging::getInstance()->getEntries().size();

        EXPECT_FALSE (setJsonPointer (document, pointer, 4));
        EXPECT_EQ (describe (document), normalised (R"({ "keep": 1, "list": [10] })"));

        const auto entries = Sorvan::Logging::getInstance()->getEntries();
        ASSERT_EQ (entries.size(), logged + 1);
        EXPECT_EQ (entries.getLast().text, juce::String ("Refused a JSON pointer with an empty token: ") + pointer);
        EXPECT_EQ (entries.getLast().level, Sorvan::LogLevel::warning);
    }
}

//==============================================================================
TEST (stripJsonComments, RemovesCommentsAndKeepsStrings)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };

    // Comments are found only outside strings, and string ends respect backslash escapes. A line
    // comment is removed up to the newline, and a carriage return just before the newline goes
    // with it. A block comment that is never closed removes everything to the end. A lone slash
    // stays.
    const Case cases[] = {
        { R"({ "a": 1 })", R"({ "a": 1 })" },
        { R"({ "url": "https://host/path" })", R"({ "url": "https://host/path" })" },
        { "1/**/2", "12" },
        { "1/* x */2", "12" },
        { "a // note\r\nb", "a \nb" },
        { "a // note\nb // more\n", "a \nb \n" },
        { "a /* never closed\n b", "a " },
        { "a // to the end", "a " },
        { "\"a\\\\\" // c\nx", "\"a\\\\\" \nx" }, // the string ends after an escaped backslash
        { R"("a\"//b" // c)", R"("a\"//b" )" },   // an escaped quote does not end it
        { R"("a\\\"//b" // c)", R"("a\\\"//b" )" },
        { "\"open // string", "\"open // string" },
        { "a / b // c", "a / b " },
        { "/*/ x */y", "y" },
        { "/* a **/b", "b" },
        { "x/", "x/" },
        { "\xc3\xa9 // \xc3\xbc\n\xc3\xb6", "\xc3\xa9 \n\xc3\xb6" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The text is read as UTF-8 so that multi-byte characters pass through unchanged.
        EXPECT_EQ (stripJsonComments (juce::String::fromUTF8 (c.text)).toStdString(), c.expected);
    }
}

//==============================================================================
std::vector<std::pair<std::string, std::string>> walk (const juce::var& value)
{
    std::vector<std::pair<std::string, std::string>> seen;

    // Arrays give index keys and objects give property-name keys; walk records both sides as
    // described text.
    for (auto it = VarIterator::begin (value); it != VarIterator::end (value); ++it)
    {
        const auto [key, element] = *it;
        seen.emplace_back (describe (key), describe (element));
    }

    return seen;
}

TEST (VarIterator, WalksArraysAndObjectsInOrder)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // Object members come back in the order they were written, b before a, not sorted.
    EXPECT_EQ (walk (parse (R"([10, "x", null])")), (Pairs { { "0", "10" }, { "1", "\"x\"" }, { "2", "void" } }));
    EXPECT_EQ (walk (parse (R"({ "b": 1, "a": { "c": 2 } })")), (Pairs { { "\"b\"", "1" }, { "\"a\"", R"({"c": 2})" } }));
    EXPECT_TRUE (walk (parse ("[]")).empty());
    EXPECT_TRUE (walk (parse ("{}")).empty());
}

TEST (VarIterator, OtherValuesHaveNoElements)
{
    for (const auto& value : { juce::var(), juce::var (5), juce::var ("text") })
    {
        SCOPED_TRACE (describe (value));
        // For a non-container, begin already equals end; dereferencing begin still gives a void
        // key and a void element.
        EXPECT_FALSE (VarIterator::begin (value) != VarIterator::end (value));

        const auto [key, element] = *VarIterator::begin (value);
        EXPECT_TRUE (key.isVoid());
        EXPECT_TRUE (element.isVoid());
    }
}

//==============================================================================
class JsonFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A nonexistent child name gives each test a folder of its own. The settings file inside
        // it is not created here.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("json", "");
        ASSERT_TRUE (folder.createDirectory());
        file = folder.getChildFile ("settings.json");
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, file;
};

TEST_F (JsonFileTest, LoadsObjectsAndArraysAndNothingElse)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };

    // Comments are stripped before parsing. Only an object or an array is kept; scalars, null,
    // cut-off text and an empty file all load as an empty object.
    const Case cases[] = {
        { R"({ "a": 1 })", R"({ "a": 1 })" },
        { "[1, 2]", "[1, 2]" },
        { "// hand-edited\n{ \"a\": 1 /* one */, \"u\": \"https://x\" }", R"({ "a": 1, "u": "https://x" })" },
        { "5", "{}" },
        { "\"text\"", "{}" },
        { "null", "{}" },
        { "{ \"a\": ", "{}" },
        { "", "{}" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ASSERT_TRUE (file.replaceWithText (c.text));

        const Sorvan::JsonFile settings (file);
        EXPECT_EQ (describe (settings.data), normalised (c.expected));
        EXPECT_TRUE (settings.data.isObject());
    }
}

TEST_F (JsonFileTest, MissingFileOrFolderGivesAnEmptyObject)
{
    // A path string is accepted as well as a File. The empty object is a real DynamicObject rather
    // than void, so setJsonPointer can write into it at once.
    const Sorvan::JsonFile missing (file.getFullPathName());
    EXPECT_EQ (describe (missing.data), "{}");
    EXPECT_NE (missing.data.getDynamicObject(), nullptr);

    const Sorvan::JsonFile onFolder (folder);
    EXPECT_EQ (describe (onFolder.data), "{}");
}

TEST_F (JsonFileTest, ArrayDocumentIsSavedBackAsAnArray)
{
    ASSERT_TRUE (file.replaceWithText ("[\"first\", 2]"));

    Sorvan::JsonFile settings (file);
    EXPECT_EQ (getJsonPointer (settings.data, "/0", {}), juce::var ("first"));

    // "/-" appends to the array at the root, and the save keeps the root an array.
    ASSERT_TRUE (setJsonPointer (settings.data, "/-", 3));
    ASSERT_TRUE (settings.save());

    EXPECT_EQ (describe (Sorvan::JsonFile (file).data), normalised (R"(["first", 2, 3])"));
}

TEST_F (JsonFileTest, SaveWritesTheFrameworksMultiLineText)
{
    const auto nested = folder.getChildFile ("new/deeper/settings.json");
    Sorvan::JsonFile settings (nested);
    ASSERT_TRUE (setJsonPointer (settings.data, "/ui/selectedFamily", "Mirava"));
    ASSERT_TRUE (setJsonPointer (settings.data, "/ratio", 0.1234567890123456789));

    ASSERT_TRUE (settings.save()); // creates the missing folders
    // The saved text must match the framework's multi-line form with 15 decimal places, which the
    // long ratio exercises.
    EXPECT_EQ (nested.loadFileAsString(), juce::JSON::toString (settings.data, false, 15));
    EXPECT_TRUE (nested.loadFileAsString().contains ("\n"));

    // clear empties only the data in memory; the file keeps its old contents until the next save.
    settings.clear();
    EXPECT_EQ (describe (settings.data), "{}");
    EXPECT_TRUE (nested.loadFileAsString().contains ("Mirava")); // untouched until saved

    ASSERT_TRUE (settings.save());
    EXPECT_EQ (nested.loadFileAsString(), juce::JSON::toString (juce::var (new juce::DynamicObject()), false, 15));
}

TEST_F (JsonFileTest, BrokenFileIsReplacedByTheNextSave)
{
    ASSERT_TRUE (file.replaceWithText ("{ \"lost\": "));

    // The cut-off file loads as an empty object, so the next save replaces the lost member with
    // only what was written since.
    Sorvan::JsonFile settings (file.getFullPathName());
    ASSERT_TRUE (setJsonPointer (settings.data, "/kept", true));
    ASSERT_TRUE (settings.save());

    EXPECT_EQ (describe (Sorvan::JsonFile (file).data), normalised (R"({ "kept": true })"));
}

TEST_F (JsonFileTest, SaveRefusesWithoutFileOrContainer)
{
    // A default File has no path, so save has nowhere to write.
    Sorvan::JsonFile unbound ((juce::File()));
    EXPECT_EQ (describe (unbound.data), "{}");
    EXPECT_FALSE (unbound.save());

    Sorvan::JsonFile settings (file);
    // A number as data is not a container: save refuses and no file appears.
    settings.data = 5;
    EXPECT_FALSE (settings.save());
    EXPECT_FALSE (file.exists());

    Sorvan::JsonFile onFolder (folder);
    // A file that is a folder is refused as well, and the folder is left in place.
    EXPECT_FALSE (onFolder.save());
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (JsonFileTest, SetFileLoadsTheNewFile)
{
    const auto other = folder.getChildFile ("other.json");
    ASSERT_TRUE (file.replaceWithText (R"({ "which": "first" })"));
    ASSERT_TRUE (other.replaceWithText (R"({ "which": "second" })"));

    Sorvan::JsonFile settings (file);
    // setFile loads the new file at once; reload reads the current file again, picking up the
    // later edit.
    settings.setFile (other);
    EXPECT_EQ (settings.file, other);
    EXPECT_EQ (getJsonPointer (settings.data, "/which", {}), juce::var ("second"));

    ASSERT_TRUE (other.replaceWithText (R"({ "which": "third" })"));
    settings.reload();
    EXPECT_EQ (getJsonPointer (settings.data, "/which", {}), juce::var ("third"));
}
} // namespace

// The typeface files a shut-in process reads its fallback faces from: read from their mappings
// once the files can no longer be opened, only plain files mapped, and the faces opened from
// mappings held to their budget.

#include <ResourceTable.h>
#include <TypefaceFiles.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace
{
class TypefaceFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (FT_Init_FreeType (&library), 0);
        ASSERT_TRUE (folder.createDirectory());
        writeResource ("InterRegular_ttf", regular);
        writeResource ("InterBold_ttf", bold);
    }

    void TearDown() override
    {
        FT_Done_FreeType (library);
        folder.deleteRecursively();
    }

    static void writeResource (const char* name, const juce::File& file)
    {
        int size = 0;
        const auto* data = ResourceTable::find (name, size);
        ASSERT_NE (data, nullptr);
        ASSERT_TRUE (file.replaceWithData (data, (size_t) size));
    }

    /** The face's style when it opened, else the error. */
    juce::String open (Sorvan::TypefaceFiles& files, const juce::File& file)
    {
        FT_Face face = nullptr;
        const auto error = files.openFace (library, file.getFullPathName().toRawUTF8(), 0, &face);

        if (error != 0)
            return "error " + juce::String (error);

        const auto style = juce::String (face->family_name) + " " + juce::String (face->style_name);
        FT_Done_Face (face);
        return style;
    }

    FT_Library library = nullptr;
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("typeface-files", {}, false);
    const juce::File regular = folder.getChildFile ("regular.otf"), bold = folder.getChildFile ("bold.otf");
};
} // namespace

// Once shut in, the process can open no file: what it maps before is all it reads. A file it
// did not map is opened from its path, as the framework opens it in the program.
TEST_F (TypefaceFiles, AMappedFileIsReadFromItsMappingWhenItCanNoLongerBeOpened)
{
    Sorvan::TypefaceFiles files ({ regular.getFullPathName().toStdString() }, 1ull << 30);
    ASSERT_TRUE (regular.deleteFile());
    EXPECT_EQ (open (files, regular), "Inter Regular");

    EXPECT_EQ (open (files, bold), "Inter Bold");
    EXPECT_EQ (open (files, folder.getChildFile ("missing.otf")), "error " + juce::String (FT_Err_Cannot_Open_Resource));
}

// A picture with text in every script the machine has loads faces until the budget is spent;
// a face already opened costs nothing again.
TEST_F (TypefaceFiles, FacesOpenedFromMappingsTakeNoMoreThanTheirBudget)
{
    const auto both = (std::uint64_t) (regular.getSize() + bold.getSize());
    const auto refused = "error " + juce::String (FT_Err_Out_Of_Memory);

    const struct
    {
        const char* name;
        std::uint64_t budget;
        juce::String regularFace, boldFace;
    } cases[] = {
        { "room for both", both, "Inter Regular", "Inter Bold" },
        { "a byte short of both", both - 1, "Inter Regular", refused },
        { "room for none", 0, refused, refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sorvan::TypefaceFiles files ({ regular.getFullPathName().toStdString(), bold.getFullPathName().toStdString() }, c.budget);
        EXPECT_EQ (open (files, regular), c.regularFace);
        EXPECT_EQ (open (files, bold), c.boldFace);
        EXPECT_EQ (open (files, regular), c.regularFace);
    }
}

// Whatever a fontconfig setup lists, only plain files are mapped, each once, and nothing holds
// the process at its start (a pipe would block an open for reading until a writer comes).
TEST_F (TypefaceFiles, OnlyPlainFilesAreMappedEachOnce)
{
    const auto pipe = folder.getChildFile ("pipe.otf"), empty = folder.getChildFile ("empty.otf"), subfolder = folder.getChildFile ("folder.otf");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (empty.create());
    ASSERT_TRUE (subfolder.createDirectory());

    std::vector<std::string> paths;

    for (const auto& file : { regular, pipe, empty, subfolder, folder.getChildFile ("missing.otf"), regular })
        paths.push_back (file.getFullPathName().toStdString());

    Sorvan::TypefaceFiles files (paths, 1ull << 30);
    EXPECT_EQ (files.getNumMapped(), 1u);
}

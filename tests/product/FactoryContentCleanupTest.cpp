// The flagship library's factory content clean-up on a small library of its own, with a factory
// list compiled in the way the real one is: presets gathered into "Factory Presets", volume marks
// dropped from folder names, preset names normalised, old skin archives deleted, and a second run
// that changes nothing more. Also the list generator's refusal of malformed entries.

#include "ProductJobsFixture.h"

#include "BrokenUtf8.h"
#include "PrivateTmpfs.h"
#include "jobs/CleanupMiravaContentJob.h"

#include <fstream>
#include <map>

using namespace halvane::test;

// Made from synthetic-factory-content.txt at build time.
namespace SyntheticFactoryData
{
extern const char* const presetPaths[];
extern const char* const skinNames[];
} // namespace SyntheticFactoryData

namespace
{
const auto presets = MiravaFactoryData::toStringArray (SyntheticFactoryData::presetPaths);
const auto skins = MiravaFactoryData::toStringArray (SyntheticFactoryData::skinNames);

/** Every file and folder below root as its relative path, files with their text. */
std::map<std::string, std::string> snapshot (const juce::File& root)
{
    std::map<std::string, std::string> entries;

    for (auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        const auto& file = entry.getFile();
        entries[file.getRelativePathFrom (root).toStdString()] = file.isDirectory() ? "<folder>" : file.loadFileAsString().toStdString();
    }

    return entries;
}

class FactoryContentCleanupTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (library.createDirectory().wasOk()); }

    /** A file below the library whose text is its original relative path, so a test sees where
        each one went. */
    void put (const juce::String& relativePath)
    {
        const auto file = library.getChildFile (relativePath);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (relativePath));
    }

    void put (const char* relativePathUtf8) { put (juce::String::fromUTF8 (relativePathUtf8)); }

    void cleanUp() { cleanUpMiravaFactoryContent (presetsFolder(), presets, skins); }

    juce::String presetsFolder() const { return library.getFullPathName() + "/Presets/"; }

    PrivateHome home;
    juce::File library = home.getHome().getChildFile ("Mirava Library");
};

TEST_F (FactoryContentCleanupTest, BringsALibraryIntoTheCurrentLayoutAndASecondRunChangesNothing)
{
    const char* const files[] = {
        "Presets/Strings/ST Glass.fxp",
        "Presets/Keys/KB Organ.fxp",
        "Presets/Pads/PD Warm.fxp",
        "Presets/Choirs/VC W\u00e4rme \"Live\"?.fxp",
        "Presets/Pads/My Own.fxp",
        "Presets/Pads Vol.1/PD Bright.fxp",
        "Presets/Leads Vol.1/syn Lead.fxp",
        "Presets/Drums Vol.2/drm Kit.fxp",
        "Presets/Grooves Vol.3/bt Groove (128 BPM).fxp",
        "Presets/Grooves Vol.3/readme.txt",
        "Presets/.backup/KB Old.fxp",
        "Skins/Old [real].zip",
        "Skins/Current [real].zip",
    };

    for (auto* path : files)
        put (path);

    cleanUp();

    const std::map<std::string, std::string> expected {
        { "Presets", "<folder>" },
        { "Presets/Factory Presets", "<folder>" },
        { "Presets/Factory Presets/ST Glass SL.fxp", "Presets/Strings/ST Glass.fxp" },
        { "Presets/Factory Presets/SY Organ.fxp", "Presets/Keys/KB Organ.fxp" },
        { "Presets/Factory Presets/PD Warm.fxp", "Presets/Pads/PD Warm.fxp" },
        { "Presets/Factory Presets/VO W\u00e4rme \"Live\"?.fxp", "Presets/Choirs/VC W\u00e4rme \"Live\"?.fxp" },
        // Pads still holds the user's own preset, so the folder stays and "Pads Vol.1" cannot
        // take its name. "My Own" would only change its letter case: it stays as it is.
        { "Presets/Pads", "<folder>" },
        { "Presets/Pads/My Own.fxp", "Presets/Pads/My Own.fxp" },
        { "Presets/Pads Vol.1", "<folder>" },
        { "Presets/Pads Vol.1/PD Bright.fxp", "Presets/Pads Vol.1/PD Bright.fxp" },
        { "Presets/Leads", "<folder>" },
        { "Presets/Leads/SY Lead.fxp", "Presets/Leads Vol.1/syn Lead.fxp" },
        { "Presets/Drums 2", "<folder>" },
        { "Presets/Drums 2/DR Kit.fxp", "Presets/Drums Vol.2/drm Kit.fxp" },
        { "Presets/Grooves 3", "<folder>" },
        { "Presets/Grooves 3/AR Groove 128 BPM.fxp", "Presets/Grooves Vol.3/bt Groove (128 BPM).fxp" },
        { "Presets/Grooves 3/readme.txt", "Presets/Grooves Vol.3/readme.txt" },
        { "Skins", "<folder>" },
        { "Skins/Current [real].zip", "Skins/Current [real].zip" },
    };

    const auto once = snapshot (library);
    EXPECT_EQ (once, expected);
    EXPECT_TRUE (library.getChildFile ("Presets/.backup/KB Old.fxp").existsAsFile()) << "hidden folders are left alone";

    cleanUp();
    EXPECT_EQ (snapshot (library), once);
}

TEST_F (FactoryContentCleanupTest, PresetNamesAreNormalised)
{
    struct Case
    {
        const char* before;
        const char* after;
    };

    const Case cases[] = {
        { "KB Organ.fxp", "SY Organ.fxp" },
        { "fl Air.fxp", "WW Air.fxp" },
        { "syn Lead.fxp", "SY Lead.fxp" },
        { "DRM Kit.fxp", "DR Kit.fxp" },
        { "wb Sub.fxp", "BA Sub.fxp" },
        { "pd Soft.fxp", "pd Soft.fxp" }, // only the letter case would change
        { "AR Beat (96 BPM) Live.fxp", "AR Beat 96 BPM Live.fxp" },
        { "AR Beat (96 bpm).fxp", "AR Beat (96 bpm).fxp" }, // the tempo mark is matched with its case
        { "XP Ambient BS Deep Sub.fxp", "BA [Ambient] Deep Sub.fxp" },
        { "xp Dark  pd Slow.fxp", "PD [Dark] Slow.fxp" },
        // Without a name after the category word there is nothing to rewrite: the extension stays.
        { "XP Ambient BS.fxp", "XP Ambient BS.fxp" },
        { "XP Ambient.fxp", "XP Ambient.fxp" },
    };

    for (auto& c : cases)
        put (juce::String ("Presets/Grooves/") + c.before);

    cleanUp();

    const auto folder = library.getChildFile ("Presets/Grooves");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), (int) std::size (cases));

    for (auto& c : cases)
        EXPECT_EQ (folder.getChildFile (c.after).loadFileAsString(), juce::String ("Presets/Grooves/") + c.before)
            << c.before << " should become " << c.after;
}

TEST_F (FactoryContentCleanupTest, AVolumeMarkInAFolderAboveTheLibraryMovesNothingOutOfIt)
{
    // A library next to one whose name lacks the mark: shortening the whole path would move the
    // folder into that other library.
    struct Case
    {
        const char* library;
        const char* neighbour; // where the whole path with its marks shortened would lead
    };

    for (auto& c : { Case { "Mirava Vol.1", "Mirava" }, Case { "Mirava Vol.2", "Mirava 2" } })
    {
        SCOPED_TRACE (c.library);
        library = home.getHome().getChildFile (c.library);
        const auto neighbour = home.getHome().getChildFile (c.neighbour).getChildFile ("Presets");
        ASSERT_TRUE (neighbour.createDirectory().wasOk());
        put ("Presets/Pads Vol.1/PD Warm.fxp");

        cleanUp();

        EXPECT_TRUE (library.getChildFile ("Presets/Pads/PD Warm.fxp").existsAsFile());
        EXPECT_EQ (neighbour.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// The user's own folders are cleaned up too: a preset whose new name is taken keeps its old one,
// and the preset of that name stays as it is.
TEST_F (FactoryContentCleanupTest, ARenameOntoATakenNameReplacesNothing)
{
    struct Case
    {
        const char* old;
        const char* taken;
    };

    const Case cases[] = {
        { "BS Deep.fxp", "BA Deep.fxp" },
        { "syn Lead.fxp", "SY Lead.fxp" },
        { "KB Organ.fxp", "SY Organ.fxp" },
        { "XP Ambient BS Deep Sub.fxp", "BA [Ambient] Deep Sub.fxp" },
        { "AR Groove (128 BPM).fxp", "AR Groove 128 BPM.fxp" },
    };

    for (auto& c : cases)
    {
        put (juce::String ("Presets/Mine/") + c.old);
        put (juce::String ("Presets/Mine/") + c.taken);
    }

    const LogWatch log;
    cleanUp();
    const auto once = snapshot (library);
    cleanUp();

    EXPECT_EQ (snapshot (library), once);

    const auto folder = library.getChildFile ("Presets/Mine");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2 * (int) std::size (cases));

    for (auto& c : cases)
    {
        for (auto* name : { c.old, c.taken })
            EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), juce::String ("Presets/Mine/") + name) << name;

        EXPECT_EQ (log.count ("Not renamed, the name is taken: " + folder.getChildFile (c.old).getFullPathName() + " > " + folder.getChildFile (c.taken).getFullPathName(), Sorvan::LogLevel::info), 2)
            << c.old << ": once a run";
    }
}

// Folders directly in the presets folder may be links the user made to folders elsewhere: one
// never gives way to a folder renamed onto its name, nor goes when the folder behind it is empty.
TEST_F (FactoryContentCleanupTest, FolderLinksStayWhereTheUserMadeThem)
{
    const auto elsewhere = home.getHome().getChildFile ("Elsewhere");
    const auto presets = library.getChildFile ("Presets");
    ASSERT_TRUE (elsewhere.getChildFile ("Leads").createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.getChildFile ("Keys").createDirectory().wasOk());
    ASSERT_TRUE (presets.createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.getChildFile ("Leads/mine.fxp").replaceWithText ("mine"));
    ASSERT_TRUE (elsewhere.getChildFile ("Keys/KB Organ.fxp").replaceWithText ("organ"));

    // "Leads Vol.1" would become "Leads", a link; "Keys" is a factory category, emptied by the
    // gathering; an empty real folder "Bass" gives way to "Bass Vol.1".
    ASSERT_TRUE (elsewhere.getChildFile ("Leads").createSymbolicLink (presets.getChildFile ("Leads"), false));
    ASSERT_TRUE (elsewhere.getChildFile ("Keys").createSymbolicLink (presets.getChildFile ("Keys"), false));
    ASSERT_TRUE (presets.getChildFile ("Bass").createDirectory().wasOk());
    put ("Presets/Leads Vol.1/PD Bright.fxp");
    put ("Presets/Bass Vol.1/BA Sub.fxp");

    cleanUp();

    EXPECT_TRUE (presets.getChildFile ("Leads").isSymbolicLink());
    EXPECT_EQ (presets.getChildFile ("Leads/mine.fxp").loadFileAsString(), "mine");
    EXPECT_EQ (presets.getChildFile ("Leads Vol.1/PD Bright.fxp").loadFileAsString(), "Presets/Leads Vol.1/PD Bright.fxp");

    EXPECT_TRUE (presets.getChildFile ("Keys").isSymbolicLink());
    EXPECT_TRUE (elsewhere.getChildFile ("Keys").isDirectory());
    EXPECT_EQ (presets.getChildFile ("Factory Presets/SY Organ.fxp").loadFileAsString(), "organ");

    EXPECT_EQ (presets.getChildFile ("Bass/BA Sub.fxp").loadFileAsString(), "Presets/Bass Vol.1/BA Sub.fxp");
    EXPECT_FALSE (presets.getChildFile ("Bass Vol.1").exists());
}

// A name on disk is bytes: the framework reads what is not UTF-8 as U+FFFD, which may be
// another preset's real name. Every file keeps its bytes and its text.
TEST_F (FactoryContentCleanupTest, NamesThatAreNotUtf8LoseNothing)
{
    const auto folder = library.getChildFile ("Presets/Mine");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    std::map<std::string, std::string> files;

    for (auto& piece : brokenUtf8Pieces())
    {
        files["kb " + piece.bytes + ".fxp"] = "old " + std::string (piece.what);
        files["SY " + piece.bytes + ".fxp"] = "taken " + std::string (piece.what);
    }

    files["SY \xef\xbf\xbd.fxp"] = "the replacement character's own";

    for (auto& [name, text] : files)
    {
        std::ofstream out (folder.getFullPathName().toStdString() + "/" + name, std::ios::binary);
        out << text;
        ASSERT_TRUE (out.good()) << text;
    }

    cleanUp();

    for (auto& [name, text] : files)
    {
        std::ifstream in (folder.getFullPathName().toStdString() + "/" + name, std::ios::binary);
        const std::string found ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        EXPECT_EQ (found, text);
    }
}

class FactoryContentCleanupOnExfatSlow : public FactoryContentCleanupTest
{
};

// An external library drive takes names differing only in case for one: the user's "ba deep"
// is "BA Deep" there.
TEST_F (FactoryContentCleanupOnExfatSlow, ARenameOntoTheUsersNameInAnotherCaseReplacesNothing)
{
    const auto drive = exfatForCurrentTest ("HALVANE_TEST_FACTORY_CLEANUP_EXFAT", 16);

    if (drive == juce::File())
        return;

    library = drive.getChildFile ("Mirava Library");
    const char* const names[] = { "BS Deep.fxp", "ba deep.fxp", "syn Lead.fxp", "sy lead.fxp", "wb Sub.fxp", "BA SUB.fxp", "fl Air.fxp" };

    for (auto* name : names)
        put (juce::String ("Presets/Mine/") + name);

    cleanUp();

    const auto folder = library.getChildFile ("Presets/Mine");

    for (auto* name : names)
    {
        const juce::String renamed (juce::String (name) == "fl Air.fxp" ? "WW Air.fxp" : name);
        EXPECT_EQ (folder.getChildFile (renamed).loadFileAsString(), juce::String ("Presets/Mine/") + name) << name;
    }

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), (int) std::size (names));
}

TEST (FactoryListGeneratorTest, RefusesEntriesThatDoNotHaveTheFactoryForm)
{
    PrivateHome home;
    const auto list = home.getHome().getChildFile ("list.txt");
    const auto output = home.getHome().getChildFile ("tables.cpp");

    auto generate = [&] (const juce::String& text)
    {
        EXPECT_TRUE (list.replaceWithText (text));
        juce::ChildProcess process;

        if (! process.start (juce::StringArray { FACTORY_LIST_GENERATOR, list.getFullPathName(), output.getFullPathName() }, 0))
            return -1;

        process.waitForProcessToFinish (30000);
        return (int) process.getExitCode();
    };

    const char* const refused[] = {
        "[presets]\nPads\n",
        "[presets]\nPads/PD Warm/Extra\n",
        "[presets]\n../PD Up\n",
        "[presets]\n/PD Root\n",
        "[presets]\nPads/pd Warm\n",
        "[presets]\nPads/PD\n",
        "[presets]\nPads/PD Wa*rm\n",
        "Pads/PD Warm\n",
        "[skins]\nOld\n",
        "[skins]\nOld/Older [real]\n",
    };

    for (auto* text : refused)
        EXPECT_EQ (generate (text), 1) << text;

    // Line ends of either kind; the star of a single-layer variant stays part of the entry.
    EXPECT_EQ (generate ("# factory list\r\n[presets]\r\nPads/PD Warm*\r\n\r\n[skins]\r\nOld [real]\r\n"), 0);
    EXPECT_TRUE (output.loadFileAsString().contains ("\"Pads/PD Warm*\",\n"));
    EXPECT_TRUE (output.loadFileAsString().contains ("\"Old [real]\",\n"));
}

TEST_F (FactoryContentCleanupTest, ALibraryThatIsNotThereIsNotMade)
{
    // For example a library on a drive that is not plugged in: its mount point stays empty.
    const auto mountPoint = home.getHome().getChildFile ("media/usb");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());
    library = mountPoint.getChildFile ("Mirava Library");

    cleanUp();

    EXPECT_EQ (mountPoint.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

class FactoryContentCleanupQueueTest : public ProductJobsFixture
{
};

TEST_F (FactoryContentCleanupQueueTest, RunsOnTheLibraryFolderAndNeverWithoutOne)
{
    makeManager (R"({ "families": [], "data": {} })");
    auto& pool = Access::generalPool (*manager);

    // An empty folder would make the presets folder "/Presets/", at the root of the file system.
    // The pool's one thread is held meanwhile, so a job wrongly queued never runs.
    HoldJob hold;
    pool.addJob (&hold, false);
    Access::queueMiravaCleanup (*manager, {});
    EXPECT_EQ (pool.getNumJobs(), 1);
    pool.removeAllJobs (true, 10000);

    Access::queueMiravaCleanup (*manager, library.getFullPathName());
    settle();
    EXPECT_TRUE (library.getChildFile ("Presets/Factory Presets").isDirectory());
}
} // namespace

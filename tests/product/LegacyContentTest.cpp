// The flagship's legacy content passes: preset conversions, the merge of hash-named folders and
// the move of the user's files, each on a small tree of files.

#include "LegacyContent.h"
#include "ProductManagerTestAccess.h"

#include "DesktopNotifications.h"
#include "MessagePump.h"
#include "PrivateHome.h"
#include "ProductTestSupport.h"
#include "ServerLogin.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <thread>

using namespace halvane::test;

namespace
{
product::Info productOf (const std::string& family, const std::string& version)
{
    product::Info info;
    info.FAMILY = family;
    info.VERSION = version;
    return info;
}

class LegacyContentTest : public ::testing::Test
{
protected:
    // The three folders only name paths below the root; nothing is created here, and put makes
    // whatever parents a test needs. The user folder ends in the family's lower-case name, as the
    // user presets below expect.
    void SetUp() override
    {
        folders.library = root.getChildFile ("library");
        folders.user = root.getChildFile ("user/mirava");
        folders.documents = root.getChildFile ("documents");
    }

    /** Writes the text to the file below the root, making its folders. */
    juce::File put (const juce::String& relative, const juce::String& text = "x")
    {
        const auto file = root.getChildFile (relative);
        file.getParentDirectory().createDirectory();
        // EXPECT rather than ASSERT, because gtest's fatal assertions compile only in functions
        // returning void, and this helper returns the file.
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    juce::String textOf (const juce::String& relative) const { return root.getChildFile (relative).loadFileAsString(); }
    // existsAsFile is false for a directory, so a folder left at a path reads as absent.
    bool has (const juce::String& relative) const { return root.getChildFile (relative).existsAsFile(); }

    bool flag (const juce::String& pointer) const
    {
        // What the file says, not the document in memory: the flag must have been saved.
        const Sorvan::JsonFile saved (settingsFile);
        // A pointer that is not in the file reads as false, so a flag that was never written
        // counts as unset.
        return (bool) getJsonPointer (saved.data, pointer, false);
    }

    // The members initialise in declaration order: root needs home, and settings needs
    // settingsFile, so these lines must keep this order.
    PrivateHome home;
    juce::File root = home.getRoot().getChildFile ("tree");
    juce::File settingsFile = root.getChildFile ("settings.json");
    Sorvan::JsonFile settings { settingsFile };
    legacy::Folders folders;
};
} // namespace

TEST_F (LegacyContentTest, ConversionsRunFromTheirVersionOnceEach)
{
    struct Case
    {
        std::string version;
        bool effects, tranceGate;
    };

    // The cases bracket the two thresholds: below 5.3.0 neither pass runs, from 5.3.0 only the
    // effect pass runs, and from 5.3.7 both passes run.
    for (auto& c : { Case { "5.2.9", false, false }, Case { "5.3.0", true, false }, Case { "5.3.7", true, true }, Case { "6.0", true, true } })
    {
        SCOPED_TRACE (c.version);
        root.deleteRecursively();
        // Clearing the settings matters as much as deleting the tree: a flag kept from the
        // previous case would stop that case's passes from running.
        settings.clear();

        put ("library/FX Presets/CH Soft Air.mfx", "soft");
        put ("library/FX Presets/Default.mtp", "gate");
        const auto info = productOf ("MIRAVA", c.version);

        legacy::convertLegacyEffectPresets (info, settings, folders);
        legacy::convertLegacyTranceGatePresets (info, settings, folders);

        EXPECT_EQ (has ("library/FX Presets/chorus/Soft Air.mvfxp"), c.effects);
        EXPECT_EQ (has ("library/FX Presets/CH Soft Air.mfx"), ! c.effects);
        // A trance-gate preset named Default gains a leading 0, so Default.mtp becomes
        // trancegate/0Default.mvfxp.
        EXPECT_EQ (has ("library/FX Presets/trancegate/0Default.mvfxp"), c.tranceGate);
        // Each pass keeps its own flag per lower-case family, /rename for effects and /rename_tg
        // for the trance gate, and sets it only when it runs.
        EXPECT_EQ (flag ("/rename/mirava"), c.effects);
        EXPECT_EQ (flag ("/rename_tg/mirava"), c.tranceGate);

        // A pass runs once: new legacy files stay where they are, run or not.
        put ("library/FX Presets/FL Later.mfx");
        put ("library/FX Presets/Later.mtp");
        legacy::convertLegacyEffectPresets (info, settings, folders);
        legacy::convertLegacyTranceGatePresets (info, settings, folders);

        EXPECT_TRUE (has ("library/FX Presets/FL Later.mfx"));
        EXPECT_TRUE (has ("library/FX Presets/Later.mtp"));
    }
}

TEST_F (LegacyContentTest, OtherFamiliesAndLowerCaseKeysAreNotConverted)
{
    put ("library/FX Presets/CH Soft Air.mfx");

    // The family must be exactly "MIRAVA". Another family, or the same name in lower case, is
    // skipped even at a version above every threshold.
    legacy::convertLegacyEffectPresets (productOf ("BRENNET", "9.0.0"), settings, folders);
    legacy::convertLegacyEffectPresets (productOf ("mirava", "9.0.0"), settings, folders);

    EXPECT_TRUE (has ("library/FX Presets/CH Soft Air.mfx"));
    // No flag is set for either call, so a later run with the right family would still convert.
    EXPECT_FALSE (flag ("/rename/brennet"));
    EXPECT_FALSE (flag ("/rename/mirava"));
}

TEST_F (LegacyContentTest, EffectPresetsGoToOneFolderPerEffect)
{
    struct Case
    {
        juce::String from, to; // to: "" when the file stays
    };

    // The worked cases show the mapping. A leading code with a space picks the folder and is
    // dropped: "CH Soft Air.mfx" goes to chorus/Soft Air. Otherwise the extension names the folder
    // as written: "Room.Ring_Mod" goes to Ring_Mod/Room. Files in the user presets folder go to
    // "User presets/FX Presets/<effect>".
    const Case cases[] = {
        { "library/FX Presets/CH Soft Air.mfx", "library/FX Presets/chorus/Soft Air.mvfxp" },
        { "library/FX Presets/AP2 Deep.INSERT", "library/FX Presets/analog_phaser_b/Deep.mvfxp" },
        { "library/FX Presets/RM Bell.v2.mfx", "library/FX Presets/ringmod/Bell.mvfxp" },
        { "library/FX Presets/Default.gate", "library/FX Presets/gate/0Default.mvfxp" },
        { "library/FX Presets/Wide.analog_phaser a", "library/FX Presets/analog_phaser a/Wide.mvfxp" },
        { "library/FX Presets/Room.Ring_Mod", "library/FX Presets/Ring_Mod/Room.mvfxp" },
        { "library/FX Presets/Loop.mtp", "library/FX Presets/trancegate/Loop.mvfxp" },
        { "user/mirava/User presets/CH Soft Air.mfx", "user/mirava/User presets/FX Presets/chorus/Soft Air.mvfxp" },
        { "user/mirava/User presets/Mine.delay", "user/mirava/User presets/FX Presets/delay/Mine.mvfxp" },
        { "library/FX Presets/XX Thing.mfx", "" }, // a code the map lacks
        { "library/FX Presets/Default.mfx", "" },  // no code at all
        { "library/FX Presets/ch Lower.mfx", "" }, // codes are exact
        { "library/FX Presets/Notes.txt", "" },
        { "library/FX Presets/sub/CH Nested.mfx", "" }, // only files directly in the folder
    };

    // Each file holds its own source path as text, so a destination's content shows which legacy
    // file landed there.
    for (auto& c : cases)
        put (c.from, c.from);

    legacy::convertLegacyEffectPresets (productOf ("MIRAVA", "5.3.7"), settings, folders);
    // Both passes run because the cases mix effect presets with .mtp trance-gate files.
    legacy::convertLegacyTranceGatePresets (productOf ("MIRAVA", "5.3.7"), settings, folders);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.from);
        // A converted file must be gone from its old place, which shows it was moved rather than
        // copied. An unconverted file must stay.
        EXPECT_EQ (has (c.from), c.to.isEmpty());

        if (c.to.isNotEmpty())
        {
            EXPECT_EQ (textOf (c.to), c.from);
        }
    }
}

TEST_F (LegacyContentTest, PresetsThatMeetUnderOneNameAreAllKept)
{
    // Two legacy presets map to chorus/Soft Air.mvfxp, where the user already keeps one.
    put ("library/FX Presets/chorus/Soft Air.mvfxp", "mine");
    put ("library/FX Presets/CH Soft Air.mfx", "legacy code");
    put ("library/FX Presets/Soft Air.chorus", "legacy extension");
    put ("library/FX Presets/trancegate/0Default.mvfxp", "my gate");
    put ("library/FX Presets/Default.mtp", "legacy gate");

    // The watch is created before the passes so that it captures their move lines.
    LogWatch log;
    legacy::convertLegacyEffectPresets (productOf ("MIRAVA", "5.3.7"), settings, folders);
    legacy::convertLegacyTranceGatePresets (productOf ("MIRAVA", "5.3.7"), settings, folders);

    EXPECT_EQ (textOf ("library/FX Presets/chorus/Soft Air.mvfxp"), "mine");

    juce::StringArray chorus;

    // The search is not recursive and lists files only, so just the presets directly in the chorus
    // folder count.
    for (auto& file : root.getChildFile ("library/FX Presets/chorus").findChildFiles (juce::File::findFiles, false, "*"))
        chorus.add (file.loadFileAsString());

    // The sort is case-sensitive (ignoreCase false), which fixes the expected order "legacy
    // code|legacy extension|mine".
    chorus.sort (false);
    EXPECT_EQ (chorus.joinIntoString ("|"), "legacy code|legacy extension|mine");
    // Two files: the user's own 0Default.mvfxp, unchanged, and the legacy one under another name.
    EXPECT_EQ (root.getChildFile ("library/FX Presets/trancegate").getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_EQ (textOf ("library/FX Presets/trancegate/0Default.mvfxp"), "my gate");

    // Each move is logged with the name it really got.
    for (auto& line : log.linesStartingWith (root.getChildFile ("library/FX Presets").getFullPathName()))
        EXPECT_TRUE (juce::File (line.fromFirstOccurrenceOf (" >> ", false, false)).existsAsFile()) << line;
}

TEST_F (LegacyContentTest, ConversionsWithoutFoldersStillSetTheirFlags)
{
    // A default-constructed Folders has empty paths. The passes still set their flags, and the
    // check below shows that no empty path was resolved against the file system root.
    legacy::convertLegacyEffectPresets (productOf ("MIRAVA", "5.3.7"), settings, {});
    legacy::convertLegacyTranceGatePresets (productOf ("MIRAVA", "5.3.7"), settings, folders); // folders missing on disk

    EXPECT_TRUE (flag ("/rename/mirava"));
    EXPECT_TRUE (flag ("/rename_tg/mirava"));
    EXPECT_FALSE (juce::File ("/FX Presets").exists());
}

//==============================================================================
TEST_F (LegacyContentTest, HashNamedFoldersAreCopiedUpUnlessTheCopyIsNewer)
{
    const juce::String hash32 = "0123456789abcdef0123456789abcdef";
    // 31 characters is one short of a hash name, so that folder's c.txt must not be merged up.
    const juce::String hash31 = hash32.dropLastCharacters (1);
    const auto base = juce::String ("documents/Sorvan/brennet/");

    put (base + hash32 + "/Presets/a.fxp", "new a");
    put (base + hash32 + "/b.txt", "new b");
    put (base + hash31 + "/c.txt", "c");
    const auto olderSource = put (base + hash32 + "/kept.txt", "old source");
    const auto newerTarget = put (base + "kept.txt", "newer target");
    // Setting the source two hours back makes the existing target newer. The merge then keeps the
    // target and logs "No need to copy" at info level instead.
    olderSource.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2));
    // A hash-named folder in the user folder is merged up too, into user/mirava.
    put ("user/mirava/" + hash32 + "/likes.csv", "user likes");

    LogWatch log;
    legacy::mergeLegacyContent (productOf ("BRENNET", "2.0.5"), settings, folders);

    EXPECT_EQ (textOf (base + "Presets/a.fxp"), "new a");
    EXPECT_EQ (textOf (base + "b.txt"), "new b");
    EXPECT_FALSE (has (base + "c.txt"));
    EXPECT_EQ (textOf (base + "kept.txt"), "newer target");
    EXPECT_EQ (log.count ("No need to copy " + olderSource.getFullPathName() + " to " + newerTarget.getFullPathName(), Sorvan::LogLevel::info), 1);
    EXPECT_EQ (textOf ("user/mirava/likes.csv"), "user likes");

    // Nothing is deleted.
    EXPECT_TRUE (has (base + hash32 + "/Presets/a.fxp"));
    EXPECT_TRUE (flag ("/merge/brennet"));
    // The flag is per family: only BRENNET ran, so the mirava key stays unset.
    EXPECT_FALSE (flag ("/merge/mirava"));
}

TEST_F (LegacyContentTest, MergeRunsFromItsVersionPerFamilyOnce)
{
    const juce::String hash = "0123456789abcdef0123456789abcdef";

    struct Case
    {
        std::string family, version;
        bool merges;
    };

    // The merge starts at 4.5.5 for MIRAVA and at 2.1 for BRENNET (2.0.5 also merges in the test
    // above). OTHER never merges.
    for (auto& c : { Case { "MIRAVA", "4.5.4", false }, Case { "MIRAVA", "4.5.5", true }, Case { "BRENNET", "2.0.4", false }, Case { "BRENNET", "2.1", true }, Case { "OTHER", "9.9", false } })
    {
        SCOPED_TRACE (c.family + " " + c.version);
        root.deleteRecursively();
        settings.clear();
        // The documents folder and the flag key both use the lower-case family name.
        const auto family = juce::String (c.family).toLowerCase();
        put ("documents/Sorvan/" + family + "/" + hash + "/a.txt");

        legacy::mergeLegacyContent (productOf (c.family, c.version), settings, folders);
        EXPECT_EQ (has ("documents/Sorvan/" + family + "/a.txt"), c.merges);
        EXPECT_EQ (flag ("/merge/" + family), c.merges);

        put ("documents/Sorvan/" + family + "/" + hash + "/later.txt");
        legacy::mergeLegacyContent (productOf (c.family, c.version), settings, folders);
        // On the second call the flag stops merged families, and the version still stops the rest,
        // so later.txt is never copied up.
        EXPECT_FALSE (has ("documents/Sorvan/" + family + "/later.txt"));
    }
}

//==============================================================================
TEST_F (LegacyContentTest, UserFilesMoveToTheNewFolderWithoutReplacingAny)
{
    // The base is the parent of the per-family user folders; the move puts the files into
    // base/mirava.
    const auto base = root.getChildFile ("user").getFullPathName();
    const auto old = juce::String ("documents/Sorvan/mirava/");

    put (old + "likes.csv", "likes");
    put (old + "deep/inside/Preferences.JSON", "prefs");
    put (old + "User presets/a.fxp", "a");
    put (old + "User Samples/s.wav", "s");
    put (old + "User presets/sub/b.fxp", "b"); // below the user presets: stays
    put (old + "Factory/c.fxp", "c");          // not the user's
    put (old + "bookmarks.csv", "old bookmarks");
    put (old + "history.csv", "history"); // not one of the user files
    put (old + "user_tags.csv", "old tags");
    put ("user/mirava/bookmarks.csv", "new bookmarks");
    put ("user/mirava/user_tags.csv", "");

    // 4.4.9 is below the move's threshold, so nothing moves. The same tree is then moved at 4.5.0.
    legacy::moveUserContentToNewFolder (productOf ("MIRAVA", "4.4.9"), base, folders.documents);
    EXPECT_TRUE (has (old + "likes.csv"));

    LogWatch log;
    legacy::moveUserContentToNewFolder (productOf ("MIRAVA", "4.5.0"), base, folders.documents);

    struct Case
    {
        juce::String file, oldText, newText; // "" when absent
    };

    // The files that move are likes.csv, bookmarks.csv, user_tags.csv, a Preferences.JSON at any
    // depth, and files directly in User presets and User Samples. Nested presets, Factory and
    // history.csv stay.
    const Case cases[] = {
        { "likes.csv", "", "likes" },
        { "deep/inside/Preferences.JSON", "", "prefs" },
        { "User presets/a.fxp", "", "a" },
        { "User Samples/s.wav", "", "s" },
        { "User presets/sub/b.fxp", "b", "" },
        { "Factory/c.fxp", "c", "" },
        { "history.csv", "history", "" },
        { "bookmarks.csv", "old bookmarks", "new bookmarks" }, // a destination with content wins
        { "user_tags.csv", "", "old tags" },                   // an empty destination is replaced
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        EXPECT_EQ (has (old + c.file) ? textOf (old + c.file) : juce::String(), c.oldText);
        EXPECT_EQ (has ("user/mirava/" + c.file) ? textOf ("user/mirava/" + c.file) : juce::String(), c.newText);
    }

    // 13 is the length of "new bookmarks", the destination that wins.
    EXPECT_EQ (log.linesStartingWith ("Destination already exists with size 13 and date ").size(), 1);
    EXPECT_EQ (log.count ("Destination already exists but is 0 bytes, replacing", Sorvan::LogLevel::info), 1);
}

TEST_F (LegacyContentTest, UserFilesStayWithoutANewFolder)
{
    put ("documents/Sorvan/mirava/likes.csv", "likes");

    LogWatch log;
    // Neither an empty base nor a relative one is used: no move is even attempted, which the log
    // check below confirms.
    legacy::moveUserContentToNewFolder (productOf ("MIRAVA", "5.0.0"), {}, folders.documents);
    legacy::moveUserContentToNewFolder (productOf ("MIRAVA", "5.0.0"), "relative/base", folders.documents);

    EXPECT_TRUE (has ("documents/Sorvan/mirava/likes.csv"));
    EXPECT_TRUE (log.linesStartingWith ("Attempting to move user file: ").isEmpty());
}

//==============================================================================
namespace
{
/** A manager whose flagship family has its library and user folder in its settings file. */
class ManagerLegacyPassesTest : public ::testing::Test
{
protected:
    // Runs once after the whole suite, not after each test.
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    void SetUp() override
    {
        appFolder.createDirectory();
        const auto familySettings = documents.getChildFile ("Sorvan/mirava/settings.json");
        familySettings.getParentDirectory().createDirectory();
        // The family's settings file lives in the public documents folder and is written before
        // the manager is constructed.
        ASSERT_TRUE (familySettings.replaceWithText ("{ \"library_folder\": \"" + library.getFullPathName() + "\", \"user_folder\": \""
                                                     + userBase.getChildFile ("mirava").getFullPathName() + "\" }"));
        manager = std::make_unique<ProductManager> (login, settings);
    }

    void TearDown() override
    {
        // The manager is destroyed first, then messages are pumped, so its posted work runs before
        // the next test.
        manager.reset();
        pumpMessagesFor (10);
    }

    void addFlagship (int id, const std::string& version)
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = "MIRAVA";
        info.VERSION = version;
        // Goes through the test access to register the product directly; the catalogue is not
        // involved.
        ProductManagerTestAccess::addProduct (*manager, std::move (info));
    }

    static juce::File put (const juce::File& file, const juce::String& text = "x")
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    PrivateHome home;
    juce::File appFolder = home.getHome().getChildFile (".config/Sorvan/halvane");
    juce::File documents = Sorvan::platform::getPublicDocumentsFolder();
    juce::File library = home.getHome().getChildFile ("library");
    juce::File userBase = home.getHome().getChildFile ("user");
    Sorvan::ServerLogin login { appFolder, "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { appFolder.getChildFile ("settings.json") };
    std::unique_ptr<ProductManager> manager;
};
} // namespace

TEST_F (ManagerLegacyPassesTest, PassesRunForKnownProductsInTheFamilysFolders)
{
    const auto legacyPreset = put (library.getChildFile ("FX Presets/CH Soft Air.mfx"), "soft");
    const auto userPreset = put (userBase.getChildFile ("mirava/User presets/Default.mtp"), "gate");
    const auto oldLikes = put (documents.getChildFile ("Sorvan/mirava/likes.csv"), "likes");
    const auto hashed = put (documents.getChildFile ("Sorvan/mirava/0123456789abcdef0123456789abcdef/a.txt"), "a");

    // Unknown ids do nothing.
    manager->setUserFolder (userBase.getFullPathName(), false);
    manager->convertEffectPresets (42);
    manager->convertTranceGatePresets (42);
    manager->mergeContent (42);
    manager->moveUserContent (42);
    EXPECT_TRUE (legacyPreset.existsAsFile());
    EXPECT_TRUE (oldLikes.existsAsFile());

    // 5.3.7 is at or above every threshold shown above (move 4.5.0, merge 4.5.5, effects 5.3.0,
    // trance gate 5.3.7), so all four passes run for id 7.
    addFlagship (7, "5.3.7");

    // The installer pool calls the passes after an installer; the results are the same.
    std::thread installer ([this]
                           {
                               // Move runs before the conversions, so the trance-gate preset is
                               // converted in the user folder that the family settings name.
                               manager->moveUserContent (7);
                               manager->mergeContent (7);
                               manager->convertEffectPresets (7);
                               manager->convertTranceGatePresets (7); });
    // Joining before the checks makes every pass finish on the installer thread before its results
    // are read.
    installer.join();

    EXPECT_EQ (library.getChildFile ("FX Presets/chorus/Soft Air.mvfxp").loadFileAsString(), "soft");
    EXPECT_EQ (userBase.getChildFile ("mirava/User presets/FX Presets/trancegate/0Default.mvfxp").loadFileAsString(), "gate");
    EXPECT_EQ (userBase.getChildFile ("mirava/likes.csv").loadFileAsString(), "likes");
    EXPECT_EQ (documents.getChildFile ("Sorvan/mirava/a.txt").loadFileAsString(), "a");
    EXPECT_FALSE (userPreset.existsAsFile());
    // The merge copies into Sorvan/mirava but leaves the hash-named source in place.
    EXPECT_TRUE (hashed.existsAsFile());

    // The flags are read back from the manager's own settings file as saved, not from the family's
    // settings file.
    const Sorvan::JsonFile saved (settings.file);

    for (auto* flag : { "/rename/mirava", "/rename_tg/mirava", "/merge/mirava" })
        EXPECT_TRUE ((bool) getJsonPointer (saved.data, flag, false)) << flag;
}

/*
 * Tests the settings page's sections (the frame that stacks them, the option switches, the user
 * and VST2 folder rows, the family content-location rows with their drive bars, and the disk-space
 * bar) over a real product manager whose folders all lie below a throwaway folder in the home. The
 * fixture replaces the manager's drive, mount and fstab queries with vectors the test fills, and
 * replaces the page's prompts with lambdas that record chooser titles and start folders, keep the
 * shown dialog with its answer callback, and collect error texts. A test usually registers
 * families with addFamily, builds a section, triggers an action on a row, then pumps messages
 * until the manager's work shows, and compares the collected errors, the stored settings and a
 * listing of the folders. TearDown releases the GUI parts before the controller and the manager
 * they were built over, then deletes the whole base folder.
 */
#include "Controller.h"
#include "SettingsKeys.h"
#include "look/Palette.h"
#include "settings/GUI_DiskSpace.h"
#include "settings/GUI_SettingsFamilies.h"
#include "settings/GUI_SettingsFrame.h"
#include "settings/GUI_SettingsHeader.h"
#include "settings/GUI_SettingsOptions.h"
#include "settings/GUI_SettingsPaths.h"

#include "../../product/PrivateTmpfs.h"
#include "../../product/ProductManagerTestAccess.h"

#include <DesktopNotifications.h>
#include <MessagePump.h>
#include <PrivateHome.h>
#include <ServerLogin.h>
#include <Utilities.h>
#include <platform/Folders.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>

using halvane::test::pumpMessagesFor;
using halvane::test::pumpMessagesUntil;

namespace
{
// Builds a drive whose root and mount point are both the given folder, 100 GB in size unless told
// otherwise; tests assign these to the fixture's drives vector, which is all the manager sees of
// the machine's drives.
Sorvan::platform::Drive drive (const juce::File& root, juce::int64 totalBytes = 100'000'000'000)
{
    Sorvan::platform::Drive d;
    d.root = root;
    d.mountPoint = root;
    d.totalBytes = totalBytes;
    return d;
}

// Only the mount point is set; the fixture's mounts vector stands in for the machine's mount
// table.
Sorvan::platform::MountEntry mount (const juce::String& point)
{
    Sorvan::platform::MountEntry entry;
    entry.mountPoint = point;
    return entry;
}

// The parent folder is made first so a file can be written several levels below folders that do
// not exist yet; && skips the write when the folder cannot be made, and false from either step
// fails the caller's ASSERT.
bool put (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text);
}

/** Every file and folder below the folder, links not followed: what a refused choice must leave
    as it was. */
juce::StringArray listEverything (const juce::File& folder)
{
    // Paths are kept relative to the folder, so two listings of the same tree compare equal as
    // string arrays.
    juce::StringArray paths;

    // Recursive, files and folders both; a link is listed as an entry of its own but what it
    // points at is not walked, so content reached through a link does not appear twice.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        paths.add (entry.getFile().getRelativePathFrom (folder));

    // Sorted case-sensitively so the order the iterator happens to return does not change the
    // result.
    paths.sort (false);
    return paths;
}

/** A settings page's parts over a real product manager, in a home of its own. The machine's
    drives and mounts are the test's; folder choosers, dialogs and errors are answered and
    recorded here. */
class SettingsPageFixture : public ::testing::Test
{
protected:
    // Runs once after every test of a suite, after the fixture objects that may have sent
    // notifications are gone.
    static void TearDownTestSuite() { Sorvan::shutdownDesktopNotifications(); }

    // The order matters: the app folder must exist before the login and the settings file are
    // opened in it, the manager is built over both, and the controller over the manager.
    void SetUp() override
    {
        appFolder.createDirectory();
        login.emplace (appFolder, "halvane", "https://127.0.0.1:9");
        settings.emplace (appFolder.getChildFile ("settings.json"));
        manager = std::make_unique<ProductManager> (*login, *settings);
        // The lambdas read the fixture's vectors at each call, not a copy made here, so a test
        // that reassigns drives or mounts changes what the manager sees from its next query on.
        manager->system.drives = [this]
        { return drives; };
        manager->system.mounts = [this]
        { return mounts; };
        // No fstab entries at all, so only the test's mount vector counts.
        manager->system.fstabMountPoints = []
        { return std::vector<juce::String>(); };

        window.setSize (1400, 1000);
        // A question from the controller lands in the same errors list as showError below, so one
        // list covers both ways the page can complain.
        controller = std::make_unique<Controller> (window, *manager, "https://127.0.0.1:9", [this] (Controller::Question question)
                                                   { errors.add (question.text); });

        // The chooser answers at once with nextFolder, before returning, after recording its title
        // and start folder; an empty File is what the tests use for a cancelled chooser.
        prompts.chooseFolder = [this] (const juce::String& title, const juce::File& start, SettingsPrompts::FolderChosen chosen)
        {
            chooserTitles.add (title);
            chooserStarts.add (start);
            chosen (nextFolder);
        };
        // The dialog is not answered here: it and its callback are kept so a test can read the
        // dialog's widgets and later call pendingAnswer with a button index.
        prompts.showDialog = [this] (juce::Component&, std::shared_ptr<Sorvan::ModalDialog> dialog, SettingsPrompts::DialogAnswered answered)
        {
            shownDialog = dialog;
            pendingAnswer = std::move (answered);
        };
        // Errors are recorded rather than shown, so nothing modal blocks the test.
        prompts.showError = [this] (juce::Component&, const juce::String& text)
        { errors.add (text); };
    }

    // The frame and families section go first because they hold references to the controller and
    // manager; the manager's work is stopped before it is destroyed, and messages are pumped
    // briefly so anything already posted runs before the folders are deleted.
    void TearDown() override
    {
        frame.reset();
        families.reset();
        shownDialog.reset();
        pendingAnswer = nullptr;
        controller.reset();
        manager->stopAll();
        manager.reset();
        login.reset();
        pumpMessagesFor (10);
        base.deleteRecursively();
    }

    // Every folder a test makes goes through this, so TearDown's delete of base removes it.
    juce::File path (const juce::String& relative) const { return base.getChildFile (relative); }

    /** Registers a family whose library folder is stored as folder. */
    void addFamily (const juce::String& family, const juce::File& library)
    {
        // Each family's settings live under the public documents folder in Sorvan/<family in lower
        // case>/settings.json, for example "Aurora" gives Sorvan/aurora/settings.json; an empty
        // JSON object is written first so the file can be opened and given the library_folder key.
        const auto familySettings = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/" + family.toLowerCase() + "/settings.json");
        // An ASSERT inside this void helper returns from the helper only; the test goes on with
        // the family unregistered.
        ASSERT_TRUE (put (familySettings, juce::JSON::toString (juce::var (new juce::DynamicObject()))));
        Sorvan::JsonFile file (familySettings);
        setJsonPointer (file.data, "/library_folder", library.getFullPathName());
        ASSERT_TRUE (file.save());
        // Only after the settings file holds the library folder is the manager asked to set up the
        // family's folders.
        manager->setUpFamilyFolders (family);
    }

    // The height of 10 is a placeholder: the tests read the height the section gives itself after
    // rebuild, and the width of 650 is what the row layouts below are measured against.
    GUI_SettingsFamilies& makeFamilies()
    {
        families = std::make_unique<GUI_SettingsFamilies> (*controller, *manager, prompts);
        families->setSize (650, 10);
        families->rebuild();
        return *families;
    }

    // Looks the row up each time because a rebuild replaces the rows, so a reference taken earlier
    // may name a row that is gone.
    GUI_SettingsFamilies::GUI_Family& row (const juce::String& family)
    {
        auto* found = families->findRow (family);
        EXPECT_NE (found, nullptr);
        return *found;
    }

    // Reads the file on disk, not the in-memory JsonFile, so it shows only what the page has
    // saved; a missing key gives a void var, which is why tests check isBool or isString.
    juce::var storedSetting (const char* key) const
    {
        return getJsonPointer (juce::JSON::parse (appFolder.getChildFile ("settings.json").loadFileAsString()), key, {});
    }

    /** listEverything (base) once nothing looks at the folders any more: the rows' looks and
        the manager's pools (the automatic updates' write test) put short-lived files of their
        own in the folders they look at. */
    juce::StringArray listEverythingAtRest()
    {
        // At rest means the families section, if there is one, has stopped looking at its folders
        // and the manager's pools are idle.
        const auto atRest = [this]
        { return (families == nullptr || ! families->isLookingAtFolders()) && manager->arePoolsIdle(); };

        // Up to 100 rounds; each waits up to 10 seconds for rest, pumps 30 ms more, and stops only
        // if still at rest after that pause, since a new look may start in that time and write its
        // short-lived files.
        for (int i = 0; i < 100; ++i)
        {
            pumpMessagesUntil (atRest, 10000);
            pumpMessagesFor (30);

            if (atRest())
                break;
        }

        return listEverything (base);
    }

    /** Waits for the product manager's running-plug-in question to be answered. */
    bool waitForAnswer (const std::function<bool()>& answered) { return pumpMessagesUntil (answered, 10000); }

    // Below the home, never in the temporary folder: that is no place for content.
    const juce::File base = Sorvan::platform::getHomeFolder().getNonexistentChildFile ("settings-page", {});
    // Inside base, so the settings and login files go with the rest when TearDown deletes base.
    const juce::File appFolder = base.getChildFile ("app");
    // Optional so it can be made in SetUp once the app folder exists, and reset in TearDown after
    // the manager built over it.
    std::optional<Sorvan::ServerLogin> login;
    std::optional<Sorvan::JsonFile> settings;
    // Built over login and settings, so it must be reset before either of them.
    std::unique_ptr<ProductManager> manager;
    juce::Component window;
    std::unique_ptr<Controller> controller;
    // By default one 100 GB drive rooted at the home folder, which holds base, so every folder a
    // test makes is on it.
    std::vector<Sorvan::platform::Drive> drives { drive (Sorvan::platform::getHomeFolder()) };
    // Only the root is mounted unless a test adds more.
    std::vector<Sorvan::platform::MountEntry> mounts { mount ("/") };

    // Handed by reference to every section the tests build, so its lambdas set in SetUp are what
    // those sections call.
    SettingsPrompts prompts;
    // The chooser's next answer; it stays set until a test changes it, so each chooser call gives
    // the same folder until then.
    juce::File nextFolder;
    juce::StringArray chooserTitles;
    juce::Array<juce::File> chooserStarts;
    // The last dialog shown and its answer callback, replaced by each showDialog call.
    std::shared_ptr<Sorvan::ModalDialog> shownDialog;
    SettingsPrompts::DialogAnswered pendingAnswer;
    // Filled by both the controller's questions and showError; tests clear it before each case and
    // compare the whole list.
    juce::StringArray errors;

    // Kept in the fixture, not in the test body, so TearDown can release them before the
    // controller and the manager.
    std::unique_ptr<GUI_SettingsFamilies> families;
    std::unique_ptr<GUI_SettingsFrame> frame;
};

// The empty subclasses only give the tests separate suite names over the same fixture.
class SettingsFrame : public SettingsPageFixture
{
};
class SettingsOptions : public SettingsPageFixture
{
};
class SettingsPaths : public SettingsPageFixture
{
};
class ContentLocations : public SettingsPageFixture
{
};
// A suite of its own so the rerun under a tmpfs can select just these tests with the filter
// "ContentLocationsSlow.*".
class ContentLocationsSlow : public SettingsPageFixture
{
};
} // namespace

//==============================================================================
TEST_F (SettingsFrame, SectionsAreStackedCentredAndFollowTheWidthRule)
{
    // Two families and only Aurora's folder made; both are on the home drive, so the families
    // section shows one bar.
    addFamily ("Aurora", path ("Aurora library"));
    addFamily ("Nebula", path ("Nebula library"));
    ASSERT_TRUE (path ("Aurora library").createDirectory());

    // The frame builds its four sections itself over the same settings, controller, manager and
    // prompts.
    frame = std::make_unique<GUI_SettingsFrame> (*settings, *controller, *manager, prompts);

    // Each case pairs a grid width with the section width it should give: 600 gives 580 and 669
    // gives 649, 20 less, while 670 and 1200 both give 650.
    const struct
    {
        int gridWidth, sectionWidth;
    } cases[] = { { 600, 580 }, { 669, 649 }, { 670, 650 }, { 1200, 650 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gridWidth);
        frame->setSize (c.gridWidth, 900);

        // The frame's grid holds the sections in the order header, paths, families, options; each
        // dynamic_cast checks the item at that index is the expected section.
        auto* header = dynamic_cast<GUI_SettingsHeader*> (frame->grid.getItemComponent (0));
        auto* paths = dynamic_cast<GUI_SettingsPaths*> (frame->grid.getItemComponent (1));
        auto* familiesSection = dynamic_cast<GUI_SettingsFamilies*> (frame->grid.getItemComponent (2));
        auto* options = dynamic_cast<GUI_SettingsOptions*> (frame->grid.getItemComponent (3));
        ASSERT_TRUE (header != nullptr && paths != nullptr && familiesSection != nullptr && options != nullptr);

        // Two families on one drive: one bar.
        const int heights[] = { 74, 169, 99 + 50 * 2 + 55, 174 };
        // Sections are centred in the viewport less its scroll bar, so each holder's x is this
        // centre less half the section width.
        const int centre = (frame->grid.getViewport()->getWidth() - frame->getLookAndFeel().getDefaultScrollbarWidth()) / 2;
        // The first section starts 35 px down, and each next one 35 px below the previous holder's
        // bottom.
        int y = 35;

        for (int item = 0; item < 4; ++item)
        {
            auto* section = frame->grid.getItemComponent (item);
            const auto holder = section->getParentComponent()->getBounds();
            EXPECT_EQ (section->getWidth(), c.sectionWidth) << item;
            EXPECT_EQ (section->getHeight(), heights[item]) << item;
            EXPECT_EQ (holder.getX(), centre - c.sectionWidth / 2) << item;
            EXPECT_EQ (holder.getY(), y) << item;
            y = holder.getBottom() + 35;
        }
    }

    // A refresh keeps the sections (and what they show).
    auto* before = frame->grid.getItemComponent (2);
    // A product change must refresh the sections in place: the families section at index 2 is the
    // same component afterwards.
    frame->productsChanged();
    EXPECT_EQ (frame->grid.getItemComponent (2), before);
}

TEST_F (SettingsFrame, ResetFamilyFoldersRunsDefaultOfTheNamedFamiliesOnly)
{
    // The only drive is this folder, so the default location for a family is found on it.
    const auto driveRoot = path ("drive");
    ASSERT_TRUE (driveRoot.createDirectory());
    drives = { drive (driveRoot) };
    addFamily ("Aurora", path ("elsewhere/Aurora library"));
    addFamily ("Nebula", path ("elsewhere/Nebula library"));
    // Aurora's library holds a file so the move can be seen at its new place.
    ASSERT_TRUE (put (path ("elsewhere/Aurora library/Samples/a.wav"), "aurora"));

    frame = std::make_unique<GUI_SettingsFrame> (*settings, *controller, *manager, prompts);
    frame->setSize (800, 900);
    // Only Aurora is named, so Nebula's folder must stay where it was.
    frame->resetFamilyFolders ({ "Aurora" });

    // Default moves the content to the default folder of the roomiest drive.
    const auto target = driveRoot.getChildFile ("Sorvan/Aurora library");
    // The move runs away from the test, so it waits up to 10 seconds, printing any collected
    // errors if the file never arrives.
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return target.getChildFile ("Samples/a.wav").existsAsFile(); },
                                    10000))
        << errors.joinIntoString ("\n");
    // The placeholder path is checked after the content arrived, with the default wait, since the
    // setting may follow the files.
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return juce::File (manager->getPlaceholderPath ("Aurora")) == target; }));
    EXPECT_EQ (manager->getPlaceholderPath ("Nebula"), path ("elsewhere/Nebula library").getFullPathName());
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

//==============================================================================
TEST_F (SettingsOptions, MissingKeysMeanOnAndAToggleWritesTheFile)
{
    // No key at all: every switch on, and the product manager's flags with them.
    ProductManagerTestAccess::autoUpdate (*manager) = false;
    ProductManagerTestAccess::notifications (*manager) = false;
    GUI_SettingsOptions options (*settings, *manager);

    // With no key in the settings file every switch starts on.
    for (auto* toggle : options.switches)
        EXPECT_TRUE (toggle->getToggleState()) << toggle->getButtonText();

    EXPECT_TRUE (ProductManagerTestAccess::autoUpdate (*manager).load());
    EXPECT_TRUE (ProductManagerTestAccess::notifications (*manager));

    // Each case ties a switch's index to its settings key and its label.
    const struct
    {
        int index;
        const char* key;
        const char* text;
    } cases[] = {
        { 0, SettingsKeys::confirmDestructive, "Confirm delete and cancel actions" },
        { 1, SettingsKeys::notifications, "Show notifications on download completion" },
        { 2, SettingsKeys::autoUpdate, "Automatically update products" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        auto& toggle = *options.switches[c.index];
        EXPECT_EQ (toggle.getButtonText(), c.text);

        // triggerClick acts through the message loop, so the stored value is waited for rather
        // than read at once.
        toggle.triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return storedSetting (c.key).isBool(); }));
        // Every switch started on, so one click stores false.
        EXPECT_FALSE ((bool) storedSetting (c.key));
    }

    // The clicks reach the manager's flags as well as the file.
    EXPECT_FALSE (ProductManagerTestAccess::autoUpdate (*manager).load());
    EXPECT_FALSE (ProductManagerTestAccess::notifications (*manager));

    // What was stored is what the next page starts with.
    GUI_SettingsOptions again (*settings, *manager);

    // A new page over the same settings starts from what the clicks stored: every switch off.
    for (auto* toggle : again.switches)
        EXPECT_FALSE (toggle->getToggleState()) << toggle->getButtonText();
}

//==============================================================================
TEST_F (SettingsPaths, TheUserFolderIsNamedForItsContent)
{
    // The family gives the manager a family user folder below the global user folder, as the next
    // test relies on.
    addFamily ("Aurora", path ("Aurora library"));
    GUI_SettingsPaths paths (*settings, *manager, prompts);
    const auto before = manager->getUserFolder();
    // Folder labels show the full path with a trailing slash.
    EXPECT_EQ (paths.userRow.pathLabel.getText(), before.getFullPathName() + "/");

    const struct
    {
        const char* chosen;
        // As the cases show, "Audio" is taken as the place for a "Sorvan User Content" folder
        // inside it, while "My user content" is stored just as chosen.
        const char* stored; // "" when nothing changes
    } cases[] = {
        { "", "" }, // cancelled
        { "Audio", "Audio/Sorvan User Content" },
        { "My user content", "My user content" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        const auto previous = manager->getUserFolder();
        // An empty File answers the chooser as cancelled.
        nextFolder = juce::String (c.chosen).isEmpty() ? juce::File() : path (c.chosen);
        // Cleared so the wait below sees only this round's chooser call.
        chooserTitles.clear();

        paths.moveUserFolder();
        ASSERT_TRUE (waitForAnswer ([&]
                                    { return ! chooserTitles.isEmpty(); }));
        EXPECT_EQ (chooserTitles[0], "Set user data folder");
        // The chooser opens at the folder in use before this round.
        EXPECT_EQ (chooserStarts.getLast(), previous);

        // A cancelled chooser leaves the previous folder as the expected one.
        const auto expected = juce::String (c.stored).isEmpty() ? previous : path (c.stored);
        EXPECT_EQ (manager->getUserFolder(), expected);
        // The folder in use must exist on disk after each round, cancelled or not.
        EXPECT_TRUE (expected.isDirectory());
        EXPECT_EQ (paths.userRow.pathLabel.getText(), expected.getFullPathName() + "/");

        // The stored key is checked only when a round changed the folder.
        if (juce::String (c.stored).isNotEmpty())
        {
            EXPECT_EQ (storedSetting (SettingsKeys::userPath).toString(), expected.getFullPathName());
        }
    }

    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

// A user folder that the product manager refuses (one that would lie inside a family's current
// user folder) is not stored, so the next start does not look for the user's files there, and
// the folder made for it goes again.
TEST_F (SettingsPaths, ARefusedUserFolderIsNotStored)
{
    // The family's user folder is where the refused choice will point.
    addFamily ("Aurora", path ("Aurora library"));
    GUI_SettingsPaths paths (*settings, *manager, prompts);
    const auto before = manager->getUserFolder();
    // The family's user folder lies inside the global one; the refused choice below is a folder
    // inside that family folder.
    const auto auroraFolder = manager->readUserFolderSetting ("Aurora");
    ASSERT_TRUE (auroraFolder.isAChildOf (before));
    // A file and a Presets folder in the family folder, so the test can show the refusal neither
    // moved nor removed them.
    ASSERT_TRUE (put (auroraFolder.getChildFile ("likes.csv"), "liked"));
    ASSERT_TRUE (auroraFolder.getChildFile ("Presets").createDirectory());

    // Presets inside the family's user folder is the refused choice.
    nextFolder = auroraFolder.getChildFile ("Presets");
    paths.moveUserFolder();
    ASSERT_TRUE (waitForAnswer ([&]
                                { return ! chooserTitles.isEmpty(); }));

    EXPECT_EQ (manager->getUserFolder(), before);
    // Not stored: the key is still absent from the file on disk.
    EXPECT_FALSE (storedSetting (SettingsKeys::userPath).isString());
    EXPECT_EQ (paths.userRow.pathLabel.getText(), before.getFullPathName() + "/");
    EXPECT_EQ (manager->readUserFolderSetting ("Aurora"), auroraFolder);
    EXPECT_EQ (auroraFolder.getChildFile ("likes.csv").loadFileAsString(), "liked");
    // The "Sorvan User Content" folder made for the choice inside Presets must not remain.
    EXPECT_FALSE (auroraFolder.getChildFile ("Presets/Sorvan User Content").exists()) << "what was made for it goes again";

    // After a restart the families look where they looked before.
    GUI_SettingsPaths again (*settings, *manager, prompts);
    // A new page over the same settings and manager finds the same folders.
    EXPECT_EQ (manager->getUserFolder(), before);
    EXPECT_EQ (manager->readUserFolderSetting ("Aurora"), auroraFolder);
}

TEST_F (SettingsPaths, TheVst2FolderIsRefusedInsideALibraryFolder)
{
    // The library has a Plugins folder, and "link" points at the library, so "link/Plugins"
    // reaches that same Plugins folder through the link.
    const auto library = path ("Aurora library");
    ASSERT_TRUE (library.getChildFile ("Plugins").createDirectory());
    // ::symlink returns 0 on success; the link target is the library's full path.
    ASSERT_EQ (::symlink (library.getFullPathName().toRawUTF8(), path ("link").getFullPathName().toRawUTF8()), 0);
    addFamily ("Aurora", library);
    GUI_SettingsPaths paths (*settings, *manager, prompts);
    // The VST2 folder before any choice, which every refusal must leave in place.
    const auto initial = manager->getVst2Folder();

    const struct
    {
        juce::File chosen;
        bool refused;
    } cases[] = {
        { library, true },
        { library.getChildFile ("Plugins"), true },
        { path ("link/Plugins"), true },
        { path ("VST2"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen.getFullPathName());
        // Cleared per case so the exact list of errors below belongs to this choice.
        errors.clear();
        nextFolder = c.chosen;
        // The chooser answers before returning and the results are checked without pumping, so
        // refusal and acceptance both happen within this call.
        paths.moveVst2Folder();

        EXPECT_EQ (chooserTitles[chooserTitles.size() - 1], "Set VST2 folder");

        if (c.refused)
        {
            // Exactly one error with this text, and nothing stored.
            EXPECT_EQ (errors, juce::StringArray ("VST2 plugins can not be installed into the library folder"));
            EXPECT_EQ (manager->getVst2Folder(), initial);
            EXPECT_FALSE (storedSetting (SettingsKeys::vst2Path).isString());
        }
        else
        {
            EXPECT_TRUE (errors.isEmpty());
            // An accepted folder is used, stored and shown, with a trailing slash on the label.
            EXPECT_EQ (manager->getVst2Folder(), c.chosen.getFullPathName());
            EXPECT_EQ (storedSetting (SettingsKeys::vst2Path).toString(), c.chosen.getFullPathName());
            EXPECT_EQ (paths.vst2Row.pathLabel.getText(), c.chosen.getFullPathName() + "/");
        }
    }
}

//==============================================================================
TEST_F (ContentLocations, RowsShowTheFolderAndDrivesGroupTheFamilies)
{
    // Aurora and Cirrus exist; Bolide points at a drive that is not mounted and Dusk at a home
    // folder not made yet.
    ASSERT_TRUE (path ("Aurora library").createDirectory());
    ASSERT_TRUE (path ("Cirrus library").createDirectory());
    addFamily ("Aurora", path ("Aurora library"));
    addFamily ("Cirrus", path ("Cirrus library"));
    addFamily ("Bolide", juce::File ("/media/absent-drive/Bolide library")); // a drive that is not there
    addFamily ("Dusk", path ("missing/Dusk library"));                       // on the home drive, not made yet

    // The families are registered before the section is built, so its first build already has all
    // four rows.
    auto& section = makeFamilies();

    EXPECT_EQ (row ("Aurora").nameLabel.getText(), "Aurora Content Folder");
    EXPECT_EQ (row ("Aurora").pathLabel.getText(), path ("Aurora library").getFullPathName() + "/");
    // An existing folder is shown in the page's text colour at 40% alpha.
    EXPECT_EQ (row ("Aurora").pathLabel.findColour (juce::Label::textColourId), Palette::text.withAlpha (0.4f));
    EXPECT_EQ (row ("Dusk").pathLabel.getText(), "Folder does not exist: " + path ("missing/Dusk library").getFullPathName() + "/");
    // A folder that does not exist gets a prefix on its path and red at 70% alpha.
    EXPECT_EQ (row ("Dusk").pathLabel.findColour (juce::Label::textColourId), juce::Colours::red.withAlpha (0.7f));

    // Aurora, Cirrus and Dusk share the home drive, in the order of the families; the absent
    // drive's family has a bar of its own.
    ASSERT_EQ (section.driveRows.size(), 2);
    EXPECT_EQ (section.driveRows[0]->families, juce::StringArray ({ "Aurora", "Cirrus", "Dusk" }));
    // A bar's folder is the first family's library on that drive.
    EXPECT_EQ (section.driveRows[0]->bar.folder, path ("Aurora library"));
    EXPECT_EQ (section.driveRows[1]->families, juce::StringArray ("Bolide"));
    // With nothing mounted where Bolide's folder lies, its bar has no folder to measure.
    EXPECT_EQ (section.driveRows[1]->bar.folder, juce::File()) << "no sizes of the drive above the mount point";
    // The absent drive's volume key is "0".
    EXPECT_EQ (section.getVolumeKey (juce::File ("/media/absent-drive/Bolide library")), "0");
    // 99 plus four family rows of 50 plus two drive bars of 55 makes 409.
    EXPECT_EQ (section.getHeight(), 99 + 50 * 4 + 55 * 2);

    // Rows: 35 px each with 15 between, then 30 more before the bars.
    EXPECT_EQ (section.familyRows[1]->getBounds(), juce::Rectangle<int> (30, 54 + 50, 590, 35));
    // The first drive row sits below four rows: 54 + 4 × 50 + 30 = 284, and is 40 high.
    EXPECT_EQ (section.driveRows[0]->getBounds(), juce::Rectangle<int> (30, 54 + 4 * 50 + 30, 590, 40));
    // The move button is 87 wide at the row's right end; the default button, also 87 wide, starts
    // 102 px further left, leaving a 15-px gap.
    EXPECT_EQ (row ("Aurora").moveButton.getBounds(), juce::Rectangle<int> (590 - 87, 5, 87, 26));
    EXPECT_EQ (row ("Aurora").defaultButton.getBounds(), juce::Rectangle<int> (590 - 87 - 102, 5, 87, 26));

    // A volume of its own gets a bar of its own after the folders change.
    if (juce::File ("/dev/shm").isDirectory() && Sorvan::platform::getVolumeId (juce::File ("/dev/shm")) != Sorvan::platform::getVolumeId (base))
    {
        // Mounted in the test's table so the manager treats /dev/shm as a drive of its own.
        mounts.push_back (mount ("/dev/shm"));
        manager->setLibraryFolder ("Cirrus", "/dev/shm/halvane-test-Cirrus library", false);
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return section.driveRows.size() == 3; }));
        EXPECT_EQ (section.driveRows[0]->families, juce::StringArray ({ "Aurora", "Dusk" }));
    }
}

// A drive's bar shows what each family's products take, as the products change. A product's
// change touches its own family's bar only, and counts its own share, not every product's.
TEST_F (ContentLocations, EachBarFollowsItsFamilysProductsAsTheyChange)
{
    using product::Instance;
    // Aurora and Cirrus share the home drive's bar; Bolide's absent drive gives the second bar.
    ASSERT_TRUE (path ("Aurora library").createDirectory());
    ASSERT_TRUE (path ("Cirrus library").createDirectory());
    addFamily ("Aurora", path ("Aurora library"));
    addFamily ("Cirrus", path ("Cirrus library"));
    addFamily ("Bolide", juce::File ("/media/absent-drive/Bolide library")); // a bar of its own

    // Products name their family by key.
    const std::pair<int, const char*> products[] = { { 1, "AURORA" }, { 2, "AURORA" }, { 3, "CIRRUS" }, { 4, "BOLIDE" } };

    // Four products are added with file lists that list no files but give a total of 1000 × id
    // bytes: 1000, 2000, 3000 and 4000.
    for (const auto& [id, family] : products)
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = family;
        info.CATEGORY = "exp";
        ProductManagerTestAccess::addProduct (*manager, std::move (info));
        // parseFileList returns null on a text it cannot use, so the ASSERT shows the list was
        // taken.
        ASSERT_NE (manager->parseFileList (id, R"({"files":[],"total_length":)" + juce::String (1000 * id) + "}"), nullptr);
    }

    auto& section = makeFamilies();
    ASSERT_EQ (section.driveRows.size(), 2);
    // References into the rows built here; the steps below change products only, not the families,
    // so these rows stay in place until the catalogue change near the end.
    auto& homeBar = section.driveRows[0]->bar;
    auto& bolideBar = section.driveRows[1]->bar;

    // What every product of the family takes, summed afresh.
    const auto wholeSum = [this] (const juce::String& family)
    {
        juce::int64 sum = 0;

        for (auto& [id, product] : ProductManagerTestAccess::products (*manager))
            if (family.equalsIgnoreCase (juce::String (product.info.FAMILY)))
                sum += product::partOfSize (ProductManager::getFileList (product)->totalLength, product.completion.load());

        return sum;
    };

    // The bar learns of a change only through the state update sent here, not by looking at the
    // products again.
    const auto setCompletion = [this] (int id, double completion, int state)
    {
        manager->getProduct (id).completion = completion;
        manager->getProduct (id).state = state;
        manager->sendStateUpdate (id);
    };

    const struct
    {
        const char* what;
        std::function<void()> change;
        bool touchesAurora;
    } steps[] = {
        { "installed", [&]
          { setCompletion (1, 1.0, Instance::installed); },
          true },
        { "outdated, part of it on disk", [&]
          { setCompletion (2, 0.25, Instance::outdated); },
          true },
        { "another family's product installed", [&]
          { setCompletion (3, 1.0, Instance::installed); },
          false },
        { "progress from a download's thread", [&]
          {
        // The progress update is sent from another thread, joined at once, then messages are
        // pumped for 20 ms so the update reaches the bar on the message thread before the check.
        std::thread ([this]
                     {
                  manager->getProduct (2).completion = 0.75;
                  manager->sendProgressUpdate (2); })
            .join();
        pumpMessagesFor (20);
         },
          true },
        { "its file list changed", [&]
          { ASSERT_NE (manager->parseFileList (2, R"({"files":[],"total_length":9000})"), nullptr); },
          true },
        { "uninstalled", [&]
          { setCompletion (1, 0.0, Instance::notInstalled); },
          true },
    };

    // Each step changes one product, then both families' sums on the home bar are compared with
    // fresh sums.
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Both flags are cleared first, so a set flag afterwards shows this step set it.
        homeBar.needsRefresh = bolideBar.needsRefresh = false;
        step.change();

        EXPECT_EQ (homeBar.familyBytes["Aurora"], wholeSum ("Aurora"));
        EXPECT_EQ (homeBar.familyBytes["Cirrus"], wholeSum ("Cirrus"));
        EXPECT_TRUE (homeBar.needsRefresh);
        // Every product stepped on belongs to the home drive's families, so Bolide's bar must not
        // be marked.
        EXPECT_FALSE (bolideBar.needsRefresh) << "another drive's bar is left alone";
    }

    // A catalogue that lists a product in another family moves its share there.
    product::Info moved;
    // Product 3 is added again under the same id, now in Aurora; its completion is set to 1.0
    // before the family is set up again.
    moved.PRODUCT_ID = 3;
    moved.FAMILY = "AURORA";
    moved.CATEGORY = "exp";
    ProductManagerTestAccess::addProduct (*manager, std::move (moved));
    manager->getProduct (3).completion = 1.0;
    manager->setUpFamilyFolders ("Aurora");
    // The section rebuilds its rows, so the check reads driveRows afresh until Cirrus's share has
    // dropped to 0.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return section.driveRows.size() == 2 && section.driveRows[0]->bar.familyBytes["Cirrus"] == 0; }));
    EXPECT_EQ (section.driveRows[0]->bar.familyBytes["Aurora"], wholeSum ("Aurora"));
    // Product 1 was uninstalled, product 2's total is 9000 at completion 0.75 and product 3 is
    // 3000 complete: 0 + 6750 + 3000 = 9750.
    EXPECT_EQ (wholeSum ("Aurora"), 1000 * 3 + 9000 * 3 / 4);
}

TEST_F (ContentLocations, MoveIsRefusedForTheSameFolderInsideItOnAFullDriveAndInSystemFolders)
{
    const auto library = path ("Aurora library");
    // Content in the library, so every refused case can show that nothing left it.
    ASSERT_TRUE (put (library.getChildFile ("Samples/a.wav"), "aurora content"));
    ASSERT_TRUE (path ("Documents").createDirectory());
    addFamily ("Aurora", library);
    makeFamilies();

    // The public documents folder is made so "documents itself" is an existing folder when it is
    // refused.
    const auto documents = Sorvan::platform::getPublicDocumentsFolder();
    ASSERT_TRUE (documents.createDirectory());
    // A folder on the same drive as the library, for the accepted move at the end.
    const auto elsewhere = path ("Other drive/Aurora library");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The full-drive case needs a second volume, which /dev/shm gives only when it is on another
    // volume than base.
    const bool haveShm = juce::File ("/dev/shm").isDirectory() && Sorvan::platform::getVolumeId (juce::File ("/dev/shm")) != Sorvan::platform::getVolumeId (base);

    // The text the refusal of an unsuitable place gives, with the target's full path.
    const auto notSuitable = [] (const juce::File& f)
    { return "Unable to set library to: '" + f.getFullPathName() + "'. Not a suitable location for content."; };

    struct Case
    {
        const char* name;
        juce::File target;
        juce::int64 freeSpace;
        juce::String error;
    };

    // Each case gives the free space the manager will see; the unsuitable places get 2^50 bytes so
    // space cannot be why they are refused.
    std::vector<Case> cases {
        { "same folder", library, 0, "Content folder is already in this location." },
        { "same folder spelt differently", juce::File (library.getFullPathName() + "/./"), 0, "Content folder is already in this location." },
        { "inside", library.getChildFile ("Samples/Aurora library"), 0, "Destination folder can not be inside source folder." },
        { "documents itself", documents, 1LL << 50, notSuitable (documents) },
        { "the home folder", Sorvan::platform::getHomeFolder(), 1LL << 50, notSuitable (Sorvan::platform::getHomeFolder()) },
        { "the desktop", Sorvan::platform::getDesktopFolder().getChildFile ("Aurora library"), 1LL << 50, notSuitable (Sorvan::platform::getDesktopFolder().getChildFile ("Aurora library")) },
        { "the temporary folder", Sorvan::platform::getTemporaryBase().getChildFile ("Aurora library"), 1LL << 50, notSuitable (Sorvan::platform::getTemporaryBase().getChildFile ("Aurora library")) },
        { "a system folder", juce::File ("/usr/share/Aurora library"), 1LL << 50, notSuitable (juce::File ("/usr/share/Aurora library")) },
        { "a folder that cannot be made", path ("a file/Aurora library"), 1LL << 50, "Unable to set library to: '" + path ("a file/Aurora library").getFullPathName() + "'. Unable to write to folder." },
    };
    // The plain file is written before the loop, so the case with a folder below it cannot make
    // that folder.
    ASSERT_TRUE (put (path ("a file"), "in the way"));

    // Five bytes free on another volume is too little for the library's content.
    if (haveShm)
        cases.push_back ({ "another drive too full", juce::File ("/dev/shm/Aurora library"), 5, "The destination drive does not have enough free space for the content folder." });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        errors.clear();
        // The manager's free-space query is replaced for this case with the case's own value.
        manager->system.freeSpace = [free = c.freeSpace] (const juce::File&)
        { return free; };

        // Recorded so the test can show a refused target was not made along the way.
        const bool existed = c.target.exists();
        // The row applies the target at once, so the error and the unchanged library are checked
        // without pumping.
        row ("Aurora").applyLibraryFolder (true, c.target);

        EXPECT_EQ (errors, juce::StringArray (c.error));
        EXPECT_EQ (manager->getPlaceholderPath ("Aurora"), library.getFullPathName());
        EXPECT_TRUE (library.getChildFile ("Samples/a.wav").existsAsFile());
        EXPECT_EQ (c.target.exists(), existed) << "a refused target is not made";
    }

    // On the same drive the free space does not matter: the content moves.
    errors.clear();
    // Zero bytes free, yet elsewhere is on the library's drive, where the free space is not asked
    // for.
    manager->system.freeSpace = [] (const juce::File&)
    { return (juce::int64) 0; };
    row ("Aurora").applyLibraryFolder (true, elsewhere);

    // The move runs away from the test, so it waits up to 10 seconds for the new placeholder path.
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return juce::File (manager->getPlaceholderPath ("Aurora")) == elsewhere; },
                                    10000))
        << errors.joinIntoString ("\n");
    EXPECT_EQ (elsewhere.getChildFile ("Samples/a.wav").loadFileAsString(), "aurora content");
    // After the move the old library folder is gone.
    EXPECT_FALSE (library.exists());
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

// Two families never share a library, nor does one lie inside another's ("Keys" and "Keys Pro",
// whose folder holds the name "Keys" and so is taken as it is chosen). Moved or only re-pointed,
// a library is refused in another family's folder, inside it, or around it, and nothing is
// made, moved or stored; neither is a folder in an unsuitable place made before it is refused.
TEST_F (ContentLocations, OtherFamiliesFoldersAreRefusedAndNothingIsMade)
{
    // Keys Pro's library lies in "Keys Collection", a folder whose name holds "Keys", the other
    // family's name.
    const auto keys = path ("Keys library");
    const auto keysPro = path ("Keys Collection/Keys Pro library");
    ASSERT_TRUE (put (keys.getChildFile ("Samples/k.wav"), "keys"));
    ASSERT_TRUE (put (keysPro.getChildFile ("Samples/k.wav"), "keys pro"));
    // Extra inside Keys Pro's library is where the "inside" case chooses.
    ASSERT_TRUE (keysPro.getChildFile ("Extra").createDirectory());
    addFamily ("Keys", keys);
    addFamily ("Keys Pro", keysPro);
    makeFamilies();

    // Every refusal here has this form with the target's full path and the reason.
    const auto refused = [] (const juce::File& target, const juce::String& why)
    { return "Unable to set library to: '" + target.getFullPathName() + "'. " + why; };
    // For the chosen desktop the target is the desktop with "Keys library" added, as for Extra;
    // keysPro and "Keys Collection" hold the name "Keys" and are targets as chosen.
    const auto desktopTarget = Sorvan::platform::getDesktopFolder().getChildFile ("Keys library");

    const struct
    {
        const char* what;
        juce::File chosen;
        juce::String error;
    } cases[] = {
        { "another family's library", keysPro, refused (keysPro, "It is the library folder of Keys Pro.") },
        { "inside another family's library", keysPro.getChildFile ("Extra"), refused (keysPro.getChildFile ("Extra/Keys library"), "It lies inside the library folder of Keys Pro.") },
        { "around another family's library", path ("Keys Collection"), refused (path ("Keys Collection"), "It holds the library folder of Keys Pro.") },
        { "the desktop", Sorvan::platform::getDesktopFolder(), refused (desktopTarget, "Not a suitable location for content.") },
    };

    // Recorded so the test can show the desktop was not made if it did not exist.
    const auto desktop = Sorvan::platform::getDesktopFolder();
    const bool hadDesktop = desktop.exists();
    // The listing is taken at rest, so short-lived files of the rows and pools do not make two
    // listings differ.
    const auto before = listEverythingAtRest();

    // Every case is tried both moving the content and only re-pointing the setting.
    for (const bool moveContent : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (moveContent ? ", moved" : ", re-pointed"));
            errors.clear();
            nextFolder = c.chosen;

            // The chooser answers with nextFolder at once; the pump after it gives any posted work
            // time to run before the checks.
            row ("Keys").changeFamilyPathLegacy (moveContent, false);
            pumpMessagesFor (100);

            EXPECT_EQ (errors, juce::StringArray (c.error));
            EXPECT_EQ (manager->getPlaceholderPath ("Keys"), keys.getFullPathName());
            EXPECT_EQ (manager->getPlaceholderPath ("Keys Pro"), keysPro.getFullPathName());
            EXPECT_EQ (manager->getLibraryFolder ("Keys"), keys);
            EXPECT_EQ (manager->getLibraryFolder ("Keys Pro"), keysPro);
            // Nothing below base was made, moved or removed.
            EXPECT_EQ (listEverythingAtRest(), before);
            EXPECT_EQ (desktop.exists(), hadDesktop);
        }
    }

    EXPECT_EQ (keysPro.getChildFile ("Samples/k.wav").loadFileAsString(), "keys pro");
    EXPECT_EQ (keys.getChildFile ("Samples/k.wav").loadFileAsString(), "keys");
}

// A library never goes into, around or inside a folder that another setting names: the family's
// own user folder (whose name holds the family's, so it is taken as chosen), the VST2 folder, the
// folder of the family's settings, or a folder reached through a link in the library itself. However it is spelt, moved or only
// re-pointed, such a target is refused and nothing is made, moved or stored; a sibling whose
// name merely begins like the library's is no such folder and takes the library. (Another case
// is another folder on this disk; on a case-blind drive the library move tests refuse it.)
TEST_F (ContentLocations, FoldersOtherSettingsNameAreRefusedAndNothingIsMade)
{
    // The library has a factory preset with the same relative path as the user's own preset added
    // below, so a mix-up of the two would show in their texts.
    const auto library = path ("Mirava library");
    ASSERT_TRUE (put (library.getChildFile ("Presets/init.mvs"), "factory init"));
    ASSERT_TRUE (put (library.getChildFile ("Samples/a.wav"), "samples"));
    const auto userBase = path ("Mirava things/Sorvan User Content");
    // The user folder is set before the family is added, so the family's user folder is made below
    // it.
    ASSERT_TRUE (manager->setUserFolder (userBase.getFullPathName(), false));
    const auto vst2 = path ("Mirava VST2");
    ASSERT_TRUE (vst2.getChildFile ("Plugins").createDirectory());
    manager->setVst2Folder (vst2.getFullPathName(), false);
    // The family's user folder is the user folder with the family name in lower case added, as
    // checked next.
    addFamily ("Mirava", library);

    const auto userFolder = userBase.getChildFile ("mirava");
    ASSERT_EQ (manager->readUserFolderSetting ("Mirava"), userFolder);
    ASSERT_TRUE (put (userFolder.getChildFile ("Presets/init.mvs"), "my own init"));
    ASSERT_TRUE (path ("Drive").createDirectory());
    // A link inside the library to a folder outside it.
    ASSERT_TRUE (Sorvan::platform::createLink (library.getChildFile ("Drive"), path ("Drive").getFullPathName()));
    // "User link" points at the user folder and "Dangling" at a folder inside it that does not
    // exist.
    ASSERT_TRUE (Sorvan::platform::createLink (path ("User link"), userFolder.getFullPathName()));
    ASSERT_TRUE (Sorvan::platform::createLink (path ("Dangling"), userFolder.getChildFile ("Later").getFullPathName()));
    makeFamilies();

    const auto refused = [] (const juce::File& target, const juce::String& why)
    { return "Unable to set library to: '" + target.getFullPathName() + "'. " + why; };
    // The error for choosing the family's user folder itself, spelt either way.
    const auto isUserFolder = refused (userFolder, "It is the user folder of Mirava.");
    const auto insidePresets = userFolder.getChildFile ("Presets/Mirava library");
    // For choices through a link, the error names the chosen path with the library's name added,
    // not the folder the link leads to.
    const auto throughLink = path ("User link/Mirava library");
    const auto throughDangling = path ("Dangling/Mirava library");
    const auto insideVst2 = vst2.getChildFile ("Plugins/Mirava library");
    const auto throughLibrary = library.getChildFile ("Drive/Mirava library");
    const auto settingsFolder = Sorvan::platform::getPublicDocumentsFolder().getChildFile ("Sorvan/mirava");

    const struct
    {
        const char* what;
        juce::File chosen;
        // Only the link in the library is tried just as a move, where the target lies inside the
        // library being moved.
        juce::String moved, repointed; // a null text: not tried that way
    } cases[] = {
        { "the family's own user folder", userFolder, isUserFolder, isUserFolder },
        { "with a trailing slash", juce::File (userFolder.getFullPathName() + "/"), isUserFolder, isUserFolder },
        { "inside the user folder", userFolder.getChildFile ("Presets"), refused (insidePresets, "It lies inside the user folder of Mirava."), refused (insidePresets, "It lies inside the user folder of Mirava.") },
        { "through a link to it", path ("User link"), refused (throughLink, "It lies inside the user folder of Mirava."), refused (throughLink, "It lies inside the user folder of Mirava.") },
        { "through a dangling link into it", path ("Dangling"), refused (throughDangling, "It lies inside the user folder of Mirava."), refused (throughDangling, "It lies inside the user folder of Mirava.") },
        { "around the user folder", path ("Mirava things"), refused (path ("Mirava things"), "It holds the user folder of Mirava."), refused (path ("Mirava things"), "It holds the user folder of Mirava.") },
        { "the VST2 folder", vst2, refused (vst2, "It is the VST2 folder."), refused (vst2, "It is the VST2 folder.") },
        { "the family's settings folder", settingsFolder, refused (settingsFolder, "It is the settings folder of Mirava."), refused (settingsFolder, "It is the settings folder of Mirava.") },
        { "inside the VST2 folder", vst2.getChildFile ("Plugins"), refused (insideVst2, "It lies inside the VST2 folder."), refused (insideVst2, "It lies inside the VST2 folder.") },
        { "through a link in the library", library.getChildFile ("Drive"), "Destination folder can not be inside source folder.", {} },
    };

    // Taken once at rest; every refused case must leave the same listing.
    const auto before = listEverythingAtRest();

    for (const bool moveContent : { true, false })
    {
        for (const auto& c : cases)
        {
            // Which error this round expects depends on whether content is moved or only
            // re-pointed.
            const auto& expected = moveContent ? c.moved : c.repointed;

            // An empty text marks a way the case is not tried.
            if (expected.isEmpty())
                continue;

            SCOPED_TRACE (juce::String (c.what) + (moveContent ? ", moved" : ", re-pointed"));
            errors.clear();
            nextFolder = c.chosen;

            row ("Mirava").changeFamilyPathLegacy (moveContent, false);
            pumpMessagesFor (100);

            EXPECT_EQ (errors, juce::StringArray (expected));
            EXPECT_EQ (manager->getPlaceholderPath ("Mirava"), library.getFullPathName());
            EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
            EXPECT_EQ (manager->readUserFolderSetting ("Mirava"), userFolder);
            EXPECT_EQ (manager->getVst2Folder(), vst2.getFullPathName());
            // No folder below base made or changed, including at the targets named in the errors.
            EXPECT_EQ (listEverythingAtRest(), before);
        }
    }

    // The user's own preset is untouched after all the refusals.
    EXPECT_EQ (userFolder.getChildFile ("Presets/init.mvs").loadFileAsString(), "my own init");

    // A sibling whose name begins like the library's takes it.
    errors.clear();
    // "Mirava library 2" begins with the library's name but is a sibling, not a folder inside it.
    const auto sibling = path ("Mirava library 2");
    nextFolder = sibling;
    row ("Mirava").changeFamilyPathLegacy (true, false);

    // The move runs away from the test, so it waits up to 10 seconds.
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return manager->getLibraryFolder ("Mirava") == sibling; },
                                    10000))
        << errors.joinIntoString ("\n");
    // The sibling got the factory preset, and the user folder kept its own.
    EXPECT_EQ (sibling.getChildFile ("Presets/init.mvs").loadFileAsString(), "factory init");
    EXPECT_EQ (userFolder.getChildFile ("Presets/init.mvs").loadFileAsString(), "my own init");
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

// A library that holds a folder another setting names is not moved: the move would carry that
// folder away and delete it while the setting still names it. Re-pointing moves nothing and
// stays open.
TEST_F (ContentLocations, ALibraryHoldingAFolderAnotherSettingNamesIsNotMoved)
{
    // The library has content and, once a case arranges it, holds a folder another setting names.
    const auto library = path ("Mirava library");
    ASSERT_TRUE (put (library.getChildFile ("Samples/a.wav"), "samples"));
    // A user folder and VST2 folder outside the library, as each case starts from.
    const auto userBase = path ("Sorvan User Content");
    ASSERT_TRUE (manager->setUserFolder (userBase.getFullPathName(), false));
    manager->setVst2Folder (path ("VST2").getFullPathName(), false);
    // Zephyr's library sits in its own folder; the link made below in Mirava's library points at
    // that folder.
    const auto zephyrDrive = path ("Zephyr drive");
    ASSERT_TRUE (put (zephyrDrive.getChildFile ("Zephyr library/Samples/k.wav"), "zephyr"));
    addFamily ("Zephyr", zephyrDrive.getChildFile ("Zephyr library"));
    addFamily ("Mirava", library);
    // Through this link Zephyr's library can be named by a path inside Mirava's library.
    ASSERT_TRUE (Sorvan::platform::createLink (library.getChildFile ("Zephyr link"), zephyrDrive.getFullPathName()));
    makeFamilies();

    // Zephyr's library reached through the link inside Mirava's library.
    const auto zephyrThroughLibrary = library.getChildFile ("Zephyr link/Zephyr library");
    const auto userFolderInLibrary = library.getChildFile ("User Content");
    const auto vst2InLibrary = library.getChildFile ("VST2");

    const struct
    {
        const char* what;
        std::function<void()> arrange;
        juce::String error;
    } cases[] = {
        { "another family's library stored through a link in it", [&]
          { manager->setLibraryFolder ("Zephyr", zephyrThroughLibrary.getFullPathName(), false); },
          "The library folder of Mirava holds the library folder of Zephyr. Move that folder out of it first." },
        { "its own user folder", [&]
          { ASSERT_TRUE (manager->setUserFolder (userFolderInLibrary.getFullPathName(), false)); },
          "The library folder of Mirava holds the user folder of Mirava. Move that folder out of it first." },
        { "the VST2 folder", [&]
          { manager->setVst2Folder (vst2InLibrary.getFullPathName(), false); },
          "The library folder of Mirava holds the VST2 folder. Move that folder out of it first." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // All three settings are put back outside the library before each case, so only the case's
        // own arrangement puts a folder inside it.
        manager->setLibraryFolder ("Zephyr", zephyrDrive.getChildFile ("Zephyr library").getFullPathName(), false);
        ASSERT_TRUE (manager->setUserFolder (userBase.getFullPathName(), false));
        manager->setVst2Folder (path ("VST2").getFullPathName(), false);
        c.arrange();
        // Setting the folders sets the rows looking at them; the test waits until they stop so
        // their files do not enter the listing.
        pumpMessagesFor (50);
        // The rows look at the folders they show (files written in them) away from the window.
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return ! families->isLookingAtFolders(); }));

        // The settings after arranging, which the refused move must leave as they are.
        const auto zephyrSetting = manager->getLibraryFolder ("Zephyr");
        const auto userSetting = manager->readUserFolderSetting ("Mirava");
        const auto vst2Setting = manager->getVst2Folder();
        const auto before = listEverythingAtRest();
        errors.clear();
        // Elsewhere is a plain new folder, so the refusal can only come from what the library
        // holds.
        nextFolder = path ("Elsewhere");

        // The move is asked for with content moved, the only way that would carry the held folder
        // away.
        row ("Mirava").changeFamilyPathLegacy (true, false);
        pumpMessagesFor (100);
        ASSERT_TRUE (pumpMessagesUntil ([this]
                                        { return ! families->isLookingAtFolders(); }));

        // One error naming what the library holds and asking for that folder to be moved out
        // first.
        EXPECT_EQ (errors, juce::StringArray (c.error));
        EXPECT_EQ (manager->getLibraryFolder ("Mirava"), library);
        EXPECT_EQ (manager->getLibraryFolder ("Zephyr"), zephyrSetting);
        EXPECT_EQ (manager->readUserFolderSetting ("Mirava"), userSetting);
        EXPECT_EQ (manager->getVst2Folder(), vst2Setting);
        EXPECT_EQ (listEverythingAtRest(), before);
    }

    // Zephyr's content is still reachable through the link after all three refusals.
    EXPECT_EQ (zephyrThroughLibrary.getChildFile ("Samples/k.wav").loadFileAsString(), "zephyr");
    EXPECT_EQ (library.getChildFile ("Samples/a.wav").loadFileAsString(), "samples");
}

TEST_F (ContentLocations, MoveOffersTheDrivePickerOrWithModifiersTheChooser)
{
    // One family on the single home drive.
    const auto library = path ("Aurora library");
    ASSERT_TRUE (library.createDirectory());
    addFamily ("Aurora", library);
    makeFamilies();

    const struct
    {
        const char* name;
        int modifiers;
        const char* chooser; // "" for none
        const char* error;   // "" for none
    } cases[] = {
        { "one drive", 0, "", "Content can not be moved to another drive, no additional drives detected." },
        { "Ctrl", juce::ModifierKeys::ctrlModifier, "Move library folder for Aurora", "" },
        { "Alt", juce::ModifierKeys::altModifier, "Move library folder for Aurora", "" },
        { "Shift", juce::ModifierKeys::shiftModifier, "Set library folder for Aurora", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        errors.clear();
        chooserTitles.clear();
        // The empty answer cancels each chooser, so nothing changes between cases.
        nextFolder = juce::File(); // the chooser is cancelled
        // The modifiers are a global the row reads; it is reset right after the answer so later
        // steps see none held.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (c.modifiers);

        row ("Aurora").move();
        // Either an error or a chooser call ends the wait.
        ASSERT_TRUE (waitForAnswer ([&]
                                    { return ! errors.isEmpty() || ! chooserTitles.isEmpty(); }));
        juce::ModifierKeys::currentModifiers = {};

        EXPECT_EQ (chooserTitles, juce::String (c.chooser).isEmpty() ? juce::StringArray() : juce::StringArray (c.chooser));
        EXPECT_EQ (errors, juce::String (c.error).isEmpty() ? juce::StringArray() : juce::StringArray (c.error));

        if (! chooserTitles.isEmpty())
        {
            // The chooser opens in the folder that holds the library, here base.
            EXPECT_EQ (chooserStarts.getLast(), base);
        }
    }

    // None of the cases moved anything.
    EXPECT_EQ (manager->getPlaceholderPath ("Aurora"), library.getFullPathName());

    // With a second drive the picker lists both, the library's drive chosen.
    const auto second = path ("second");
    ASSERT_TRUE (second.createDirectory());
    // Three drives: "first" does not exist, base holds the library, and "second" exists.
    drives = { drive (path ("first")), drive (base), drive (second) };
    // 1,500,000,000 bytes free on every drive, which the picker shows as 1.5 GB.
    manager->system.freeSpace = [] (const juce::File&)
    { return (juce::int64) 1'500'000'000; };

    row ("Aurora").move();
    ASSERT_TRUE (waitForAnswer ([&]
                                { return shownDialog != nullptr; }));
    // The picker is a dialog with a Cancel and a Move button.
    EXPECT_EQ (shownDialog->title, "Move Content");
    EXPECT_EQ (shownDialog->message, "Select new drive for content:");
    EXPECT_EQ (shownDialog->labels, juce::StringArray ({ "Cancel", "Move" }));
    auto* combo = shownDialog->getComboBox ("drives");
    ASSERT_NE (combo, nullptr);
    ASSERT_EQ (combo->getNumItems(), 3);
    // Each entry shows the drive's root with a trailing slash, a description and the free space.
    EXPECT_EQ (combo->getItemText (1), base.getFullPathName() + "/ (Local Disk) - 1.5 GB free");
    // Index 1 is base, the library's own drive.
    EXPECT_EQ (combo->getSelectedItemIndex(), 1);

    // The answer is read against the list shown, even when the drives changed meanwhile.
    drives = { drive (base) };
    // Index 2 is "second" in the list shown.
    combo->setSelectedItemIndex (2, juce::dontSendNotification);
    // Answer 1, the Move button; the content goes to the chosen drive's Sorvan folder.
    pendingAnswer (1);

    const auto target = second.getChildFile ("Sorvan/Aurora library");
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return juce::File (manager->getPlaceholderPath ("Aurora")) == target; },
                                    10000))
        << errors.joinIntoString ("\n");
}

TEST_F (ContentLocations, ADrivePickerAnswerOutsideTheListMovesNothing)
{
    const auto library = path ("Aurora library");
    ASSERT_TRUE (library.createDirectory());
    addFamily ("Aurora", library);
    makeFamilies();

    // A list of two drives made by hand, so valid answers are indexes 0 and 1.
    GUI_SettingsFamilies::DriveList shown;
    shown.add ({ path ("a").getFullPathName(), "A" });
    shown.add ({ path ("b").getFullPathName(), "B" });

    // -1, 2 and 7 all lie outside the list.
    for (const int index : { -1, 2, 7 })
    {
        row ("Aurora").moveToDrive (shown, index);
        pumpMessagesFor (50);
        EXPECT_EQ (manager->getPlaceholderPath ("Aurora"), library.getFullPathName()) << index;
        // An answer outside the list must not fall back to a drive such as the root.
        EXPECT_FALSE (juce::File ("/Sorvan").exists()) << "nothing is made at the root";
    }

    // Cancel in the picker moves nothing either.
    drives = { drive (base), drive (path ("b")) };
    // The picker is shown before this call returns, so it is checked without pumping.
    row ("Aurora").changeFamilyPathSimple();
    ASSERT_NE (shownDialog, nullptr);
    // Answer 0 is the Cancel button.
    pendingAnswer (0);
    pumpMessagesFor (50);
    EXPECT_EQ (manager->getPlaceholderPath ("Aurora"), library.getFullPathName());
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

TEST_F (ContentLocations, AnAnswerThatComesAfterARebuildReachesTheNewRowOrNothing)
{
    ASSERT_TRUE (path ("Aurora library").createDirectory());
    addFamily ("Aurora", path ("Aurora library"));
    auto& section = makeFamilies();

    // The row asks, and is replaced before the answer comes.
    row ("Aurora").move();
    // The row that asked is replaced before the answer arrives; the answer still reaches the page
    // and gives the one-drive error.
    section.rebuild();
    ASSERT_TRUE (waitForAnswer ([&]
                                { return ! errors.isEmpty(); }));
    EXPECT_EQ (errors, juce::StringArray ("Content can not be moved to another drive, no additional drives detected."));

    // The whole section goes before the answer comes: nothing happens.
    errors.clear();
    row ("Aurora").move();
    // With the whole section gone, the pending answer must neither reach a destroyed row nor
    // report anything.
    families.reset();
    // A full second of pumping gives any pending answer time to arrive.
    pumpMessagesFor (1000);
    EXPECT_TRUE (errors.isEmpty());
}

//==============================================================================
TEST (DiskSpaceBar, SegmentsClampOtherAndSkipAnUnknownSize)
{
    using Segment = GUI_DiskSpace::Segment;

    // 1000 px for 1000 bytes: a px per byte.
    const std::map<juce::String, juce::int64> families { { "aurora", 1 }, { "nebula", 300 }, { "zero", 0 } };
    // A 1000-byte drive with 500 free over 1000 px: a pixel per byte.
    auto segments = GUI_DiskSpace::layoutBar (families, 1000, 500, 1000);
    ASSERT_EQ (segments.size(), 4u);
    EXPECT_EQ (segments[0].name, "aurora");
    // A 1-byte family still gets 2 px, so the next segment starts at x = 2.
    EXPECT_EQ (segments[0].width, 2) << "a byte still shows";
    EXPECT_EQ (segments[1].x, 2);
    EXPECT_EQ (segments[1].width, 300);
    EXPECT_EQ (segments[2].kind, Segment::other);
    // Other is 1000 − 1 − 300 − 500 = 199 bytes, 199 px.
    EXPECT_EQ (segments[2].width, 199);
    EXPECT_EQ (segments[3].kind, Segment::free);
    // The free segment runs to the bar's right end, whatever the rounding before it.
    EXPECT_EQ (segments[3].x + segments[3].width, 1000);

    // Families and free space that add up to more than the drive: no negative "other".
    EXPECT_EQ (GUI_DiskSpace::getOtherBytes (families, 1000, 900), 0);
    segments = GUI_DiskSpace::layoutBar (families, 1000, 900, 1000);
    ASSERT_EQ (segments.size(), 4u);
    // The four segments remain, other now 0 px wide and free not negative.
    EXPECT_EQ (segments[2].width, 0);
    EXPECT_GE (segments[3].width, 0);

    // A drive of zero or negative size gives no segments at all.
    EXPECT_TRUE (GUI_DiskSpace::layoutBar (families, 0, 0, 1000).empty());
    EXPECT_TRUE (GUI_DiskSpace::layoutBar (families, -5, 0, 1000).empty());

    EXPECT_EQ (GUI_DiskSpace::getFamilyColour ("Aurora"), juce::Colour (0xff01e789));
    // The test expects "aurora" and "Atlas" to share a colour, and Nebula's hue to sit half a turn
    // from Aurora's, within 0.01.
    EXPECT_EQ (GUI_DiskSpace::getFamilyColour ("aurora"), GUI_DiskSpace::getFamilyColour ("Atlas"));
    EXPECT_NEAR (GUI_DiskSpace::getFamilyColour ("Nebula").getHue(), std::fmod (juce::Colour (0xff01e789).getHue() + 0.5f, 1.0f), 0.01f);
}

TEST (DiskSpaceBar, PaintsTheFamiliesAndNamesThemInTheTooltip)
{
    const auto folder = Sorvan::platform::getHomeFolder();
    // The real size of the home folder's volume, so the bar is measured against a drive that
    // exists.
    const auto total = Sorvan::platform::getVolumeTotalSize (folder);
    ASSERT_GT (total, 0);

    // The bar's free-space query gives a quarter of the drive.
    GUI_DiskSpace bar ([total] (const juce::File&)
                       { return total / 4; });
    bar.setFolder (folder);
    // Aurora takes half the drive and Nebula nothing.
    bar.setFamilySize ("Aurora", total / 2);
    bar.setFamilySize ("Nebula", 0);
    bar.setSize (400, 40);

    // A transparent image the size of the bar, painted into directly.
    juce::Image image (juce::Image::ARGB, 400, 40, true);
    {
        juce::Graphics g (image);
        bar.paintEntireComponent (g, false);
    }

    // Aurora's half covers x 0 to 200 on the 400-px bar, so x = 50 shows its colour and x = 250
    // does not.
    EXPECT_EQ (image.getPixelAt (50, 10), juce::Colour (0xff01e789));
    EXPECT_NE (image.getPixelAt (250, 10), juce::Colour (0xff01e789));

    const auto tooltip = bar.getTooltip();
    // The tooltip lists each family, then other files, then free space last; Nebula's zero size is
    // listed too.
    EXPECT_TRUE (tooltip.startsWith ("Aurora: " + formatByteSize (total / 2, 1000, 1, true) + "\nNebula: 0 \nOther Files: ")) << tooltip;
    EXPECT_TRUE (tooltip.endsWith ("\nFree Space: " + formatByteSize (total / 4, 1000, 1, true))) << tooltip;
}

//==============================================================================
// A library moved to a second file system through the drive picker: a 16 MB tmpfs mounted in a
// private mount namespace (root only, as in CI); the test runs itself again there.
TEST_F (ContentLocationsSlow, ALibraryMovesToAnotherFileSystem)
{
    // Set only in the run made by runAgainWithTmpfs, where it names the mounted tmpfs.
    const char* tmpfs = std::getenv ("HALVANE_TEST_SETTINGS_TMPFS");

    if (tmpfs == nullptr)
    {
        // Mounting a file system in a private namespace needs root; without it the test is
        // skipped.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a file system in a private namespace";

        // The checks below run in the rerun; this run just starts it with the filter and a 16 MB
        // tmpfs, then returns.
        halvane::test::runAgainWithTmpfs ("HALVANE_TEST_SETTINGS_TMPFS", "ContentLocationsSlow.*", "16m");
        return;
    }

    const juce::File other (tmpfs);
    // The tmpfs must be a volume other than base's, or this would not be a move to another file
    // system.
    ASSERT_NE (Sorvan::platform::getVolumeId (other), Sorvan::platform::getVolumeId (base));

    const auto library = path ("Aurora library");
    // A 1,000,000-byte sample, well below the tmpfs's 16 MB, so the real free space passes.
    ASSERT_TRUE (put (library.getChildFile ("Samples/a.wav"), juce::String::repeatedString ("a", 1000000)));
    ASSERT_TRUE (put (library.getChildFile ("Presets/p.mvfxp"), "preset"));
    addFamily ("Aurora", library);
    makeFamilies();

    // Two drives and the two mounts, base first and the tmpfs second.
    drives = { drive (base), drive (other) };
    mounts = { mount ("/"), mount (other.getFullPathName()) };
    // The real free space of each volume, not a fixed number.
    manager->system.freeSpace = [] (const juce::File& f)
    { return Sorvan::platform::getVolumeFreeSpace (f); };

    row ("Aurora").move();
    ASSERT_TRUE (waitForAnswer ([&]
                                { return shownDialog != nullptr; }));
    // Index 1 in the picker is the tmpfs drive.
    shownDialog->getComboBox ("drives")->setSelectedItemIndex (1, juce::dontSendNotification);
    // Answer 1, the Move button.
    pendingAnswer (1);

    const auto target = other.getChildFile ("Sorvan/Aurora library");
    // A copy between file systems may take longer, so up to 20 seconds.
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return juce::File (manager->getPlaceholderPath ("Aurora")) == target; },
                                    20000))
        << errors.joinIntoString ("\n");
    // The sample arrived whole, 1,000,000 bytes.
    EXPECT_EQ (target.getChildFile ("Samples/a.wav").getSize(), 1000000);
    EXPECT_EQ (target.getChildFile ("Presets/p.mvfxp").loadFileAsString(), "preset");
    // After the copy the old library is removed.
    EXPECT_FALSE (library.exists());
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");

    // The rows follow, and the library's new drive has a bar of its own.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return row ("Aurora").pathLabel.getText() == target.getFullPathName() + "/"; }));
    // The only family now lives on the tmpfs, so the section shows one drive row, whose bar looks
    // at the new library.
    ASSERT_EQ (families->driveRows.size(), 1);
    EXPECT_EQ (families->driveRows[0]->bar.folder, target);
}

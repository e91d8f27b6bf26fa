/*
 * Checks how product::Plugin sees a product's plug-in binaries in a private home: the candidate
 * files it lists, its per-format install targets and their versions, whether it counts as
 * installed, and what uninstall removes. Two versioned binaries are built once per suite and
 * shared through a static pointer. Each test copies them where it needs them, and every test fails
 * in SetUp if building them reported problems. SetUp clears the Windows folder variables so each
 * test starts in the per-user layout, and useWindowsLayout switches to the other. A registry store
 * under the XDG folder can add a VST2 folder, and a session whose launcher counts launches lets
 * TearDown check that no elevation was asked for.
 */
#include "Plugin.h"

#include "ElevatedSession.h"
#include "Logging.h"
#include "PrivateHome.h"
#include "ProductTestSupport.h"
#include "ScopedEnvironment.h"
#include "VersionedBinaries.h"

#include <gtest/gtest.h>

#include <algorithm>

/*  Plug-in folders are laid out in the test's own home, in the per-user layout (no Windows
    variables set) or the Windows layout (the variables pointing into the home). Binaries with a
    version are real program files, made at test time by the MinGW-w64 binutils.
*/
namespace
{
using product::Plugin;

// Sets all five format flags. In the tests below the second flag alone gives a VST3 target and the
// fifth alone a CLAP target, and an empty brace list enables no format.
Plugin::Formats allFormats()
{
    return { true, true, true, true, true };
}

class PluginTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, before any SetUp. v1 carries 1,2,3,4 and the tests expect it
    // read as 1.2.3; v2 carries 2,0,5,0 and is expected as 2.0.5.
    static void SetUpTestSuite()
    {
        binaries = std::make_unique<halvane::test::VersionedBinaries>();
        binaries->make ("v1.dll", "1,2,3,4");
        binaries->make ("v2.dll", "2,0,5,0");
    }

    static void TearDownTestSuite()
    {
        // Frees the shared binaries after the suite's last test.
        binaries.reset();
    }

    void SetUp() override
    {
        // Stops here with the builder's own report, instead of letting every later place() and
        // version check fail with less telling messages.
        ASSERT_TRUE (binaries->getProblems().isEmpty()) << binaries->getProblems();

        // Whatever the host's environment holds, each test starts in the per-user layout.
        environment.unset ("ProgramFiles").unset ("CommonProgramFiles").unset ("CommonProgramFiles(x86)");

        // The machine's registry store is read from the first folder of XDG_CONFIG_DIRS that has one.
        environment.set ("XDG_CONFIG_DIRS", home.getRoot().getChildFile ("xdg").getFullPathName());
    }

    // Resolves against the private home, so "VST" becomes <home>/VST.
    juce::File homePath (const juce::String& relativePath) const { return home.getHome().getChildFile (relativePath); }

    // The Windows variables, each naming its own folder in the test's home.
    void useWindowsLayout()
    {
        environment.set ("ProgramFiles", homePath ("Program Files").getFullPathName())
            .set ("CommonProgramFiles", homePath ("Common Files").getFullPathName())
            .set ("CommonProgramFiles(x86)", homePath ("Common Files (x86)").getFullPathName());
    }

    // Writes a store with one key, Software\VST, whose VSTPluginsPath is the given text. It goes
    // under xdg/Sorvan, inside the folder that SetUp named in XDG_CONFIG_DIRS.
    void setRegistryVstFolder (const juce::String& path)
    {
        auto key = std::make_unique<juce::DynamicObject>();
        key->setProperty ("VSTPluginsPath", path);
        auto store = std::make_unique<juce::DynamicObject>();
        // release() hands each DynamicObject to a juce::var, whose reference count owns it from
        // then on.
        store->setProperty ("Software\\VST", key.release());

        const auto file = home.getRoot().getChildFile ("xdg/Sorvan/registry.json");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // An ASSERT failing in this void helper ends only the helper; the calling test goes on.
        ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (juce::var (store.release()))));
    }

    // A binary at the path: a copy of one of the built program files, or a file without a
    // version record.
    static void place (const juce::File& path, const char* binary = nullptr)
    {
        ASSERT_TRUE (path.getParentDirectory().createDirectory()) << path.getFullPathName();

        // With no binary named, the path gets plain text. Tests use this when a file must exist
        // but have no version, e.g. the "CLAP yes " target with an empty version.
        const bool written = binary != nullptr ? binaries->get (binary).copyFileTo (path)
                                               : path.replaceWithText ("not a program file");
        ASSERT_TRUE (written) << path.getFullPathName();
    }

    static juce::StringArray pathsOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray paths;

        for (auto& file : files)
            paths.add (file.getFullPathName());

        return paths;
    }

    // Gives "format yes|no version" per target, joined by ", ", e.g. "VST yes 1.2.3" or "VST3 no "
    // with a trailing blank for an empty version. The expected strings below rely on that blank.
    static juce::String describe (const juce::Array<Plugin::InstallTarget>& targets)
    {
        juce::StringArray parts;

        for (auto& target : targets)
            parts.add (target.format + (target.exists ? " yes " : " no ") + target.version);

        return parts.joinIntoString (", ");
    }

    halvane::test::PrivateHome home;
    halvane::test::ScopedEnvironment environment;

    // Everything here is the user's own to delete: no elevation is ever asked for.
    int launches = 0;
    // launches is declared before session because the launcher keeps a reference to it, so it must
    // be constructed first.
    ElevatedSession session { std::make_unique<halvane::test::RefusingLauncher> (launches), juce::File ("/nonexistent") };

    void TearDown() override { EXPECT_EQ (launches, 0); }

    // Static, so the binaries built in SetUpTestSuite outlive each test's fixture. It is defined
    // just below.
    static std::unique_ptr<halvane::test::VersionedBinaries> binaries;
};

std::unique_ptr<halvane::test::VersionedBinaries> PluginTest::binaries;

// The cases show the stem rule: lower-case everything, then upper-case the first character, e.g.
// "TWO WORDS" gives "Two words".
TEST_F (PluginTest, BinaryNamesFollowTheFamilyWhateverItsCase)
{
    const struct
    {
        const char* family;
        const char* stem;
    } cases[] = { { "MIRAVA", "Mirava" }, { "mIRaVa", "Mirava" }, { "mirava", "Mirava" }, { "x", "X" }, { "TWO WORDS", "Two words" } };

    for (auto& c : cases)
    {
        EXPECT_EQ (product::capitaliseName (c.family), c.stem);

        const juce::String stem (c.stem);
        // Arguments: family, display name, VST2 folder, format flags. The binary name comes from
        // the family alone.
        const Plugin plugin (c.family, "Display", homePath ("VST").getFullPathName(), allFormats());
        EXPECT_EQ (plugin.binaryName, stem);

        // Every binary of every format carries the same stem.
        place (homePath ("VST").getChildFile (stem + ".dll"), "v1.dll");
        place (homePath (".vst3").getChildFile (stem + ".vst3"), "v1.dll");
        // The AAX target is the binary inside a bundle:
        // <stem>.aaxplugin/Contents/x64/<stem>.aaxplugin.
        place (homePath (".local/lib/Avid/Audio/Plug-Ins").getChildFile (stem + ".aaxplugin/Contents/x64").getChildFile (stem + ".aaxplugin"), "v1.dll");
        place (homePath (".clap").getChildFile (stem + ".clap"), "v1.dll");

        // Targets come in format-name order AAX, CLAP, VST, VST3. Files from earlier cases stay on
        // disk, but each plugin only looks for its own stem.
        EXPECT_EQ (describe (plugin.getInstallTargets()), "AAX yes 1.2.3, CLAP yes 1.2.3, VST yes 1.2.3, VST3 yes 1.2.3") << c.family;
        EXPECT_TRUE (plugin.isInstalled()) << c.family;
    }

    EXPECT_EQ (product::capitaliseName (""), "");
}

TEST_F (PluginTest, CandidatesInOrderInBothLayouts)
{
    const auto vst2 = homePath ("My VST").getFullPathName();
    // The format flags are empty here, yet every candidate is still listed: the candidate list
    // does not depend on them.
    const auto h = home.getHome().getFullPathName();

    // Per-user folders: the two AAX folders are one, so it is listed once.
    EXPECT_EQ (pathsOf (Plugin ("MIRAVA", "Mirava", vst2, {}).getInstalledFiles()),
               juce::StringArray (vst2 + "/Mirava.dll",
                                  h + "/.vst/Mirava.dll",
                                  h + "/.local/lib/Digidesign/DAE/Plug-Ins/Mirava.dpm",
                                  h + "/.local/lib/Digidesign/DAE/Plug-Ins/Mirava.dpm.rsr",
                                  h + "/.local/lib/Avid/Audio/Plug-Ins/Mirava.aaxplugin",
                                  h + "/.vst3/Mirava.vst3"));

    // In this layout both AAX folders are distinct, so the list grows to seven, and .vst, ~/.vst3
    // and the per-user AAX folder drop out.
    useWindowsLayout();
    EXPECT_EQ (pathsOf (Plugin ("MIRAVA", "Mirava", vst2, {}).getInstalledFiles()),
               juce::StringArray (vst2 + "/Mirava.dll",
                                  h + "/Program Files/VstPlugins/Mirava.dll",
                                  h + "/Common Files (x86)/Digidesign/DAE/Plug-Ins/Mirava.dpm",
                                  h + "/Common Files (x86)/Digidesign/DAE/Plug-Ins/Mirava.dpm.rsr",
                                  h + "/Common Files (x86)/Avid/Audio/Plug-Ins/Mirava.aaxplugin",
                                  h + "/Common Files/VST3/Mirava.vst3",
                                  h + "/Common Files/Avid/Audio/Plug-Ins/Mirava.aaxplugin"));

    // The variables are read at each call: unset again, the per-user folders come back.
    environment.unset ("CommonProgramFiles");
    // Unsetting only CommonProgramFiles brings ~/.vst3 back, which shows the folders are worked
    // out at each call and not cached.
    EXPECT_TRUE (Plugin ("MIRAVA", "Mirava", vst2, {}).getInstalledFiles().contains (homePath (".vst3/Mirava.vst3")));
}

// For each case the same folder holds Other.dll, plus the case's flagship file or a folder
// carrying the flagship's name. The registry value is then pointed at it and both static lookups
// and another product's candidates are checked.
TEST_F (PluginTest, RegistryFolderCountsOnlyWhenItHoldsTheFlagshipBinary)
{
    const auto registryFolder = homePath ("Registry VST");
    const auto vst2 = homePath ("VST");
    const auto otherFile = registryFolder.getChildFile ("Other.dll");

    const struct
    {
        const char* what;
        juce::String value;
        const char* flagshipFile; // placed in the registry folder, when not null
        bool folderFlagship;      // "mirava.dll" is a folder, not a file
        bool counts;
    } cases[] = {
        { "lower case", registryFolder.getFullPathName(), "mirava.dll", false, true },
        { "any case", registryFolder.getFullPathName(), "MiRaVa.DLL", false, true },
        { "trailing separator", registryFolder.getFullPathName() + "/", "Mirava.dll", false, true },
        { "no flagship binary", registryFolder.getFullPathName(), nullptr, false, false },
        { "flagship name on a folder", registryFolder.getFullPathName(), nullptr, true, false },
        { "missing folder", homePath ("Nowhere").getFullPathName(), nullptr, false, false },
        { "relative path", "Registry VST", "mirava.dll", false, false },
        { "empty value", "", nullptr, false, false },
    };

    for (auto& c : cases)
    {
        // A fresh folder for each case, so one case's flagship file cannot make a later case
        // count.
        registryFolder.deleteRecursively();
        ASSERT_TRUE (registryFolder.createDirectory());
        place (otherFile);

        if (c.flagshipFile != nullptr)
            place (registryFolder.getChildFile (c.flagshipFile));

        if (c.folderFlagship)
        {
            ASSERT_TRUE (registryFolder.getChildFile ("mirava.dll").createDirectory());
        }

        // Every case, including the empty value, writes a store. Only the test's last step removes
        // the store altogether.
        setRegistryVstFolder (c.value);

        // Checked both ways, against the folder and against juce::File(): a value that does not
        // count gives the empty File, never some other folder.
        EXPECT_EQ (Plugin::getRegistryVst2Folder() == registryFolder, c.counts) << c.what;
        EXPECT_EQ (Plugin::getRegistryVst2Folder() == juce::File(), ! c.counts) << c.what;

        // For any product, not only the flagship.
        const Plugin other ("OTHER", "Other", vst2.getFullPathName(), {});
        // Other.dll sits in the registry folder, so it is a candidate of OTHER exactly when the
        // folder counts. isInstalled then follows, because that file is the only one placed for
        // OTHER.
        EXPECT_EQ (other.getInstalledFiles().contains (otherFile), c.counts) << c.what;
        EXPECT_EQ (other.isInstalled(), c.counts) << c.what;
    }

    // No registry file at all.
    home.getRoot().getChildFile ("xdg").deleteRecursively();
    // With the xdg folder gone, no store is found and the lookup falls back to the empty File.
    EXPECT_EQ (Plugin::getRegistryVst2Folder(), juce::File());
}

TEST_F (PluginTest, RegistryFolderEqualToTheVst2FolderGivesOneCandidate)
{
    const auto vst2 = homePath ("VST");
    place (vst2.getChildFile ("mirava.dll"));

    // With or without a trailing separator, the registry value names the same folder as the
    // configured VST2 folder.
    for (auto& value : { vst2.getFullPathName(), vst2.getFullPathName() + "/" })
    {
        setRegistryVstFolder (value);
        const auto files = Plugin ("MIRAVA", "Mirava", vst2.getFullPathName(), {}).getInstalledFiles();

        // Listed once, first, under the product's stem, even though the file on disk is spelt
        // "mirava.dll".
        EXPECT_EQ (files.indexOf (vst2.getChildFile ("Mirava.dll")), 0);
        // Six entries, the same count as the per-user list with no registry folder: the duplicate
        // folder adds nothing.
        EXPECT_EQ (files.size(), 6) << pathsOf (files).joinIntoString ("\n");
    }
}

TEST_F (PluginTest, Vst3FileOrBundle)
{
    const auto outer = homePath (".vst3/Mirava.vst3");
    const auto inner = outer.getChildFile ("Contents/x86_64-win/Mirava.vst3");
    // Only the VST3 flag is set, so describe() yields a single target.
    const Plugin plugin ("MIRAVA", "Mirava", {}, { false, true, false, false, false });

    // A single file is the target itself.
    place (outer, "v1.dll");
    EXPECT_EQ (describe (plugin.getInstallTargets()), "VST3 yes 1.2.3");

    // A bundle folder: the binary inside it, whose version is read.
    outer.deleteFile();
    // Placing the inner binary creates its parent folders, so the outer path is now a bundle
    // folder.
    place (inner, "v2.dll");
    EXPECT_EQ (describe (plugin.getInstallTargets()), "VST3 yes 2.0.5");
    EXPECT_EQ (plugin.getInstalledVersion(), "2.0.5");

    // A bundle without its binary: installed (the folder is a candidate), but no current target.
    inner.deleteFile();
    // The bundle folder without its binary gives an existing candidate but a target with exists
    // false and an empty version.
    EXPECT_EQ (describe (plugin.getInstallTargets()), "VST3 no ");
    EXPECT_TRUE (plugin.isInstalled());
    EXPECT_EQ (plugin.getInstalledVersion(), "");

    // The same under the Windows layout.
    useWindowsLayout();
    // The Windows layout takes VST3 bundles from Common Files/VST3, and the version there is read
    // again from v1.
    place (homePath ("Common Files/VST3/Mirava.vst3/Contents/x86_64-win/Mirava.vst3"), "v1.dll");
    EXPECT_EQ (describe (plugin.getInstallTargets()), "VST3 yes 1.2.3");
}

TEST_F (PluginTest, ClapOnlyIsNotInstalledButHasAVersion)
{
    // Only the CLAP flag is set, and the binary is placed in ~/.clap.
    const Plugin plugin ("MIRAVA", "Mirava", homePath ("VST").getFullPathName(), { false, false, false, false, true });
    place (homePath (".clap/Mirava.clap"), "v2.dll");

    // A CLAP binary alone does not make the product installed, yet it still yields a target and
    // the installed version.
    EXPECT_FALSE (plugin.isInstalled());
    EXPECT_EQ (describe (plugin.getInstallTargets()), "CLAP yes 2.0.5");
    EXPECT_EQ (plugin.getInstalledVersion(), "2.0.5");

    // No .clap file is ever among the candidates that isInstalled and uninstall work from.
    for (auto& file : plugin.getInstalledFiles())
        EXPECT_FALSE (file.getFileName().endsWithIgnoreCase (".clap")) << file.getFullPathName();
}

TEST_F (PluginTest, TargetsInFormatOrderAndTheFirstExistingGivesTheVersion)
{
    const auto vst2 = homePath ("VST");
    const Plugin plugin ("MIRAVA", "Mirava", vst2.getFullPathName(), allFormats());

    // Nothing present.
    EXPECT_EQ (describe (plugin.getInstallTargets()), "AAX no , CLAP no , VST no , VST3 no ");
    EXPECT_EQ (plugin.getInstalledVersion(), "");
    EXPECT_FALSE (plugin.isInstalled());

    place (vst2.getChildFile ("Mirava.dll"), "v1.dll");
    place (homePath (".vst3/Mirava.vst3"), "v2.dll");
    EXPECT_EQ (describe (plugin.getInstallTargets()), "AAX no , CLAP no , VST yes 1.2.3, VST3 yes 2.0.5");
    // The version comes from VST, the first target in format order that exists, not from VST3's
    // 2.0.5.
    EXPECT_EQ (plugin.getInstalledVersion(), "1.2.3");

    // The first existing target wins even when it has no version.
    place (homePath (".clap/Mirava.clap"));
    // CLAP now exists and precedes VST, so its empty version becomes the installed version.
    EXPECT_EQ (describe (plugin.getInstallTargets()), "AAX no , CLAP yes , VST yes 1.2.3, VST3 yes 2.0.5");
    EXPECT_EQ (plugin.getInstalledVersion(), "");

    // No format enabled: no targets.
    EXPECT_TRUE (Plugin ("MIRAVA", "Mirava", vst2.getFullPathName(), {}).getInstallTargets().isEmpty());
}

TEST_F (PluginTest, EmptyBaseFoldersGiveNoPaths)
{
    // No VST2 folder configured, and Windows variables that name no folder.
    for (auto* vst2 : { "", "relative/VST" })
    {
        // ProgramFiles is empty, CommonProgramFiles is relative and the (x86) variable is still
        // unset from SetUp, so none of them names a usable folder.
        environment.set ("ProgramFiles", "").set ("CommonProgramFiles", "relative");
        const Plugin plugin ("MIRAVA", "Mirava", vst2, allFormats());
        const auto files = plugin.getInstalledFiles();

        // Every candidate stays inside the home: the empty or relative bases contribute no path,
        // not even one resolved against the working directory.
        for (auto& file : files)
            EXPECT_TRUE (file.isAChildOf (home.getHome())) << file.getFullPathName();

        // The configured VST2 folder is gone from the list; the per-user folders stand in.
        EXPECT_EQ (files.size(), 5) << pathsOf (files).joinIntoString ("\n");
        // Nothing is placed in this test, so every target is absent.
        EXPECT_EQ (describe (plugin.getInstallTargets()), "AAX no , CLAP no , VST no , VST3 no ");
    }
}

TEST_F (PluginTest, FamilyNamesThatAreNotPlainNamesGiveNoPaths)
{
    // The file that "../EVIL" would name from the VST2 folder.
    const auto vst2 = homePath ("VST");
    const auto escaped = homePath ("evil.dll");
    place (escaped, "v1.dll");

    // Families with separators, a bare "..", an absolute path or nothing at all each give no
    // binary name.
    for (auto* family : { "../EVIL", "..", "a/b", "/EVIL", "" })
    {
        const Plugin plugin (family, "Evil", vst2.getFullPathName(), allFormats());

        EXPECT_TRUE (plugin.getInstalledFiles().isEmpty()) << family;
        EXPECT_FALSE (plugin.isInstalled()) << family;
        EXPECT_EQ (describe (plugin.getInstallTargets()), "AAX no , CLAP no , VST no , VST3 no ") << family;
        EXPECT_EQ (plugin.getInstalledVersion(), "") << family;

        // Uninstall with no candidates must leave the escaped file alone and must not ask for
        // elevation.
        plugin.uninstall (session);
        EXPECT_TRUE (escaped.existsAsFile()) << family;
    }

    // Expects a warning that quotes the rejected family among the shared logger's entries.
    const auto entries = Sorvan::Logging::getInstance()->getEntries();
    const auto logged = std::any_of (entries.begin(), entries.end(), [] (const auto& entry)
                                     { return entry.text.contains ("\"../EVIL\"") && entry.level == Sorvan::LogLevel::warning; });
    EXPECT_TRUE (logged);
}

TEST_F (PluginTest, UninstallDeletesEveryCandidateButLeavesClapAndOtherPlugins)
{
    useWindowsLayout();
    const auto vst2 = homePath ("VST");
    const auto registryFolder = homePath ("Registry VST");
    // The flagship file makes the registry folder count, so it adds candidates for OTHER as well.
    place (registryFolder.getChildFile ("MIRAVA.DLL"));
    setRegistryVstFolder (registryFolder.getFullPathName());

    const Plugin plugin ("OTHER", "Other", vst2.getFullPathName(), allFormats());

    // Binaries as files and as bundle folders, in every candidate place.
    const juce::File installed[] = {
        vst2.getChildFile ("Other.dll"),
        registryFolder.getChildFile ("Other.dll"),
        homePath ("Program Files/VstPlugins/Other.dll"),
        homePath ("Common Files (x86)/Digidesign/DAE/Plug-Ins/Other.dpm"),
        homePath ("Common Files (x86)/Digidesign/DAE/Plug-Ins/Other.dpm.rsr"),
        homePath ("Common Files (x86)/Avid/Audio/Plug-Ins/Other.aaxplugin/Contents/x64/Other.aaxplugin"),
        homePath ("Common Files/VST3/Other.vst3/Contents/x86_64-win/Other.vst3"),
        homePath ("Common Files/Avid/Audio/Plug-Ins/Other.aaxplugin/Contents/x64/Other.aaxplugin"),
    };

    // A CLAP binary and another product's files, also in candidate folders. Uninstall must leave
    // them.
    const juce::File kept[] = {
        homePath ("Common Files/CLAP/Other.clap"),
        registryFolder.getChildFile ("MIRAVA.DLL"),
        vst2.getChildFile ("Mirava.dll"),
        homePath ("Common Files/VST3/Mirava.vst3"),
    };

    for (auto& file : installed)
        place (file, "v1.dll");

    for (auto& file : kept)
        place (file, "v1.dll");

    // ASSERT, because an uninstall of nothing would make the later checks pass trivially.
    ASSERT_TRUE (plugin.isInstalled());
    // Bundles are deleted whole, folders and the binaries inside them, with no elevation.
    plugin.uninstall (session);

    EXPECT_FALSE (plugin.isInstalled());

    // Every candidate path has gone, files and bundle folders alike.
    for (auto& path : plugin.getInstalledFiles())
        EXPECT_FALSE (path.exists()) << path.getFullPathName();

    for (auto& file : kept)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();

    // Only the bundles go, not the folders that held them.
    EXPECT_TRUE (homePath ("Common Files/VST3").isDirectory());
    EXPECT_TRUE (homePath ("Common Files (x86)/Avid/Audio/Plug-Ins").isDirectory());

    // Nothing left to delete: nothing happens.
    plugin.uninstall (session);
    // A second uninstall finds nothing to delete. TearDown still expects no launch.
    EXPECT_TRUE (kept[0].existsAsFile());
}
} // namespace

/*
 * Checks the JSON-file registry store from the outside. It writes and reads values under
 * backslash-separated key paths and checks the file's shape. It covers key paths that are
 * normalised and matched without regard to case while keeping their first spelling, bad content
 * that reads as empty, and stores that refuse writes. It also covers concurrent writers, and where
 * the user and machine stores are placed. The last test resolves full paths with hive prefixes
 * against a chosen user store and machine store.
 */
#include "platform/RegistryStore.h"
#include "platform/Folders.h"

#include "PrivateHome.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using Sorvan::platform::getRegistryValue;
using Sorvan::platform::RegistryStore;

// Each test gets its own private home, so the store file starts absent and nothing is shared
// between tests.
class RegistryStoreTest : public ::testing::Test
{
protected:
    // Declared first on purpose: members are built in declaration order, so home must exist before
    // storeFile asks it for its root, and storeFile before store uses it.
    halvane::test::PrivateHome home;
    juce::File storeFile = home.getRoot().getChildFile ("store/registry.json");
    // The second argument true makes a writable store; the read-only test passes false and its
    // writes are refused.
    RegistryStore store { storeFile, true };
};

TEST_F (RegistryStoreTest, WritesAndReadsValuesInTheDocumentedForm)
{
    // Nothing has been written yet, so the file does not exist; a read then yields no value rather
    // than failing.
    EXPECT_FALSE (store.readString ("Software\\Sorvan\\Mirava\\", "ContentPath").has_value());

    // The trailing backslash here and its absence in the read of "Other" below show that both
    // spellings name one key.
    ASSERT_TRUE (store.writeString ("Software\\Sorvan\\Mirava\\", "ContentPath", "/home/me/Mirava library"));
    // The value holds non-ASCII bytes and embedded double quotes, so the JSON escaping must
    // round-trip them unchanged.
    ASSERT_TRUE (store.writeString ("Software\\Sorvan\\Mirava\\", "Other", juce::String::fromUTF8 ("M\xc3\xbcnchen \"quoted\"")));
    ASSERT_TRUE (store.writeString ("Software\\Sorvan\\Brennet", "ContentPath", "/data/Brennet library"));

    EXPECT_EQ (store.readString ("Software\\Sorvan\\Mirava\\", "ContentPath"), juce::String ("/home/me/Mirava library"));
    EXPECT_EQ (store.readString ("Software\\Sorvan\\Mirava", "Other"), juce::String::fromUTF8 ("M\xc3\xbcnchen \"quoted\""));
    EXPECT_EQ (store.readString ("Software\\Sorvan\\Brennet\\", "ContentPath"), juce::String ("/data/Brennet library"));
    // A missing name under an existing key and a missing key both give an empty optional, not an
    // empty string.
    EXPECT_FALSE (store.readString ("Software\\Sorvan\\Mirava", "Missing").has_value());
    EXPECT_FALSE (store.readString ("Software\\Sorvan\\Nothing", "ContentPath").has_value());

    // The file as documented: one object per key path, without the trailing backslash.
    const auto parsed = juce::JSON::parse (storeFile.loadFileAsString());
    EXPECT_EQ (parsed["Software\\Sorvan\\Mirava"]["ContentPath"].toString(), "/home/me/Mirava library");
    EXPECT_EQ (parsed["Software\\Sorvan\\Brennet"]["ContentPath"].toString(), "/data/Brennet library");
    // Exactly two top-level objects: both Mirava values share one object, even though one was
    // written with the trailing backslash and one without.
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 2);
}

// The second write differs in case, has a leading backslash, a doubled backslash and a trailing
// one. It still lands on the same key and name, so it overwrites "one".
TEST_F (RegistryStoreTest, KeysAndNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    ASSERT_TRUE (store.writeString ("Software\\Sorvan\\Mirava", "ContentPath", "one"));
    ASSERT_TRUE (store.writeString ("\\SOFTWARE\\\\sorvan\\MIRAVA\\", "contentpath", "two"));

    EXPECT_EQ (store.readString ("software\\SORVAN\\mirava", "CONTENTPATH"), juce::String ("two"));

    const auto parsed = juce::JSON::parse (storeFile.loadFileAsString());
    // The stored spellings stay those of the first write; only the value changes.
    EXPECT_EQ (parsed["Software\\Sorvan\\Mirava"]["ContentPath"].toString(), "two");
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);
}

// Normalisation drops leading and trailing backslashes and collapses runs of them into one. For
// example "\\Software\\\\Sorvan\\Mirava" becomes "Software\\Sorvan\\Mirava", and a path of only
// backslashes becomes empty.
TEST_F (RegistryStoreTest, KeyPathForm)
{
    const struct
    {
        const char* given;
        const char* stored;
    } cases[] = {
        { "Software\\Sorvan\\Mirava\\", "Software\\Sorvan\\Mirava" },
        { "\\Software\\\\Sorvan\\Mirava", "Software\\Sorvan\\Mirava" },
        { "Software", "Software" },
        { "\\\\", "" },
        { "", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (RegistryStore::normaliseKeyPath (c.given), juce::String (c.stored)) << c.given;

    // A key path that normalises to empty, or an empty value name, is refused before any file is
    // touched, so the file is never created.
    EXPECT_FALSE (store.writeString ("\\", "Name", "x"));
    EXPECT_FALSE (store.writeString ("Software", "", "x"));
    EXPECT_FALSE (storeFile.exists());
}

TEST_F (RegistryStoreTest, MalformedOrForeignContentReadsAsEmpty)
{
    storeFile.getParentDirectory().createDirectory();

    // Three kinds of foreign content: unparsable text, a top-level array, and a key whose entry is
    // a string instead of an object. Each reads as no value.
    for (auto* text : { "{ not json", "[1, 2]", "{\"Software\\\\Sorvan\\\\Mirava\": \"not an object\"}" })
    {
        storeFile.replaceWithText (text);
        EXPECT_FALSE (store.readString ("Software\\Sorvan\\Mirava", "ContentPath").has_value()) << text;
    }

    // Values that are not strings are returned in their text form: the number 5 reads as "5" and
    // true reads as "true".
    storeFile.replaceWithText ("{\"Software\\\\Sorvan\\\\Mirava\": {\"Number\": 5, \"Flag\": true}}");
    EXPECT_EQ (store.readString ("Software\\Sorvan\\Mirava", "Number"), juce::String ("5"));
    EXPECT_EQ (store.readString ("Software\\Sorvan\\Mirava", "Flag"), juce::String ("true"));

    // A write over unparsable content succeeds by replacing it, rather than refusing because the
    // old file cannot be read.
    storeFile.replaceWithText ("{ not json");
    ASSERT_TRUE (store.writeString ("Software\\Sorvan\\Mirava", "ContentPath", "/x"));
    EXPECT_EQ (store.readString ("Software\\Sorvan\\Mirava", "ContentPath"), juce::String ("/x"));
}

TEST_F (RegistryStoreTest, ReadOnlyStoreAndUnwritablePlaceRefuseWrites)
{
    storeFile.getParentDirectory().createDirectory();
    const auto machineText = juce::String ("{\"Software\\\\VST\": {\"VSTPluginsPath\": \"/opt/vst\"}}");
    storeFile.replaceWithText (machineText);

    // A store built with false never writes. The file stays byte for byte as it was, yet reads
    // still work and still ignore case.
    const RegistryStore machine (storeFile, false);
    EXPECT_FALSE (machine.writeString ("Software\\VST", "VSTPluginsPath", "/elsewhere"));
    EXPECT_EQ (storeFile.loadFileAsString(), machineText);
    EXPECT_EQ (machine.readString ("software\\vst", "VSTPluginsPath"), juce::String ("/opt/vst"));

    // The store's folder cannot be made: a file stands where it should be.
    const auto blocker = home.getRoot().getChildFile ("blocker");
    blocker.replaceWithText ("");
    const RegistryStore blocked (blocker.getChildFile ("registry.json"), true);
    EXPECT_FALSE (blocked.writeString ("Software\\Sorvan\\Mirava", "ContentPath", "/x"));
    EXPECT_FALSE (blocked.readString ("Software\\Sorvan\\Mirava", "ContentPath").has_value());
}

// Eight threads each write ten distinct names under one key, 80 in all. Thread t writes t*1000+i
// as "value<t>-<i>", so thread 3, step 7 writes "3007" under "value3-7". A lost update would show
// up as a missing or wrong value in the check below.
TEST_F (RegistryStoreTest, ConcurrentWritersLoseNoValue)
{
    constexpr int threads = 8, valuesPerThread = 10;
    std::vector<std::thread> writers;
    std::atomic<int> failures { 0 };

    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([&, t]
                              {
            for (int i = 0; i < valuesPerThread; ++i)
                if (! store.writeString ("Software\\Sorvan\\Load", "value" + juce::String (t) + "-" + juce::String (i), juce::String (t * 1000 + i)))
                    ++failures; });

    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ (failures.load(), 0);

    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < valuesPerThread; ++i)
            EXPECT_EQ (store.readString ("Software\\Sorvan\\Load", "value" + juce::String (t) + "-" + juce::String (i)), juce::String (t * 1000 + i));
}

TEST_F (RegistryStoreTest, StoresOfTheUserAndTheMachine)
{
    // The user store lives under the roaming application data folder, in a Sorvan subfolder.
    EXPECT_EQ (RegistryStore::forCurrentUser().getFile(), Sorvan::platform::getRoamingAppDataFolder().getChildFile ("Sorvan/registry.json"));

    halvane::test::ScopedEnvironment environment;
    environment.unset ("XDG_CONFIG_DIRS");
    // With XDG_CONFIG_DIRS unset, the machine store falls back to /etc/xdg.
    EXPECT_EQ (RegistryStore::forLocalMachine().getFile(), juce::File ("/etc/xdg/Sorvan/registry.json"));

    const auto first = home.getRoot().getChildFile ("xdg1");
    const auto second = home.getRoot().getChildFile ("xdg2");
    second.getChildFile ("Sorvan").createDirectory();
    second.getChildFile ("Sorvan/registry.json").replaceWithText ("{\"Software\\\\VST\": {\"VSTPluginsPath\": \"/opt/vst\"}}");
    // The list holds a folder without a store file, a relative entry and a folder that holds one.
    // The machine store chosen is the one in the second folder.
    environment.set ("XDG_CONFIG_DIRS", first.getFullPathName() + ":relative:" + second.getFullPathName());

    EXPECT_EQ (RegistryStore::forLocalMachine().getFile(), second.getChildFile ("Sorvan/registry.json"));
    // Without explicit stores, getRegistryValue reads the HKEY_LOCAL_MACHINE path from the machine
    // store found above.
    EXPECT_EQ (getRegistryValue ("HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath", "none"), "/opt/vst");
    // The machine store is read-only, so the write is refused.
    EXPECT_FALSE (RegistryStore::forLocalMachine().writeString ("Software\\VST", "VSTPluginsPath", "/x"));
}

TEST_F (RegistryStoreTest, ValuesByFullPath)
{
    // The machine file is written after the store is made. Reads see the file as it stands when
    // they run, which the bad-content test also relies on.
    const RegistryStore machine (home.getRoot().getChildFile ("machine.json"), false);
    machine.getFile().replaceWithText ("{\"Software\\\\VST\": {\"VSTPluginsPath\": \"/opt/vst\"}}");
    ASSERT_TRUE (store.writeString ("Software\\Sorvan\\Mirava", "ContentPath", "/home/me/lib"));

    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {
        { "HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath", "/opt/vst" },
        { "HKLM\\Software\\VST\\VSTPluginsPath", "/opt/vst" },
        { "HKEY_CURRENT_USER\\Software\\Sorvan\\Mirava\\ContentPath", "/home/me/lib" },
        { "HKCU\\Software\\Sorvan\\Mirava\\ContentPath", "/home/me/lib" },
        { "HKEY_CURRENT_USER\\Software\\VST\\VSTPluginsPath", "default" },
        { "HKEY_CLASSES_ROOT\\Software\\VST\\VSTPluginsPath", "default" },
        { "HKEY_LOCAL_MACHINE\\Software\\VST\\", "default" },
        { "HKEY_LOCAL_MACHINE", "default" },
        { "", "default" },
    };

    // Long and short hive names are both accepted. Each hive reads only its own store, so a
    // machine value is not found under the user hive. An unknown hive, a path ending in a
    // backslash (no value name), a bare hive and an empty path all give the default.
    for (auto& c : cases)
        EXPECT_EQ (getRegistryValue (c.path, "default", store, machine), juce::String (c.expected)) << c.path;
}
} // namespace

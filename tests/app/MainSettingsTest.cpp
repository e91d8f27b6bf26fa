/*
 * Checks that settings writes from two threads all reach the JSON file, and that missing defaults
 * get filled in while values already present stay as they are. Each test works on a settings.json
 * inside a fresh temporary folder. It rereads the file through a second JsonFile to see what was
 * actually saved, and the fixture deletes the folder afterwards.
 */
#include "MainSettings.h"
#include "SettingsKeys.h"

#include <AtomicFile.h>
#include <SettingsReaders.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
class MainSettingsTest : public ::testing::Test
{
protected:
    void TearDown() override { folder.deleteRecursively(); }

    // getNonexistentChildFile picks a folder name that is not yet on disk, so no run starts from a
    // file left by another run.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("settings", {});
    Sorvan::JsonFile settings { folder.getChildFile ("settings.json") };
};
} // namespace

// The shell writes on the message thread while a legacy pass of product management sets its flag
// on the installer pool, holding the file's path lock as it does: no change may be lost, and the
// document must never be changed by both at once.
TEST_F (MainSettingsTest, WritersOnTwoThreadsLoseNothing)
{
    constexpr int count = 200;

    std::thread legacyPass ([this]
                            {
        for (int i = 0; i < count; ++i)
        {
            const Sorvan::ScopedPathLock lock (settings.file);
            const auto key = juce::String (SettingsKeys::mergePrefix) + "product " + juce::String (i);

            // The check and the save happen under the same path lock as the read, so each flag is
            // set once and its save cannot interleave with the shell's write.
            if (! getSettingBool (settings, key.toRawUTF8(), false))
            {
                setJsonPointer (settings.data, key, true);
                settings.save();
            }
        } });

    for (int i = 0; i < count; ++i)
    {
        MainSettings::write (settings, SettingsKeys::windowPos, juce::String (i) + " 0 1113 900");
        // Reads are interleaved with the writes; a missing value comes back as the default 0, so
        // this expectation also holds while the document lacks the key.
        EXPECT_GE (MainSettings::getInt64 (settings, SettingsKeys::lastCrashUpload, 0), 0);
    }

    legacyPass.join();

    Sorvan::JsonFile reread (settings.file);
    // The last write on this thread was i = 199, so the stored position must be "199 0 1113 900".
    // An older value would mean the other thread saved a stale copy over it.
    EXPECT_EQ (getSettingAsString (reread, SettingsKeys::windowPos, {}), juce::String (count - 1) + " 0 1113 900");

    for (int i = 0; i < count; ++i)
        EXPECT_TRUE (getSettingBool (reread, (juce::String (SettingsKeys::mergePrefix) + "product " + juce::String (i)).toRawUTF8(), false)) << i;
}

TEST_F (MainSettingsTest, MissingDefaultsAreWrittenOnceAndKeptAfterwards)
{
    // This is set in memory only and never saved. The reread below sees false only if
    // writeMissingDefaults saves the loaded document and leaves an existing value alone.
    setJsonPointer (settings.data, SettingsKeys::notifications, false);

    MainSettings::writeMissingDefaults (settings);

    Sorvan::JsonFile reread (settings.file);
    EXPECT_EQ (getSettingAsString (reread, SettingsKeys::userPath, {}), MainSettings::getDefaultUserPath());
    EXPECT_TRUE (getSettingAsString (reread, SettingsKeys::userPath, {}).endsWith ("Sorvan/User Content"));
    EXPECT_EQ (getSettingAsString (reread, SettingsKeys::vst2Path, {}), MainSettings::getDefaultVst2Path());
    EXPECT_FALSE (getSettingBool (reread, SettingsKeys::notifications, true));
    EXPECT_TRUE (getSettingBool (reread, SettingsKeys::autoUpdate, false));
    EXPECT_TRUE (getSettingBool (reread, SettingsKeys::confirmDestructive, false));
}

#pragma once

#include "GuardedJob.h"
#include "MiravaFactoryContent.h"
#include "ProductManager.h"

/** Brings an older flagship library into the current layout: gathers the factory presets into
    "Factory Presets", shortens volume suffixes of folder names, normalises the category codes at
    the start of preset names, drops the brackets around tempo marks and deletes skin archives the
    instrument no longer uses. Runs on every catalogue load; a library already in the current
    layout stays as it is. Best effort throughout: nothing is logged or reported. General pool. */
class ProductManager::CleanupMiravaContentJob : public GuardedJob
{
public:
    /** presetsFolder ends with "/". */
    explicit CleanupMiravaContentJob (juce::String presetsFolder);

    /** Runs the whole clean-up; the stop flag is not looked at, a half-done clean-up would only
        be picked up again on the next load. */
    JobStatus run() override;

private:
    const juce::String presetsFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CleanupMiravaContentJob)
};

/** The clean-up on the presets folder (a full path ending with "/"), with the given factory
    presets and obsolete skins. Anything else than a full path, or a library folder that does
    not exist, does nothing. */
void cleanUpMiravaFactoryContent (const juce::String& presetsFolder,
                                  const juce::StringArray& presetPaths = factoryPresetPaths,
                                  const juce::StringArray& skinNames = obsoleteMiravaSkins);

/** Deletes skinName + ".zip" in the skins folder when it is a file. */
void deleteSkinArchive (const juce::File& skinsFolder, const juce::String& skinName);

#pragma once

#include "GUI_DiskSpace.h"
#include "SettingsPanel.h"
#include "SettingsPrompts.h"

#include <ProductManager.h>

#include <map>
#include <utility>
#include <vector>

class Controller;

/** The "Content Locations" panel: per family its library folder with "Move" and "Default", and
    per drive that holds libraries a bar of its space. It decides and checks; the controller and
    the product manager move. Message thread. */
class GUI_SettingsFamilies : public juce::Component,
                             public ProductManager::Listener,
                             private juce::AsyncUpdater
{
public:
    using DriveList = juce::Array<std::pair<juce::String, juce::String>>;

    /** One family's library folder. Actions whose answer comes later (the running-plug-in
        question, the choosers, the drive picker) find the family's row again when it comes:
        the rows are rebuilt whenever the folders change. */
    class GUI_Family : public GUI_FolderRow
    {
    public:
        /** Without statusNow the folder is shown as it stands until the owner's look at it
            (lookAtFoldersLater) answers. */
        GUI_Family (GUI_SettingsFamilies& owner, const juce::String& family, bool statusNow = true);

        /** The folder path, or why it cannot be used, from the product manager's folder. */
        void updateStatus();

        /** The same for what a look at the folder found. */
        void showStatus (bool writable, bool exists);

        /** "Move": refused while the family's plug-in runs; with Shift, Ctrl or Alt held the
            folder chooser (Shift: re-point only), else the drive picker. */
        void move();

        /** "Default": the default library folder, moved there unless Shift is held. */
        void resetToDefault();

        void changeFamilyPathSimple();
        void changeFamilyPathLegacy (bool move, bool useDefault);

        /** Checks the target, makes it (through the elevated helper when asked to) and hands the
            move (or the re-point) to the controller. A refused target leaves nothing made. */
        void applyLibraryFolder (bool move, const juce::File& target, bool createWithElevation = false);

        /** The drive picker for the drives, the one holding the library preselected. */
        std::shared_ptr<Sorvan::ModalDialog> makeDrivePicker (const DriveList& drives);

        /** The drive picker's answer: the library moves to the drive shown at index. An index
            outside what was shown moves nothing. */
        void moveToDrive (const DriveList& shownDrives, int index);

        GUI_SettingsFamilies* const owner;
        const juce::String family;

    private:
        void afterRunningCheck (bool running);

        /** The family's current library folder; juce::File() when it has none. */
        juce::File getCurrentFolder() const;

        /** The folder inside parent named for the family ("<family> library"), not made yet;
            the parent itself when its own name holds the family name already. */
        juce::File libraryFolderIn (const juce::File& parent) const;

        /** Why the target is refused, or "" when it may be used; contentToMove is the library
            that moves there, juce::File() for a re-point. Looks at paths only, makes nothing. */
        juce::String checkTarget (const juce::File& target, const juce::File& contentToMove) const;

        /** Makes the target with its parents, unless its drive is not there. */
        void createTarget (const juce::File& target, bool withElevation) const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Family)
    };

    /** The bar of one drive and the families on it. */
    class GUI_Drive : public juce::Component
    {
    public:
        explicit GUI_Drive (GUI_SettingsFamilies& owner);

        void addFamily (const juce::String& family);
        void resized() override;

        GUI_SettingsFamilies* const owner;
        GUI_DiskSpace bar;
        juce::StringArray families;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Drive)
    };

    GUI_SettingsFamilies (Controller& controller, ProductManager& manager, SettingsPrompts prompts);
    ~GUI_SettingsFamilies() override;

    /** Makes the rows afresh from the product manager's families and folders. Without
        statusesNow the folders are looked at on a thread of the panel's own, and each row shows
        what was found when it comes. */
    void rebuild (bool statusesNow = true);

    /** Runs "Default" for every row of each named family. */
    void resetFamilyFolders (const juce::StringArray& familyNames);

    /** The rows' folders are being looked at (rebuild without statusesNow). */
    bool isLookingAtFolders() const { return lookAwaited; }

    /** The row of the family; null when there is none. */
    GUI_Family* findRow (const juce::String& family) const;

    /** Which drive a library folder lies on: its volume's identity, "0" for a folder whose
        drive is not there. */
    juce::String getVolumeKey (const juce::File& libraryFolder) const;

    void paint (juce::Graphics&) override;
    void resized() override;

    void familyLoaded (const juce::String& family) override;
    void foldersChanged() override;
    void stateUpdated (int productId) override;
    void fileListUpdated (int productId) override;
    void progressUpdated (int productId) override;

    juce::OwnedArray<GUI_Family> familyRows;
    juce::OwnedArray<GUI_Drive> driveRows;

    Controller& controller;
    ProductManager& manager;
    const SettingsPrompts prompts;

private:
    /** A rebuild asked for by a notification runs on the next turn of the message loop: the
        notification may come from inside a row's own action, and several come in a row. */
    void handleAsyncUpdate() override;

    /** Brings the bar of the product's family up to date: only that family's size changes
        with the product. */
    void refreshBar (int productId);

    // The drive row of each family, by its name in upper case (products name their family by
    // key, which matches the name without regard to case); made by rebuild.
    std::map<juce::String, std::vector<std::pair<GUI_Drive*, juce::String>>> drivesByFamily;

    /** Looks at every row's folder away from the window and shows each answer in its row, unless
        the rows were made again meanwhile. */
    void lookAtFoldersLater();

    juce::ThreadPool folderLooks { 1 };
    int rowsMade = 0;         // which rows a look's answer is for
    bool lookAwaited = false; // the rows shown wait for a look's answer

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFamilies)
};

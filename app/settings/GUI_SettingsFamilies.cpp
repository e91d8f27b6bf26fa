/*
 * Lists each content family's library folder with move and reset buttons, and groups the families
 * by volume into disk-space bars. rebuild recreates every row from the product manager and tests
 * folder write access either at once or, after manager notifications, on a thread pool whose
 * answers count only while rowsMade is unchanged. Move and reset go through asynchronous checks
 * and dialogs whose callbacks find their row again by family name through a SafePointer to the
 * section, since a rebuild may have replaced it. applyLibraryFolder checks the target, creates it,
 * tests write access and only then hands the change to the controller.
 */
#include "GUI_SettingsFamilies.h"

#include "Controller.h"
#include "look/Palette.h"

#include <ElevatedFileOperations.h>
#include <GridView.h>
#include <Logging.h>
#include <ServerPaths.h>
#include <Utilities.h>
#include <platform/ContentFolderRules.h>
#include <platform/Folders.h>

namespace
{
juce::String formatSize (juce::int64 bytes)
{
    return formatByteSize (bytes, 1000, 1, true);
}

// True for the folder itself and for anything beneath it; used to preselect the drive that holds
// the current library.
bool isSameOrInside (const juce::File& path, const juce::File& folder)
{
    return path == folder || path.isAChildOf (folder);
}

juce::File folderFromPath (const juce::String& path)
{
    // A relative or empty placeholder path gives a default File, which the rest of the file treats
    // as no folder.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

//==============================================================================
GUI_SettingsFamilies::GUI_Family::GUI_Family (GUI_SettingsFamilies& owningSection, const juce::String& familyName, bool statusNow)
    : GUI_FolderRow (familyName + " Content Folder")
    , owner (&owningSection)
    , family (familyName)
{
    moveButton.onClick = [this]
    { move(); };
    defaultButton.onClick = [this]
    { resetToDefault(); };

    // With statusNow false, the row first shows the path as writable and existing, and the
    // background look corrects it later.
    if (statusNow)
        updateStatus();
    else
        showStatus (true, true);
}

juce::File GUI_SettingsFamilies::GUI_Family::getCurrentFolder() const
{
    return folderFromPath (owner->manager.getPlaceholderPath (family));
}

void GUI_SettingsFamilies::GUI_Family::updateStatus()
{
    const auto folder = getCurrentFolder();
    // This blocking write test is what rebuild (false) moves onto the thread pool.
    showStatus (folder != juce::File() && ProductManager::hasWriteAccess (folder), folder.exists());
}

void GUI_SettingsFamilies::GUI_Family::showStatus (bool writable, bool exists)
{
    // The label shows the placeholder path in both branches, even when it is relative and
    // getCurrentFolder gave no folder.
    const auto shown = SettingsPanel::showFolder (owner->manager.getPlaceholderPath (family));

    if (writable)
    {
        pathLabel.setColour (juce::Label::textColourId, Palette::text.withAlpha (0.4f));
        pathLabel.setText (shown, juce::dontSendNotification);
        return;
    }

    pathLabel.setColour (juce::Label::textColourId, juce::Colours::red.withAlpha (0.7f));
    // exists chooses between the two red messages: an existing folder that failed the write test
    // reads "No write access".
    pathLabel.setText ((exists ? "No write access: " : "Folder does not exist: ") + shown, juce::dontSendNotification);
}

juce::File GUI_SettingsFamilies::GUI_Family::libraryFolderIn (const juce::File& parent) const
{
    // A chosen folder whose name already contains the family, e.g. "Strings Library" for Strings,
    // is used as is; otherwise a "<family> library" child is proposed.
    if (parent.getFileName().containsIgnoreCase (family))
        return parent;

    // The family's name comes from the server: it becomes a folder name only as a plain name.
    const auto name = family + " library";

    // No parent, or a name that isPlainName rejects, yields a default File, which every caller
    // here treats as giving up.
    if (parent == juce::File() || ! Sorvan::isPlainName (name))
    {
        Sorvan::Logging::logMessage ("Family name refused, not usable as a folder name: \"" + family + "\"", Sorvan::LogLevel::error);
        return {};
    }

    return parent.getChildFile (name);
}

void GUI_SettingsFamilies::GUI_Family::move()
{
    // The running check answers later and the row may be gone by then, so the callback finds it
    // again by name through the section's SafePointer.
    juce::Component::SafePointer<GUI_SettingsFamilies> section (owner);
    const auto name = family;

    owner->manager.isPluginRunning (family, [section, name] (bool running)
                                    {
        if (auto* row = section != nullptr ? section->findRow (name) : nullptr)
            row->afterRunningCheck (running); });
}

void GUI_SettingsFamilies::GUI_Family::afterRunningCheck (bool running)
{
    auto& controller = owner->controller;

    if (running)
    {
        controller.showError (family + " is currently running. Please exit your DAW before moving content.");
        return;
    }

    const auto modifiers = juce::ModifierKeys::currentModifiers;

    // Any of these modifiers opens the folder chooser instead: Shift sets the folder without
    // moving content, and Ctrl or Alt without Shift moves it. With no modifier, a second drive
    // must be there to pick from.
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        changeFamilyPathLegacy (! modifiers.isShiftDown(), false);
    else if (owner->manager.system.drives().size() > 1)
        changeFamilyPathSimple();
    else
        controller.showError ("Content can not be moved to another drive, no additional drives detected.");
}

void GUI_SettingsFamilies::GUI_Family::resetToDefault()
{
    // Reset moves the content to the default folder unless Shift is held, and creates that folder
    // with elevation.
    changeFamilyPathLegacy (! juce::ModifierKeys::currentModifiers.isShiftDown(), true);
}

std::shared_ptr<Sorvan::ModalDialog> GUI_SettingsFamilies::GUI_Family::makeDrivePicker (const DriveList& drives)
{
    auto dialog = std::make_shared<Sorvan::ModalDialog> ("Move Content", "Select new drive for content:", juce::StringArray { "Cancel", "Move" });
    dialog->border = juce::BorderSize<int> (120, 80, 36, 80);
    dialog->buttonRowInset = 36;
    dialog->setButtonHeight (35);

    const auto current = getCurrentFolder();
    juce::StringArray items;
    int preselected = 0;

    for (int i = 0; i < drives.size(); ++i)
    {
        const juce::File root (drives[i].first);
        items.add (SettingsPanel::showFolder (drives[i].first) + " (" + drives[i].second + ") - " + formatSize (owner->manager.system.freeSpace (root)) + " free");

        // When the current library lies under more than one listed root, the last of them in list
        // order is preselected; when it lies under none, the first.
        if (current != juce::File() && isSameOrInside (current, root))
            preselected = i;
    }

    dialog->addComboBox ("drives", items, 270, 38)->setSelectedItemIndex (preselected, juce::dontSendNotification);
    return dialog;
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathSimple()
{
    auto& manager = owner->manager;

    // Downloads are cancelled before anything is chosen, even when the dialog is then dismissed.
    if (manager.getQueueSize() > 0)
        manager.cancelAllDownloads (false);

    // The answer is read against the list that was shown, not a list taken again later.
    const auto drives = listDrives (manager.system.drives());
    const auto dialog = makeDrivePicker (drives);

    juce::Component::SafePointer<GUI_SettingsFamilies> section (owner);
    const auto name = family;
    // Held weakly, so the callback reads the combo only while the dialog still exists and does not
    // keep it alive.
    std::weak_ptr<Sorvan::ModalDialog> weakDialog (dialog);

    owner->prompts.showDialog (*this, dialog, [section, name, drives, weakDialog] (int index)
                               {
        auto shownDialog = weakDialog.lock();
        auto* row = section != nullptr ? section->findRow (name) : nullptr;

        // Index 1 is Move; Cancel, a dialog that is gone or a row that is gone does nothing.
        if (index != 1 || shownDialog == nullptr || row == nullptr)
            return;

        auto* combo = shownDialog->getComboBox ("drives");
        row->moveToDrive (drives, combo != nullptr ? combo->getSelectedItemIndex() : -1); });
}

void GUI_SettingsFamilies::GUI_Family::moveToDrive (const DriveList& shownDrives, int index)
{
    // Index -1 arrives when the combo could not be found; any out-of-range index is logged and
    // ignored.
    if (! juce::isPositiveAndBelow (index, shownDrives.size()))
    {
        Sorvan::Logging::logMessage ("No drive chosen for the content of " + family, Sorvan::LogLevel::warning);
        return;
    }

    // The library goes into a Sorvan folder at the drive's root, e.g. <root>/Sorvan/<family>
    // library, and its content is moved there.
    const auto target = libraryFolderIn (juce::File (shownDrives[index].first).getChildFile ("Sorvan"));

    if (target != juce::File())
        applyLibraryFolder (true, target);
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathLegacy (bool shouldMove, bool useDefault)
{
    auto& manager = owner->manager;

    if (manager.getQueueSize() > 0)
        manager.cancelAllDownloads (false);

    if (useDefault)
    {
        // The default folder goes straight to applyLibraryFolder, with no chooser and no
        // libraryFolderIn.
        applyLibraryFolder (shouldMove, manager.getDefaultLibraryFolder (family, false), true);
        return;
    }

    juce::Component::SafePointer<GUI_SettingsFamilies> section (owner);
    const auto name = family;
    const auto current = getCurrentFolder();

    // The chooser starts in the parent of the current library, or with no start folder when there
    // is none.
    owner->prompts.chooseFolder ((shouldMove ? "Move library folder for " : "Set library folder for ") + family,
                                 current == juce::File() ? juce::File() : current.getParentDirectory(),
                                 [section, name, shouldMove] (const juce::File& chosen)
                                 {
        auto* row = section != nullptr ? section->findRow (name) : nullptr;

        if (row == nullptr || chosen == juce::File())
            return;

        const auto target = row->libraryFolderIn (chosen);

        if (target != juce::File())
            row->applyLibraryFolder (shouldMove, target); });
}

void GUI_SettingsFamilies::GUI_Family::applyLibraryFolder (bool shouldMove, const juce::File& target, bool createWithElevation)
{
    auto& controller = owner->controller;

    if (target == juce::File())
        return;

    const auto current = getCurrentFolder();
    // Content moves only from an existing folder whose name contains the family; otherwise only
    // the setting changes and nothing is moved.
    const bool moveContent = shouldMove && current.isDirectory() && current.getFileName().containsIgnoreCase (family);

    // The source is passed only when content moves, so the same-folder, source and free-space
    // checks are skipped for a plain setting change.
    if (const auto refusal = checkTarget (target, moveContent ? current : juce::File()); refusal.isNotEmpty())
    {
        controller.showError (refusal);
        return;
    }

    // Made only now that every check of the path has passed; what a refused target made goes
    // again.
    const auto missing = SettingsPanel::findMissingFolders (target);
    // missing lists the folders that were not there before creation, so a failed write test
    // removes exactly those and leaves older ones.
    createTarget (target, createWithElevation);

    if (! ProductManager::hasWriteAccess (target))
    {
        SettingsPanel::removeMadeFolders (missing);
        controller.showError ("Unable to set library to: '" + target.getFullPathName() + "'. Unable to write to folder.");
        return;
    }

    if (moveContent)
        controller.moveContentFolder (family, target.getFullPathName());
    else
        controller.setContentFolder (family, target.getFullPathName());
}

juce::String GUI_SettingsFamilies::GUI_Family::checkTarget (const juce::File& target, const juce::File& contentToMove) const
{
    auto& manager = owner->manager;

    if (contentToMove != juce::File())
    {
        // Spelt differently or reached through links (one inside the library included), one
        // folder is still one folder.
        const auto relation = Sorvan::platform::relateFolders (target, contentToMove);

        if (relation == Sorvan::platform::FolderRelation::same)
            return "Content folder is already in this location.";

        if (relation == Sorvan::platform::FolderRelation::inside)
            return "Destination folder can not be inside source folder.";

        if (const auto refusal = manager.checkLibrarySource (family, contentToMove); refusal.isNotEmpty())
            return refusal;

        const auto from = Sorvan::platform::resolveLinks (contentToMove);
        const auto to = Sorvan::platform::resolveLinks (target);
        const auto volume = Sorvan::platform::getVolumeId (from);
        // A volume id of 0 counts as unknown, so such a move is treated as crossing drives and
        // must pass the free-space check.
        const bool sameDrive = volume != 0 && volume == Sorvan::platform::getVolumeId (to);

        // A move on one drive needs no space check; across drives, the whole source folder must
        // fit into the destination's free space.
        if (! sameDrive && manager.system.freeSpace (to) < getFolderSize (from))
            return "The destination drive does not have enough free space for the content folder.";
    }

    // Checked for moves and plain changes alike, against the current drives and mounts; the
    // manager's own target check comes last.
    if (Sorvan::platform::isUnsuitableContentFolder (target, manager.system.drives(), manager.system.mounts()))
        return "Unable to set library to: '" + target.getFullPathName() + "'. Not a suitable location for content.";

    return manager.checkLibraryTarget (family, target);
}

void GUI_SettingsFamilies::GUI_Family::createTarget (const juce::File& target, bool withElevation) const
{
    auto& manager = owner->manager;

    // Nothing is made under the mount point of a drive that is not there.
    if (! manager.isOnAvailableDrive (target))
        return;

    // Success is judged afterwards by the write test in applyLibraryFolder.
    if (! withElevation)
    {
        target.createDirectory();
        return;
    }

    Sorvan::Logging::logMessage ("Requesting admin access to create: " + target.getFullPathName(), Sorvan::LogLevel::warning);
    ElevatedFileOperations folderOps;
    folderOps.addFolder (target);
    // The reset path passes true here, so the default folder is created through the system's
    // elevated session.
    folderOps.execute (manager.system.elevatedSession());
}

//==============================================================================
GUI_SettingsFamilies::GUI_Drive::GUI_Drive (GUI_SettingsFamilies& owningSection)
    : owner (&owningSection)
    , bar (owningSection.manager.system.freeSpace)
{
    addAndMakeVisible (bar);
}

void GUI_SettingsFamilies::GUI_Drive::addFamily (const juce::String& family)
{
    auto& manager = owner->manager;

    // A library on a drive that is not there has no sizes to show; the folders above it lie
    // on another drive.
    if (families.isEmpty())
    {
        // The first family decides which folder the bar measures; later families on the same
        // volume only add their sizes.
        const auto folder = folderFromPath (manager.getPlaceholderPath (family));
        // Key "0" means no folder or a drive that is not available, so the bar gets no folder and
        // draws empty.
        bar.setFolder (owner->getVolumeKey (folder) == "0" ? juce::File() : folder);
    }

    bar.setFamilySize (family, manager.getFamilyInstalledSize (family));
    families.add (family);
}

void GUI_SettingsFamilies::GUI_Drive::resized()
{
    bar.setBounds (getLocalBounds());
}

//==============================================================================
GUI_SettingsFamilies::GUI_SettingsFamilies (Controller& controllerToUse, ProductManager& productManager, SettingsPrompts settingsPrompts)
    : controller (controllerToUse)
    , manager (productManager)
    , prompts (std::move (settingsPrompts))
{
    setTitle ("families");
    setDescription ("families");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    manager.addListener (this);
}

GUI_SettingsFamilies::~GUI_SettingsFamilies()
{
    manager.removeListener (this);
    cancelPendingUpdate();
    // Running jobs are asked to stop and are waited for before the section goes.
    folderLooks.removeAllJobs (true, -1);
}

juce::String GUI_SettingsFamilies::getVolumeKey (const juce::File& libraryFolder) const
{
    // "0" stands for no folder or a drive that is not available; any other key is the platform
    // volume id as text.
    if (libraryFolder == juce::File() || ! manager.isOnAvailableDrive (libraryFolder))
        return "0";

    return juce::String (Sorvan::platform::getVolumeId (libraryFolder));
}

void GUI_SettingsFamilies::rebuild (bool statusesNow)
{
    // Drops a pending async rebuild and bumps rowsMade, so any look still running for the old rows
    // is ignored.
    cancelPendingUpdate();
    ++rowsMade;
    lookAwaited = ! statusesNow;

    while (! familyRows.isEmpty())
        familyRows.removeLast();

    drivesByFamily.clear();

    while (! driveRows.isEmpty())
        driveRows.removeLast();

    std::map<juce::String, GUI_Drive*> drives;

    for (const auto& family : manager.getFamilies())
    {
        addAndMakeVisible (familyRows.add (std::make_unique<GUI_Family> (*this, family, statusesNow)));

        const auto key = getVolumeKey (manager.getLibraryFolder (family));

        // Families whose libraries share a volume key share one drive row, and every unavailable
        // one shares key "0".
        auto*& drive = drives[key];

        if (drive == nullptr)
        {
            drive = driveRows.add (std::make_unique<GUI_Drive> (*this));
            addAndMakeVisible (drive);
        }

        drive->addFamily (family);
        // Keyed by the upper-case name, so refreshBar matches the product's FAMILY whatever its
        // case.
        drivesByFamily[family.toUpperCase()].emplace_back (drive, family);
    }

    if (! statusesNow)
        lookAtFoldersLater();

    const auto oldHeight = getHeight();
    // Example: 3 families on 2 drives give 99 + 150 + 110 = 359 px, and resized uses 54 for the
    // top, 50 per family row, 30 before the drives and 55 per drive, leaving 15 px below.
    setSize (getWidth(), 99 + 50 * familyRows.size() + 55 * driveRows.size());
    // Called directly because setSize calls resized only when the size changes, while the rows
    // were replaced either way.
    resized();

    // The grid sizes its item holders when it updates; a section that grew or shrank on its own
    // asks for that, so that no row is cut off.
    if (getHeight() != oldHeight)
        if (auto* grid = findParentComponentOfClass<Sorvan::GridView>())
            grid->updateContent();
}

void GUI_SettingsFamilies::resetFamilyFolders (const juce::StringArray& familyNames)
{
    for (const auto& name : familyNames)
    {
        juce::Array<juce::Component::SafePointer<GUI_Family>> rows;

        // Collected as SafePointers first and each checked before use, so a row deleted by an
        // earlier reset in the loop is skipped.
        for (int i = familyRows.size(); --i >= 0;)
            if (familyRows[i]->family == name)
                rows.add (familyRows[i]);

        for (auto& row : rows)
            if (row != nullptr)
                row->resetToDefault();
    }
}

GUI_SettingsFamilies::GUI_Family* GUI_SettingsFamilies::findRow (const juce::String& family) const
{
    // Returns the first row with that exact name; each rebuild replaces the rows, so callbacks
    // look a row up by name rather than keeping a pointer.
    for (auto* row : familyRows)
        if (row->family == family)
            return row;

    return nullptr;
}

void GUI_SettingsFamilies::paint (juce::Graphics& g)
{
    SettingsPanel::paint (g, *this, "Content Locations");
}

void GUI_SettingsFamilies::resized()
{
    // A 30 px margin on each side and a 54 px title band; place never takes more than is left, so
    // a section that is too short squeezes its last rows to zero height.
    juce::Rectangle<int> area (30, 54, juce::jmax (0, getWidth() - 60), juce::jmax (0, getHeight() - 54));

    const auto place = [&area] (juce::Component& row, int height, int gap)
    {
        row.setBounds (area.removeFromTop (juce::jmin (height, area.getHeight())));
        area.removeFromTop (juce::jmin (gap, area.getHeight()));
    };

    for (auto* row : familyRows)
        place (*row, 35, 15);

    area.removeFromTop (juce::jmin (30, area.getHeight()));

    for (auto* drive : driveRows)
        place (*drive, 40, 15);
}

void GUI_SettingsFamilies::familyLoaded (const juce::String&)
{
    // Notifications are coalesced, so a burst of familyLoaded calls leads to a single rebuild.
    triggerAsyncUpdate();
}

void GUI_SettingsFamilies::foldersChanged()
{
    triggerAsyncUpdate();
}

void GUI_SettingsFamilies::handleAsyncUpdate()
{
    // A catalogue of many families announces each: the write tests of their folders (a file
    // written and synced in each) would hold the window for seconds.
    rebuild (false);
}

void GUI_SettingsFamilies::lookAtFoldersLater()
{
    // Any earlier look is asked to exit and waited for before the new one is queued.
    folderLooks.removeAllJobs (true, -1);

    // The paths are read here on the message thread; the job only works on its copy.
    std::vector<std::pair<juce::String, juce::File>> folders;

    for (auto* row : familyRows)
        folders.emplace_back (row->family, folderFromPath (manager.getPlaceholderPath (row->family)));

    folderLooks.addJob ([folders, rows = rowsMade, safeThis = juce::Component::SafePointer<GUI_SettingsFamilies> (this)]
                        {
        struct Found
        {
            juce::String family;
            juce::File folder;
            bool writable = false, exists = false;
        };

        std::vector<Found> found;

        for (const auto& [family, folder] : folders)
        {
            // Stopped for a newer look or the panel's end: its answer would not count.
            if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob(); job != nullptr && job->shouldExit())
                return;

            found.push_back ({ family, folder, folder != juce::File() && ProductManager::hasWriteAccess (folder), folder.exists() });
        }

        juce::MessageManager::callAsync ([safeThis, rows, found = std::move (found)]
                                         {
            // A later rebuild or a deleted section makes the answer count for nothing.
            if (safeThis == nullptr || safeThis->rowsMade != rows)
                return;

            safeThis->lookAwaited = false;

            // The rows are those the look was made for, in the same order; a folder changed
            // since is left to the rebuild its change brings.
            for (size_t i = 0; i < found.size() && i < (size_t) safeThis->familyRows.size(); ++i)
                if (folderFromPath (safeThis->manager.getPlaceholderPath (found[i].family)) == found[i].folder)
                    safeThis->familyRows[(int) i]->showStatus (found[i].writable, found[i].exists); }); });
}

void GUI_SettingsFamilies::refreshBar (int productId)
{
    if (! manager.hasProduct (productId))
        return;

    // The product's family name is upper-cased to find every drive row that shows a family of that
    // name, whatever its case.
    const auto family = juce::String::fromUTF8 (manager.getProduct (productId).info.FAMILY.c_str());
    const auto found = drivesByFamily.find (family.toUpperCase());

    if (found == drivesByFamily.end())
        return;

    // Each bar only records the new size and repaints; the drive itself is read again at its next
    // paint.
    for (const auto& [drive, name] : found->second)
        drive->bar.setFamilySize (name, manager.getFamilyInstalledSize (name));
}

// State, file-list and progress notifications all update the bars in the same way.
void GUI_SettingsFamilies::stateUpdated (int productId)
{
    refreshBar (productId);
}

void GUI_SettingsFamilies::fileListUpdated (int productId)
{
    refreshBar (productId);
}

void GUI_SettingsFamilies::progressUpdated (int productId)
{
    refreshBar (productId);
}

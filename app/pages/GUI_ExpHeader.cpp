/*
 * Builds the expansions list header: a title, a search box, a filter and sort menu, a bulk-action
 * menu and, while downloads are pending, a progress line, bar and cancel button. Menus open
 * asynchronously and report back through a member-function pointer. Filter and sort choices go out
 * through onFilterChanged. Bulk actions run over a copy of listedIds against the product manager,
 * skipping products the controller would warn about. The progress formatter reaches the header
 * through a callback stored under its address, which lives from construction to destruction.
 */
#include "GUI_ExpHeader.h"

#include "Controller.h"
#include "look/AppIcons.h"
#include "pieces/DownloadQueueControls.h"
#include "pieces/ProgressFormatter.h"

#include <Logging.h>
#include <ProductManager.h>

namespace
{
/** The bulk actions ask nothing, so they leave alone what the controller would only touch after
    its warning about products in development. */
void logSkipped (const juce::String& action, const product::Instance& product)
{
    Sorvan::Logging::logMessage (action + " skips \"" + product.info.DISPLAY_NAME + "\": it is in development", Sorvan::LogLevel::info);
}

bool isOfferedFilter (int mode)
{
    // The menu ids are filterItemBase or sortItemBase plus the mode, so these checks decide which
    // range a chosen id falls in.
    return mode >= 0 && mode <= 6 && mode != 4; // 4 (busy) is the queue page's
}

bool isOfferedSort (int mode)
{
    return mode >= 1 && mode <= 3; // 4 (queue position) is the queue page's
}
} // namespace

GUI_ExpHeader::GUI_ExpHeader (ProductManager& manager, ProgressFormatter& formatter)
    : productManager (manager)
    , progressFormatter (formatter)
{
    titleLabel.setSize (471, 40);

    menuButton.icon = getAppIcon (AppIcon::menu);

    // The view button is added hidden, and nothing here ever shows it.
    viewButton.setVisible (false);

    progressBar.trackColour = juce::Colours::black.withAlpha (0.7f);

    cancelButton.icon = getAppIcon (AppIcon::cancel);
    cancelButton.setSize (13, 13);
    cancelButton.background = juce::Colours::transparentBlack;
    cancelButton.foreground = juce::Colour (0xffff662a);

    setTitle ("expansions");
    setDescription ("expansions");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    // The height of 101 is the title's 40, a gap of 14 and the search row's 47; the width is left
    // to whoever places the header.
    setSize (10, 101);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (searchBox);
    addAndMakeVisible (filterButton);
    addAndMakeVisible (menuButton);
    addChildComponent (viewButton);
    // The progress bar and cancel button start hidden; progressChanged hands them to
    // showDownloadControls on each change.
    addChildComponent (progressBar);
    addChildComponent (cancelButton);

    filterButton.onClick = [this]
    { showMenu (createFilterMenu(), filterButton, &GUI_ExpHeader::filterMenuItemChosen); };
    menuButton.onClick = [this]
    { showMenu (createBulkMenu(), menuButton, &GUI_ExpHeader::bulkMenuItemChosen); };
    cancelButton.onClick = [this]
    { stopAllDownloads (*this, productManager); };

    // The destructor erases this entry, so the formatter keeps no callback into a destroyed
    // header.
    progressFormatter.callbacks[this] = [this]
    { progressChanged(); };
}

GUI_ExpHeader::~GUI_ExpHeader()
{
    progressFormatter.callbacks.erase (this);
}

//==============================================================================
void GUI_ExpHeader::showMenu (juce::PopupMenu menu, juce::Component& target, void (GUI_ExpHeader::*chosen) (int))
{
    menu.setLookAndFeel (&getLookAndFeel());

    // The page may be rebuilt while the menu is open, and this header with it.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                        [safeThis = juce::Component::SafePointer<GUI_ExpHeader> (this), chosen] (int result)
                        {
        // A header deleted while the menu was open leaves a null SafePointer, so the choice is
        // dropped.
        if (auto* header = safeThis.getComponent())
            (header->*chosen) (result);
    });
}

juce::PopupMenu GUI_ExpHeader::createFilterMenu() const
{
    juce::PopupMenu menu;
    // Each item is ticked when its mode is current, and the handler gets the mode back by
    // subtracting the base.
    const auto addFilter = [&] (int mode, const char* text)
    { menu.addItem (filterItemBase + mode, text, true, filterMode == mode); };
    const auto addSort = [&] (int mode, const char* text)
    { menu.addItem (sortItemBase + mode, text, true, sortMode == mode); };

    // The menu order differs from the mode numbers, and mode 4 is never offered here.
    addFilter (0, "Owned");
    addFilter (1, "Installed");
    menu.addSeparator();
    addFilter (6, "New");
    addFilter (5, "Free");
    addFilter (2, "Not installed");
    addFilter (3, "Outdated");
    menu.addSeparator();
    addSort (1, "Alphabetical");
    addSort (2, "Purchase Date");
    addSort (3, "Release Date");
    return menu;
}

void GUI_ExpHeader::filterMenuItemChosen (int itemId)
{
    if (isOfferedFilter (itemId - filterItemBase))
        filterMode = itemId - filterItemBase;
    else if (isOfferedSort (itemId - sortItemBase))
        sortMode = itemId - sortItemBase;
    else
        return; // dismissed

    // Both modes go out together, even when only one of them changed.
    if (onFilterChanged != nullptr)
        onFilterChanged (filterMode, sortMode);
}

juce::PopupMenu GUI_ExpHeader::createBulkMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (installAllItem, "Install All");
    menu.addItem (updateAllItem, "Update All");
    menu.addSeparator();
    menu.addItem (verifyAllItem, "Verify All");
    menu.addItem (uninstallAllItem, "Uninstall All");
    return menu;
}

void GUI_ExpHeader::bulkMenuItemChosen (int itemId)
{
    // A copy: the actions' notifications may refresh the page, which replaces listedIds.
    const auto ids = listedIds;

    // Any other id, including a dismissed menu, does nothing.
    switch (itemId)
    {
        case installAllItem:
            installAll (ids, false);
            break;
        case updateAllItem:
            installAll (ids, true);
            break;
        case verifyAllItem:
            verifyAll (ids);
            break;
        case uninstallAllItem:
            uninstallAll (ids);
            break;
        default:
            break;
    }
}

void GUI_ExpHeader::installAll (const juce::Array<int>& ids, bool updatesOnly)
{
    // Every download below is queued while one QueueingTogether over the manager is held.
    const ProductManager::QueueingTogether together (productManager);

    for (const auto id : ids)
    {
        const auto& product = productManager.getProduct (id);
        const auto state = product.state.load();

        // Update All takes only outdated or not-installed products; Install All takes every state.
        if (updatesOnly && state != product::Instance::outdated && state != product::Instance::notInstalled)
            continue;

        // The product is logged and skipped instead of raising the controller's warning.
        if (Controller::warnsBeforeDownload (product))
        {
            logSkipped (updatesOnly ? "Update All" : "Install All", product);
            continue;
        }

        // The product manager refuses what is installed or queued already.
        productManager.queueDownload (id, false);
    }
}

void GUI_ExpHeader::verifyAll (const juce::Array<int>& ids)
{
    for (const auto id : ids)
    {
        const auto& product = productManager.getProduct (id);

        if (Controller::warnsBeforeVerify (product))
            logSkipped ("Verify All", product);
        else
            productManager.verifyProduct (id, true, true);
    }
}

void GUI_ExpHeader::uninstallAll (const juce::Array<int>& ids)
{
    for (const auto id : ids)
    {
        const auto& product = productManager.getProduct (id);

        // A busy product is cancelled instead, and the products after it are left as they are.
        if (! product.isIdle())
        {
            productManager.cancelDownload (id, true);
            return;
        }

        // Products not installed on their own are passed over.
        if (! productManager.isInstalledWithoutParent (id))
            continue;

        if (Controller::warnsBeforeDelete (product))
            logSkipped ("Uninstall All", product);
        else
            productManager.queueDelete (id);
    }
}

//==============================================================================
void GUI_ExpHeader::progressChanged()
{
    // Each progress change updates the bar and cancel button, then repaints so paint redraws the
    // progress line.
    showDownloadControls (productManager, progressFormatter, progressBar, cancelButton);
    repaint();
}

juce::AttributedString GUI_ExpHeader::createProgressText() const
{
    return createDownloadLine (*this, progressFormatter, juce::Colour (0xffacbdd5).withAlpha (0.6f));
}

void GUI_ExpHeader::paint (juce::Graphics& g)
{
    // With no pending downloads, the header draws nothing of its own.
    if (! productManager.hasPendingDownloads())
        return;

    // At a width of 600, the text box spans x 232 to 508 and is 26 high, just above the bar at y
    // 28.
    createProgressText().draw (g, juce::Rectangle<int> (232, 0, getWidth() - 324, 26).toFloat());
}

void GUI_ExpHeader::resized()
{
    titleLabel.setBounds (0, 0, 471, 40);
    // The search row sits at y 54 and ends at 101, which matches the header's height; the filter
    // runs from 482 to 567 and the menu button from 577 to 624.
    searchBox.setBounds (0, titleLabel.getBottom() + 14, 472, 47);
    filterButton.setBounds (searchBox.getRight() + 10, searchBox.getY(), 85, 47);
    menuButton.setBounds (filterButton.getRight() + 10, searchBox.getY(), 47, 47);
    progressBar.setBounds (230, 28, getWidth() - 320, 4);
    // The cancel button's right edge sits 4 in from the bar's right, and its bottom 4 above the
    // bar: its top is at 28 - 13 - 4 = 11.
    cancelButton.setTopRightPosition (progressBar.getRight() - 4, progressBar.getY() - cancelButton.getHeight() - 4);
}

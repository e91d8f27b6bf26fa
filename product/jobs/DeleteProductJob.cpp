#include "DeleteProductJob.h"

#include "Placeholders.h"
#include "Plugin.h"
#include "platform/Entries.h"

#include <algorithm>
#include <unordered_map>

ProductManager::DeleteProductJob::DeleteProductJob (ProductManager& managerToUse, int productIdToDelete)
    : GuardedJob ("DeleteProductJob")
    , manager (managerToUse)
    , productId (productIdToDelete)
{
    // Until the job's end is applied, automatic downloads leave the product alone.
    manager.beginUninstall (productId);
}

ProductManager::DeleteProductJob::~DeleteProductJob()
{
    manager.endUninstall (productId);
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteProductJob::run()
{
    auto& product = manager.getProduct (productId);
    const auto& info = product.info;

    runFakeProgress (manager, product, 333, product::Instance::deleting);

    // A product whose list was never loaded holds the empty list: nothing is deleted.
    const auto list = getFileList (product);
    std::unordered_map<juce::String, int> folders;
    bool failed = false;

    // Saved before the first file goes: a run that ends during the removal, even killed, must
    // not start again with the product shown installed. A job stopped by now deletes nothing.
    if (! shouldExit())
        manager.markRemovalBegun (productId);

    for (auto& file : list->files)
    {
        // A stop leaves the rest on disk; the folders and the state are still settled below.
        if (shouldExit())
            break;

        const auto name = juce::String::fromUTF8 (file.name.c_str());

        if (isInstallerPath (name))
        {
            // The installer itself lies in the temporary folder; what it installed is the plug-in.
            const auto plugin = manager.makePlugin (info);
            plugin.uninstall (manager.system.elevatedSession());
            continue;
        }

        // Only a name that stays inside its placeholder's folder is touched; a refused one has
        // been logged.
        const auto path = manager.resolveServerPath (name);

        if (path.isEmpty())
            continue;

        ++folders[path.upToLastOccurrenceOf ("/", false, false)];

        // A file that is already gone counts as deleted.
        if (! juce::File (path).deleteFile())
            failed = true;
    }

    // Only folders left empty go; the deepest first, so that a parent emptied by its child's
    // removal goes too when it was recorded itself.
    std::vector<juce::String> recorded;

    for (auto& [folder, count] : folders)
        recorded.push_back (folder);

    std::sort (recorded.begin(), recorded.end(), [] (const juce::String& a, const juce::String& b)
               { return a.length() > b.length(); });

    // A link the user made in place of a folder stays, whatever the folder behind it holds.
    for (auto& folder : recorded)
        Sorvan::platform::removeEmptyFolder (juce::File (folder));

    if (failed)
    {
        manager.sendError ("Unable to delete all files in \"" + info.DISPLAY_NAME + "\"");
        manager.endRemoval (productId, product::Instance::outdated);

        // Off the message thread this is posted there: it runs after the state change above.
        manager.verifyProduct (productId, false, false);
    }
    else
    {
        product.completion = 0.0;
        manager.endRemoval (productId, product::Instance::notInstalled);
    }

    manager.sendStateUpdate (productId);
    manager.sendActionMessage ("flash:delete:" + juce::String (productId));

    return jobHasFinished;
}

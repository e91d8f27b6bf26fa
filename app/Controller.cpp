/*
 * Turns product menu choices and page actions into ProductManager calls, putting a question first
 * where the product's record calls for one. Every question goes through askFunction as a Question.
 * ask sends one that is always shown; confirm sends one tied to the destructive-confirmation
 * setting. Answer callbacks capture the manager pointer and the product id, not the product
 * record, so they act on whatever the manager holds when the user answers. Family names and folder
 * paths are normalised here before they reach the manager.
 */
#include "Controller.h"

#include "MainComponent.h"
#include "SettingsKeys.h"
#include "VersionHistory.h"

#include <Logging.h>
#include <ProductManager.h>
#include <Utilities.h>

namespace
{
bool isMainProduct (const product::Instance& product)
{
    return product.info.CATEGORY == "main";
}

juce::String quotedName (const product::Instance& product)
{
    return "\"" + product.info.DISPLAY_NAME + "\"";
}
} // namespace

// The default asker sends a question with a settings key to the confirmation dialog and any other
// question to the plain dialog. onGone travels in DialogChanges either way, so it runs however the
// dialog ends.
Controller::Controller (MainComponent& component, ProductManager& manager, juce::String accountAddress)
    : Controller (component, manager, std::move (accountAddress), [&component] (Question question)
                  {
                      MainComponent::DialogChanges changes { nullptr, std::move (question.onGone) };

                      if (question.settingsKey != nullptr)
                          MainComponent::showConfirmationFrom (&component, question.title, question.text, question.buttons, std::move (question.callback), question.settingsKey, question.placeholders, std::move (changes));
                      else
                          MainComponent::showDialogFrom (&component, question.title, question.text, question.buttons, std::move (question.callback), false, question.placeholders, std::move (changes)); })
{
}

Controller::Controller (juce::Component& component, ProductManager& manager, juce::String accountAddress, Ask askQuestion)
    : mainComponent (component)
    , productManager (manager)
    , accountUrl (std::move (accountAddress))
    , askFunction (std::move (askQuestion))
{
}

void Controller::ask (const juce::String& title, const juce::String& text, const juce::String& buttons, std::function<void (int)> callback, std::unordered_map<juce::String, juce::String> placeholders)
{
    askFunction ({ title, text, buttons, std::move (callback), nullptr, std::move (placeholders), nullptr });
}

void Controller::confirm (const juce::String& title, const juce::String& text, const juce::String& buttons, std::function<void (int)> callback, std::function<void()> onGone)
{
    askFunction ({ title, text, buttons, std::move (callback), SettingsKeys::confirmDestructive, {}, std::move (onGone) });
}

std::function<void()> Controller::pauseDownloadsWhileAsking (ProductManager& manager)
{
    // A pause made before the question is not this question's to lift.
    if (manager.isPaused())
        return [] {};

    manager.pause();
    return [target = &manager]
    { target->resume(); };
}

bool Controller::warnsBeforeDownload (const product::Instance& product)
{
    // Only a non-main product that is in development and currently outdated warns. A not-installed
    // product in development downloads without asking.
    return ! isMainProduct (product) && product.info.IN_DEVELOPMENT && product.state.load() == product::Instance::outdated;
}

bool Controller::warnsBeforeDelete (const product::Instance& product)
{
    // Unlike download and verify, this warning also covers main products in development.
    return product.info.IN_DEVELOPMENT;
}

bool Controller::warnsBeforeVerify (const product::Instance& product)
{
    return ! isMainProduct (product) && product.info.IN_DEVELOPMENT;
}

void Controller::performMenuItem (int id, int itemId)
{
    switch (itemId)
    {
        case uninstallItem:
            deleteProduct (id);
            break;
        case verifyItem:
            deepVerify (id);
            break;
        case downloadItem:
            download (id);
            break;
        case versionHistoryItem:
            versionHistory (id);
            break;
        default:
            break;
    }
}

void Controller::download (int id)
{
    const auto& product = productManager.getProduct (id);
    auto* manager = &productManager;

    if (! isMainProduct (product))
    {
        if (warnsBeforeDownload (product))
        {
            ask ("Update",
                 quotedName (product) + " is in development. Are you sure you want to update? This may overwrite files you are working on.",
                 " Stop | I understand ",
                 [manager, id] (int index)
                 {
                manager->resume();

                if (index == 1)
                    manager->queueDownload (id, false);
            });
            return;
        }

        productManager.queueDownload (id, false);
        return;
    }

    // Once a main product is past the not-installed state it is simply queued. Only a first
    // install can offer its expansions.
    if (product.state.load() != product::Instance::notInstalled)
    {
        productManager.queueDownload (id, false);
        return;
    }

    const auto missing = productManager.getMissingExpansions (id);

    if (missing.count < 1)
    {
        productManager.queueDownload (id, false);
        return;
    }

    // The *{...}* fields are filled from the placeholders; for example, three missing expansions
    // give num "3", and size comes from missing.totalLength through formatByteSize.
    ask ("Install All?",
         "Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of space for *{num}* expansions.",
         "Install required|Install all",
         [manager, id] (int index)
         {
        manager->resume();
        // Index 0, "Install required", passes false; index 1, "Install all", passes true.
        manager->queueDownload (id, index != 0);
    },
         { { "name", product.info.DISPLAY_NAME },
           { "size", formatByteSize (missing.totalLength, 1000, 1, true) },
           { "num", juce::String (missing.count) } });
}

void Controller::deleteProduct (int id)
{
    const auto& product = productManager.getProduct (id);
    auto* manager = &productManager;
    // One callback serves both questions below, because each puts the deleting button at index 1.
    const auto queueDelete = [manager, id] (int index)
    {
        if (index == 1)
            manager->queueDelete (id);
    };

    // Uses ask, not confirm, so this development warning shows even when destructive confirmations
    // are turned off.
    if (warnsBeforeDelete (product))
    {
        ask ("Uninstall",
             "This product is under development. Are you sure you want to uninstall " + quotedName (product) + "? This will delete files you are working on.",
             " Stop | I understand ",
             queueDelete);
        return;
    }

    // " Keep | Uninstall " puts Uninstall at index 1, the last button. That is the answer a keyed
    // question gets without a dialog when confirmations are off, so the product is then queued for
    // deletion at once.
    confirm ("Uninstall", "Are you sure you want to uninstall " + quotedName (product) + "?", " Keep | Uninstall ", queueDelete);
}

void Controller::deepVerify (int id)
{
    const auto& product = productManager.getProduct (id);

    if (! warnsBeforeVerify (product))
    {
        productManager.verifyProduct (id, true, true);
        return;
    }

    auto* manager = &productManager;
    ask ("Verify",
         quotedName (product) + " is in development. Are you sure you want to verify? This may overwrite files you are working on.",
         " Stop | I understand ",
         [manager, id] (int index)
         {
        manager->resume();

        if (index == 1)
            manager->verifyProduct (id, true, true);
    });
}

void Controller::versionHistory (int id)
{
    const auto& product = productManager.getProduct (id);
    const auto family = juce::String (product.info.FAMILY).toLowerCase();
    const auto version = juce::String (product.info.VERSION);

    // The history opens over the top-level window when there is one, otherwise over the component
    // itself.
    auto* topLevel = mainComponent.getTopLevelComponent();
    VersionHistory::show (topLevel != nullptr ? *topLevel : mainComponent,
                          VersionHistory::fetch (accountUrl, family, version),
                          juce::Colours::white);
}

void Controller::cancelDownload (int id)
{
    const auto& product = productManager.getProduct (id);
    const auto action = product.action.load();

    // A product that is neither queued nor downloading, or whose download has already started, is
    // cancelled without asking. Only a queued or downloading product whose download has not yet
    // started gets the question.
    if ((action != product::Instance::queued && action != product::Instance::downloading) || productManager.isDownloadStarted (id))
    {
        productManager.cancelDownload (id, true);
        return;
    }

    // Nothing is sent while the user decides; a question replaced before its answer must not
    // leave the downloads paused.
    auto endPause = pauseDownloadsWhileAsking (productManager);

    auto* manager = &productManager;
    confirm (
        "Cancel",
        "Stop downloading " + quotedName (product) + "?",
        " Continue | Stop ",
        [manager, id] (int index)
        {
        manager->resume();

        // Index 1 is Stop; Continue leaves the download as it was.
        if (index == 1)
            manager->cancelDownload (id, true);
        },
        std::move (endPause));
}

void Controller::showError (const juce::String& text)
{
    ask ("Error", text, "OK", nullptr);
}

juce::String Controller::cutFamily (const juce::String& family)
{
    // Example: "synths:extra" gives "synths", and "synths" stays whole.
    return family.upToFirstOccurrenceOf (":", false, false);
}

juce::String Controller::normalisePath (const juce::String& path)
{
    auto result = path;

    // Example: "/data/lib//" loses both slashes and comes back as "/data/lib/". Both "" and "/"
    // end up as "/".
    while (result.endsWithChar ('/'))
        result = result.dropLastCharacters (1);

    return result + "/";
}

void Controller::moveContentFolder (juce::String family, juce::String path)
{
    productManager.moveLibraryFolder (cutFamily (family), juce::File (normalisePath (path)));
}

void Controller::setContentFolder (juce::String family, juce::String path)
{
    productManager.stopAll();

    const auto name = cutFamily (family);
    const auto folder = normalisePath (path);

    productManager.setLibraryFolder (name, folder, true);

    // Bit 4 of the access rights is logged as R and bit 2 as W. For example, 6 logs "RW", 4 logs
    // "R-" and 0 logs "--".
    const auto rights = getAccessRights (folder);
    Sorvan::Logging::logMessage ("Family: " + name + " @ " + folder + " : " + ((rights & 4) != 0 ? "R" : "-") + ((rights & 2) != 0 ? "W" : "-"),
                                 Sorvan::LogLevel::info);
}

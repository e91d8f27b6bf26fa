#pragma once

#include "Controller.h"
#include "pieces/ProgressFormatter.h"

#include "../../product/ProductManagerTestAccess.h"

#include <JsonFile.h>
#include <Metadata.h>
#include <ProductManager.h>
#include <ServerLogin.h>

#include <optional>
#include <vector>

namespace halvane::test
{
/** What the page headers stand on: a product manager with products put in directly, its
    metadata cache and progress texts, and a controller whose questions are recorded. */
class PageHeadersFixture
{
public:
    explicit PageHeadersFixture (const juce::String& serverUrl = "https://127.0.0.1:9")
    {
        library.createDirectory();
        login.emplace (folder, "halvane", serverUrl);
        settings.emplace (folder.getChildFile ("settings.json"));
        manager = std::make_unique<ProductManager> (*login, *settings);
        manager->system.freeSpace = [] (const juce::File&)
        { return (juce::int64) 1 << 50; };
        ProductManagerTestAccess::placeholders (*manager)["$mirava$"] = library.getFullPathName();
        // Downloads stay queued: nothing here may reach a server.
        manager->pause();

        metadata = std::make_unique<Metadata> (*manager, *login);
        formatter = std::make_unique<ProgressFormatter> (*manager);
        window.setSize (1400, 1000);
        controller = std::make_unique<Controller> (window, *manager, "https://127.0.0.1:9", [this] (Controller::Question question)
                                                   { questions.push_back (std::move (question)); });
    }

    ~PageHeadersFixture()
    {
        controller.reset();
        formatter.reset();
        metadata.reset();
        manager->stopAll();
        manager.reset();
        login.reset();
        folder.deleteRecursively();
    }

    product::Info& add (int id, const char* category, int state, bool inDevelopment = false, int action = product::Instance::idle)
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = "MIRAVA";
        info.CATEGORY = category;
        info.DISPLAY_NAME = "Product " + juce::String (id);
        info.VERSION = "1.3.0";
        info.IN_DEVELOPMENT = inDevelopment;
        ProductManagerTestAccess::addProduct (*manager, info);
        manager->getProduct (id).state = state;
        manager->getProduct (id).action = action;
        return ProductManagerTestAccess::products (*manager).at (id).info;
    }

    bool queued (int id) { return manager->getQueuePosition (id) >= 0; }

    juce::File imagesFolder() const { return folder.getChildFile ("cache/images"); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("headers", {});
    const juce::File library = folder.getChildFile ("Mirava library");
    std::optional<Sorvan::ServerLogin> login;
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
    std::unique_ptr<Metadata> metadata;
    std::unique_ptr<ProgressFormatter> formatter;
    juce::Component window;
    std::unique_ptr<Controller> controller;
    std::vector<Controller::Question> questions;
};

/** The entries of a menu, in order: text, enabled, ticked; "-" for a separator. */
struct MenuEntry
{
    juce::String text;
    bool enabled = true;
    bool ticked = false;
    int itemId = 0;

    bool operator== (const MenuEntry& other) const
    {
        return text == other.text && enabled == other.enabled && ticked == other.ticked;
    }
};

inline std::vector<MenuEntry> readMenu (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back (item.isSeparator ? MenuEntry { "-", true, false, 0 }
                                            : MenuEntry { item.text, item.isEnabled, item.isTicked, item.itemID });
    }

    return entries;
}

inline std::ostream& operator<< (std::ostream& stream, const MenuEntry& entry)
{
    return stream << entry.text << (entry.enabled ? "" : " (disabled)") << (entry.ticked ? " (ticked)" : "");
}
} // namespace halvane::test

#pragma once

#include "PageTestFixture.h"

#include "pieces/ProgressFormatter.h"

#include <iostream>
#include <vector>

namespace halvane::test
{
/** The page's fixture with the progress texts that the expansion header reads. Downloads stay
    queued (paused): nothing here may reach a server. */
class PageHeadersFixture : public PageTestFixture
{
public:
    PageHeadersFixture()
    {
        manager->pause();
        formatter = std::make_unique<ProgressFormatter> (*manager);
    }

    ~PageHeadersFixture() { formatter.reset(); }

    /** The catalogue record of a product added with add(). */
    product::Info& info (int id) { return ProductManagerTestAccess::products (*manager).at (id).info; }

    std::unique_ptr<ProgressFormatter> formatter;
};

/** One entry of a menu: its text ("-" for a separator), enabled, ticked, and its id. */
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

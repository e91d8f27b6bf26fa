#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <unordered_map>

class MainComponent;
class ProductManager;

namespace product
{
struct Instance;
}

/** The one place where a user's action on a product becomes work of the product manager: it
    reads the product's record, asks the questions the action needs and calls the manager. It
    also fetches and shows a product's version history. It keeps no state of its own. Message
    thread only.
*/
class Controller
{
public:
    /** One question: asked, or with a settings key confirmed (answered with the last button
        without asking while that setting is off). */
    struct Question
    {
        juce::String title;
        juce::String text;
        juce::String buttons;
        std::function<void (int)> callback;
        /** Null for a question that is always asked. */
        const char* settingsKey = nullptr;
        std::unordered_map<juce::String, juce::String> placeholders;
        /** Undoes what the asker changed while the question is open; runs once when the
            question goes, however it goes (before the callback when it is answered). May be
            empty. */
        std::function<void()> onGone;
    };

    using Ask = std::function<void (Question)>;

    /** Questions go through the main component's dialog helper; the version history is asked
        of the account server at accountUrl. */
    Controller (MainComponent& mainComponent, ProductManager& manager, juce::String accountUrl);

    /** Questions go to ask instead; dialogs of their own open over component's top level. */
    Controller (juce::Component& component, ProductManager& manager, juce::String accountUrl, Ask ask);

    /** The product actions that the pages' menus offer, by the ids of their menu items. */
    enum MenuItem
    {
        uninstallItem = 1,
        verifyItem = 2,
        downloadItem = 4,
        versionHistoryItem = 5
    };

    /** The action of a chosen menu item on the product; 0 (a dismissed menu) and unknown items
        do nothing. */
    void performMenuItem (int id, int itemId);

    void download (int id);
    void deleteProduct (int id);
    void deepVerify (int id);
    void versionHistory (int id);
    void cancelDownload (int id);
    void showError (const juce::String& text);
    void moveContentFolder (juce::String family, juce::String path);
    void setContentFolder (juce::String family, juce::String path);

    /** Whether download, deleteProduct and deepVerify first ask their always-asked warning about
        a product in development. Actions that ask nothing (the pages' bulk actions) must leave
        such a product alone. */
    static bool warnsBeforeDownload (const product::Instance& product);
    static bool warnsBeforeDelete (const product::Instance& product);
    static bool warnsBeforeVerify (const product::Instance& product);

    /** Pauses the downloads while a question about them is open, and returns what lifts that
        pause again once the question goes; downloads paused before stay paused. */
    static std::function<void()> pauseDownloadsWhileAsking (ProductManager& manager);

    /** The family name before its first ":" (the whole text without one). */
    static juce::String cutFamily (const juce::String& family);

    /** The path with its trailing "/" removed and one "/" appended. A backslash stays: on Linux
        it is part of a file name, not a separator. */
    static juce::String normalisePath (const juce::String& path);

private:
    void ask (const juce::String& title, const juce::String& text, const juce::String& buttons, std::function<void (int)> callback, std::unordered_map<juce::String, juce::String> placeholders = {});
    void confirm (const juce::String& title, const juce::String& text, const juce::String& buttons, std::function<void (int)> callback, std::function<void()> onGone = nullptr);

    juce::Component& mainComponent;
    ProductManager& productManager;
    const juce::String accountUrl;
    const Ask askFunction;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};

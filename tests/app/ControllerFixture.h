/*
 * Builds a Controller over a real ProductManager in a fresh temporary folder, with its own login,
 * settings file and library directory. Questions the controller would show go through its callback
 * into the questions vector, where takeQuestion picks them up. add and set write product state
 * straight into the manager, while queued and logged read results back. The destructor tears down
 * the controller, then stops and drops the manager, then the login, and deletes the folder last.
 */
#pragma once

#include "Controller.h"

#include "../product/ProductManagerTestAccess.h"

#include <Logging.h>
#include <ProductManager.h>
#include <ServerLogin.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace halvane::test
{
/** A controller over a real product manager whose questions are recorded instead of shown. */
class ControllerFixture
{
public:
    explicit ControllerFixture (const juce::String& accountUrl = "https://127.0.0.1:9")
    {
        library.createDirectory();
        login.emplace (folder, "halvane", "https://127.0.0.1:9");
        settings.emplace (folder.getChildFile ("settings.json"));
        manager = std::make_unique<ProductManager> (*login, *settings);
        // Reports 2^50 bytes free for any folder, so disk space does not hold up the tests.
        manager->system.freeSpace = [] (const juce::File&)
        { return (juce::int64) 1 << 50; };
        // Maps the $mirava$ placeholder to the library folder created above.
        ProductManagerTestAccess::placeholders (*manager)["$mirava$"] = library.getFullPathName();

        window.setSize (1400, 1000);
        // The callback captures this, which is why the destructor resets the controller before
        // anything else.
        controller = std::make_unique<Controller> (window, *manager, accountUrl, [this] (Controller::Question question)
                                                   { questions.push_back (std::move (question)); });
    }

    ~ControllerFixture()
    {
        // The controller goes first because it holds the manager and the window. The manager's
        // work is stopped before it is destroyed, and the folder is deleted last.
        controller.reset();
        manager->stopAll();
        manager.reset();
        login.reset();
        folder.deleteRecursively();
    }

    // Every product gets family MIRAVA and the display name "Product <id>", and the tests'
    // expected texts rely on both. The id is returned so callers can keep it.
    int add (int id, const char* category, bool inDevelopment, int state, int action = product::Instance::idle)
    {
        product::Info info;
        info.PRODUCT_ID = id;
        info.FAMILY = "MIRAVA";
        info.CATEGORY = category;
        info.DISPLAY_NAME = "Product " + juce::String (id);
        info.IN_DEVELOPMENT = inDevelopment;
        ProductManagerTestAccess::addProduct (*manager, info);
        set (id, state, action);
        return id;
    }

    void set (int id, int state, int action = product::Instance::idle)
    {
        manager->getProduct (id).state = state;
        manager->getProduct (id).action = action;
    }

    // A negative queue position means the product is not in the download queue.
    bool queued (int id) { return manager->getQueuePosition (id) >= 0; }

    /** The one question asked since the last call; fails when there was none or more. */
    std::optional<Controller::Question> takeQuestion()
    {
        // Records a test failure but returns nullopt instead of aborting, so callers ASSERT on
        // has_value.
        EXPECT_EQ (questions.size(), 1u);

        if (questions.size() != 1)
            return std::nullopt;

        auto question = std::move (questions.front());
        questions.clear();
        return question;
    }

    static bool logged (const juce::String& text)
    {
        for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
            if (entry.text == text)
                return true;

        return false;
    }

    // Declared before library, which is built from it. getNonexistentChildFile gives each fixture
    // a folder of its own.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("controller", {});
    const juce::File library = folder.getChildFile ("Mirava library");
    std::optional<Sorvan::ServerLogin> login;
    std::optional<Sorvan::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
    juce::Component window;
    std::unique_ptr<Controller> controller;
    std::vector<Controller::Question> questions;
};
} // namespace halvane::test

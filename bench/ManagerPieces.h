#pragma once

#include "Controller.h"
#include "pieces/ProgressFormatter.h"

#include <JsonFile.h>
#include <Metadata.h>
#include <ProductManager.h>
#include <ServerLogin.h>

#include <juce_gui_basics/juce_gui_basics.h>

/** A product manager with what the window's pieces need beside it (the framework, the account
    login, the settings, the progress texts, the controller and the details cache), kept in the
    bench's own folder, which is made first and removed last. There is no server. */
struct ManagerPieces
{
    explicit ManagerPieces (const juce::File& folderToUse)
        : home (folderToUse)
    {
    }

    struct Folder
    {
        explicit Folder (const juce::File& folderToMake)
            : path (folderToMake)
        {
            path.createDirectory();
        }

        ~Folder() { path.deleteRecursively(); }

        const juce::File path;
    };

    const juce::File home;
    Folder folder { home };
    juce::ScopedJuceInitialiser_GUI framework;
    Sorvan::ServerLogin login { home, "halvane", "https://127.0.0.1:9" };
    Sorvan::JsonFile settings { home.getChildFile ("settings.json") };
    ProductManager manager { login, settings };
    ProgressFormatter formatter { manager };
    juce::Component window;
    Controller controller { window, manager, "https://127.0.0.1:9", [] (Controller::Question) {} };
    Metadata metadata { manager, login };
};

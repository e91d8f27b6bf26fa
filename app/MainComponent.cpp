/*
 * Builds the main window's content: the sidebar, one page per product family plus a queue page,
 * the settings frame, a loading screen, the login form and the avatar. The constructor pushes the
 * settings into the product manager before any catalogue arrives, checks write access and updates,
 * and starts crash reporting. productsChanged rebuilds every page whenever the manager's products
 * change. selectPage makes a single page visible, with -1 for the queue and -2 for settings. The
 * destructor unhooks the listeners and stops the manager before the members go.
 */
#include "MainComponent.h"

#include "AppConstants.h"
#include "MainSettings.h"
#include "SettingsKeys.h"
#include "look/Palette.h"

#include <GetLogWindow.h>
#include <Icons.h>
#include <Logging.h>

namespace
{
constexpr int mainSize = 1113;
constexpr int sidebarWidth = 168;
constexpr int avatarMargin = 7;
} // namespace

MainComponent::MainComponent (Sorvan::JsonFile& settingsFile)
    : MainComponent (settingsFile, Setup())
{
}

MainComponent::MainComponent (Sorvan::JsonFile& settingsFile, Setup runSetup)
    : setup (std::move (runSetup))
    , settings (settingsFile)
    , serverLogin (appDataFolder(), Sorvan::AppInfo::applicationWord, setup.serverUrl)
    , controller (*this, productManager, setup.accountUrl)
    , sidebar (settings, productManager, progressFormatter, [this] (int index)
               { return selectPage (index); })
    , settingsFrame (settings, controller, productManager)
{
    // Runs before the update check below, which is skipped when startupStopped is set.
    parseCommandLine();

    setOpaque (true);
    addAndMakeVisible (background);
    focusHighlighter.setAlpha (0.0f);

    addActionListener (this);
    productManager.addActionListener (this);

    // Product management reads these before the first catalogue arrives.
    MainSettings::writeMissingDefaults (settings);
    applySettingsToProductManager();

    if (auto* logging = Sorvan::Logging::getInstance())
    {
        logging->creator = getMainWindowTitle();
        logging->setLogFolder (appDataFolder().getChildFile ("log"));
    }

    Sorvan::setLogWindowName (juce::String (Sorvan::AppInfo::applicationName) + " logging window");
    setName (getMainWindowTitle());
    setSize (mainSize, mainSize);
    addAndMakeVisible (sidebar);
    addChildComponent (settingsFrame);

    loginForm.headerColour = juce::Colour (0xffb5b7c4);
    loginForm.setName ("Sign in to Sorvan");
    loginForm.submitButton.icon = Sorvan::loginSignUpIcon;
    loginForm.submitButton.setButtonText ("Sign in");
    loginForm.busyText = "Logging you in.\n\nPlease wait.";
    loginForm.onSubmit = [this]
    { submitLoginForm(); };

    addAndMakeVisible (avatar);
    avatar.setSize (49, 49);
    avatar.onClick = [this]
    { showAvatarMenu(); };

    // Because of the short-circuit, checkWriteAccess is not called at all once startup is stopped,
    // and updates are checked only when it succeeds.
    if (! startupStopped && checkWriteAccess())
        checkForUpdates();

    // With no data folder the crash folder stays juce::File() rather than becoming a relative
    // "crashes" path.
    crashReporter.setup (Sorvan::AppInfo::applicationWord,
                         Sorvan::AppInfo::applicationName,
                         Sorvan::AppInfo::version,
                         appDataFolder() == juce::File() ? juce::File() : appDataFolder().getChildFile ("crashes"),
                         999999,
                         setup.serverUrl + "/crash/");

    // The callback may come after this component is gone, so it holds a SafePointer and then
    // writes nothing. The upload time is stored only when every report went up.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    crashReporter.start (2000,
                         juce::Time (MainSettings::getInt64 (settings, SettingsKeys::lastCrashUpload, 0)),
                         [safeThis] (bool allUploaded, juce::Time newest)
                         {
        if (safeThis != nullptr && allUploaded)
            MainSettings::write (safeThis->settings, SettingsKeys::lastCrashUpload, newest.toMilliseconds());
    });

    productManager.addListener (this);
    addChildComponent (loadingScreen);
    productsChanged();
    avatar.toFront (false);
}

MainComponent::~MainComponent()
{
    // The listener is removed first, so the manager no longer notifies this component while
    // stopAll runs.
    productManager.removeListener (this);
    productManager.stopAll();

    Sorvan::Logging::deleteInstance();

    productManager.removeActionListener (this);
    removeActionListener (this);

    // The shared modals are members: take them off the component before it goes, and let the
    // dialog forget the extras it does not own (the agreement's viewer and box go before it).
    mainDialog.clearComponents();
    mainDialog.onLayout = nullptr;
    mainDialog.dismiss();
    loginForm.dismiss();
    removeProgressBar();
}

// The return value is set only when an application object exists; the quit request is made either
// way.
void MainComponent::quitApplication (int exitCode)
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->setApplicationReturnValue (exitCode);

    juce::JUCEApplicationBase::quit();
}

void MainComponent::applySettingsToProductManager()
{
    productManager.setVst2Folder (MainSettings::getString (settings, SettingsKeys::vst2Path, MainSettings::getDefaultVst2Path()), false);
    productManager.setUserFolder (MainSettings::getString (settings, SettingsKeys::userPath, MainSettings::getDefaultUserPath()), false);
    productManager.setNotifications (MainSettings::getBool (settings, SettingsKeys::notifications, true));
    productManager.setAutoUpdate (MainSettings::getBool (settings, SettingsKeys::autoUpdate, true));
}

bool MainComponent::getQueueSize()
{
    // True when at least one item is queued; the application's quit request uses this to decide
    // whether to ask the user first.
    return productManager.getQueueSize() > 0;
}

void MainComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    // The sidebar width is capped at the component's width. Example: at a width of 1113, s is 168,
    // the sidebar fill spans x -1 to 169 and the content fill starts at 168.
    const auto s = juce::jmin (sidebarWidth, bounds.getWidth());

    g.setColour (Palette::sidebar);
    g.fillRect (bounds.getX() - 1, bounds.getY() - 1, s + 2, bounds.getHeight() + 2);
    g.setColour (Palette::content);
    g.fillRect (bounds.getX() + s, bounds.getY(), bounds.getWidth() - s, bounds.getHeight());
}

void MainComponent::resized()
{
    auto bounds = getLocalBounds();
    focusHighlighter.setBounds (bounds);

    const auto s = juce::jmin (bounds.getWidth(), sidebarWidth);
    sidebar.setBounds (bounds.getX(), bounds.getY(), s, bounds.getHeight());

    // At 1113 by 1113 the page area is x 168, y 28, width 931 and height 1071. jmax keeps a very
    // small window from giving negative sizes. The avatar's x is then 1099 minus the bar
    // thickness, 7 and 49.
    const juce::Rectangle<int> pageArea (bounds.getX() + s,
                                         bounds.getY() + 28,
                                         juce::jmax (0, bounds.getWidth() - s - 14),
                                         juce::jmax (0, bounds.getHeight() - 42));

    // The avatar keeps its margin of 7 to the right from the pages' scroll bar, not from the
    // window's edge: over the bar's top it would hide the bar and take its clicks.
    avatar.setTopLeftPosition (pageArea.getRight() - GUI_ContentArea::scrollBarThickness - avatarMargin - avatar.getWidth(), 21);

    for (auto* page : contentAreas)
        page->setBounds (pageArea);

    if (queueArea != nullptr)
        queueArea->setBounds (pageArea);

    settingsFrame.setBounds (pageArea);
    loadingScreen.setBounds (pageArea);
}

void MainComponent::productsChanged()
{
    // OwnedArray::clear deletes the old family pages; the queue page is replaced by the assignment
    // below.
    contentAreas.clear();

    queueArea = GUI_ContentArea::makeQueuePage (productManager, progressFormatter, controller, metadata);
    addChildComponent (*queueArea);

    for (const auto& family : productManager.getFamilies())
    {
        auto* page = contentAreas.add (std::make_unique<GUI_ContentArea> (productManager, progressFormatter, controller, metadata, family));
        page->listWhenShown();
        addChildComponent (page);
    }

    resized();
    // Pages added above now sit over the avatar, so it is brought to the front again.
    avatar.toFront (false);

    checkPaths();
    metadata.requestAllProducts();

    loadingScreen.noProducts = productManager.hasNoFamilies();
    loadingScreen.spinner.setVisible (! productManager.getFamilies().empty());
    loadingScreen.repaint();
}

int MainComponent::selectPage (int index)
{
    // Leaving settings for any other page is refused while any family's folder is not writable.
    // The error is reported, nothing changes visibility, and -2 tells the caller that settings
    // stays shown.
    if (index != -2 && settingsFrame.isVisible())
    {
        for (const auto& family : productManager.getFamilies())
        {
            if (! productManager.isFamilyFolderWritable (family))
            {
                errorReported ("Please set a valid library folder for " + family);
                return -2;
            }
        }
    }

    for (int i = 0; i < contentAreas.size(); ++i)
        contentAreas[i]->setVisible (i == index);

    settingsFrame.setVisible (index == -2);

    if (queueArea != nullptr)
        queueArea->setVisible (index == -1);

    // OwnedArray's operator[] gives nullptr past the end, so the loading screen shows when a
    // family page is asked for before it exists; for example, index 0 with no families.
    loadingScreen.setVisible (index >= 0 && contentAreas[index] == nullptr);

    // The avatar is drawn over every page: shown anew with it.
    avatar.shownAgain();
    return index;
}

void MainComponent::quitForSignal (int signalNumber)
{
    Sorvan::Logging::logMessage ("Ending on signal " + juce::String (signalNumber), Sorvan::LogLevel::warning);

    productManager.cancelAllDownloads (false);
    // The exit code follows the 128-plus-signal convention (143 for signal 15), but only when
    // installAll is set; otherwise the run quits with 0.
    setup.quit (installAll ? 128 + signalNumber : 0);
}

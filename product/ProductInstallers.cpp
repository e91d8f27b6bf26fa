// Installers and the question to running plug-ins: the installer job's queueing and its end, the
// installer run itself, the running-plug-in query, and the timed progress and folder measures
// that other jobs use.

#include "ProductManager.h"

#include "InstallerScript.h"
#include "Logging.h"
#include "Plugin.h"
#include "Utilities.h"
#include "jobs/StartInstallerJob.h"
#include "platform/AccessRights.h"
#include "platform/ElevationLauncher.h"
#include "platform/ExecutableFiles.h"
#include "platform/Folders.h"

#include <chrono>

namespace
{
const char* const answerSignal = "com.sorvan.halvane.is_running_yes";
constexpr int answerWaitMs = 150;

juce::String questionSignal (const juce::String& family)
{
    return "com.sorvan." + family.toLowerCase() + ".ask_is_running";
}

bool isWritable (const juce::File& path)
{
    return (Sorvan::platform::getAccessRights (path.getFullPathName()) & 2) != 0;
}

// Whether our user may put something at the path: replace it when it exists, else create it
// below its nearest existing folder.
bool canPlace (const juce::File& path)
{
    if (path.exists() && ! isWritable (path))
        return false;

    auto folder = path.getParentDirectory();

    while (! folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();

    return isWritable (folder);
}

// An installer writes the product's plug-in binaries; when every place they go is the user's
// own, the helper needs no administrator rights and shows no prompt.
bool installerNeedsElevation (const product::Instance& product, const juce::String& vst2Folder)
{
    if (Sorvan::platform::isRunningAsRoot())
        return false;

    const auto& info = product.info;
    const product::Plugin plugin (juce::String::fromUTF8 (info.FAMILY.c_str()), info.DISPLAY_NAME, vst2Folder, { info.HAS_VST2, info.HAS_VST3, info.HAS_AU, info.HAS_AAX, info.HAS_CLAP });

    auto targets = plugin.getInstalledFiles();

    if (juce::File::isAbsolutePath (vst2Folder))
        targets.add (juce::File (vst2Folder));

    for (auto& target : targets)
        if (! canPlace (target))
            return true;

    return false;
}

// Only a file that the download put into the private temporary folder is ever run.
bool isInTemporaryFolder (const juce::File& file)
{
    const auto temporary = Sorvan::platform::getTemporaryFolder();

    return temporary != juce::File() && file.isAChildOf (temporary) && ! file.getFullPathName().contains ("/../")
           && ! file.isSymbolicLink();
}
} // namespace

//==============================================================================
void ProductManager::queueInstallerJob (const juce::String& installerFile, int productId)
{
    installerPool.addJob (std::make_unique<StartInstallerJob> (*this, productId, installerFile).release(), true);
}

void ProductManager::installerJobEnded (int productId, bool verifyAfterwards)
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const juce::ScopedLock sl (queueLock);
        const auto pending = pendingInstallers.find (productId);

        if (pending != pendingInstallers.end() && --pending->second <= 0)
            pendingInstallers.erase (pending);
    }

    if (verifyAfterwards)
        verify (productId);
}

void ProductManager::installerFailed (int productId)
{
    const juce::ScopedLock sl (queueLock);
    failedInstallers.insert (productId);
}

std::set<int> ProductManager::getFailedInstallers()
{
    const juce::ScopedLock sl (queueLock);
    return failedInstallers;
}

bool ProductManager::runInstaller (const juce::File& installer, int productId)
{
    const auto path = installer.getFullPathName();

    if (! isInTemporaryFolder (installer))
    {
        Sorvan::Logging::logMessage ("Installer refused, not in the temporary folder: " + path, Sorvan::LogLevel::error);
        return false;
    }

    juce::MemoryBlock bytes;

    if (! installer.existsAsFile() || ! installer.loadFileAsData (bytes))
    {
        Sorvan::Logging::logMessage ("Installer is missing: " + path, Sorvan::LogLevel::error);
        return false;
    }

    // The installer runs as a fresh owner-only copy in a folder of its own, so what runs is
    // exactly what was downloaded, whatever became of the downloaded file meanwhile.
    const auto runFolder = Sorvan::platform::makePrivateFolder (Sorvan::platform::getTemporaryFolder(), "installer-");
    const auto program = runFolder.getChildFile (installer.getFileName());
    juce::String errorText;

    if (runFolder == juce::File() || ! Sorvan::platform::writeNewExecutable (program, bytes, errorText))
    {
        Sorvan::Logging::logMessage ("Write failed: " + program.getFullPathName() + " " + errorText, Sorvan::LogLevel::error);
        runFolder.deleteRecursively();
        return false;
    }

    bytes.reset();

    const auto folder = getVst2Folder();
    const auto ok = runInstallerScript (system.elevatedSession(), program, silentInstaller, juce::StringArray { "/DIR=" + folder }, installerNeedsElevation (getProduct (productId), folder));
    runFolder.deleteRecursively();
    return ok;
}

//==============================================================================
bool ProductManager::isPluginRunning (const juce::String& family)
{
    // The answer is delivered on the message thread: waiting there would never see it.
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    auto answers = pluginAnswers;

    std::call_once (pluginAnswerListenerAdded, [this, answers]
                    { globalNotifications.addListener (answerSignal, [answers]
                                                       {
                                                             {
                                                                 const std::lock_guard<std::mutex> lock (answers->mutex);
                                                                 ++answers->count;
                                                             }

                                                             answers->answered.notify_all(); }); });

    std::unique_lock<std::mutex> lock (answers->mutex);
    const auto question = questionSignal (family);

    // While an earlier question of this family is still being pulsed no new one goes out, and
    // a plug-in answers that pulse only once: an answer since it was sent counts for this query.
    if (globalNotifications.sendNotification (question))
        answers->askedAt[question] = answers->count;

    const auto since = answers->askedAt[question];

    return answers->answered.wait_for (lock, std::chrono::milliseconds (answerWaitMs), [&answers, since]
                                       { return answers->count != since; });
}

void ProductManager::isPluginRunning (const juce::String& family, std::function<void (bool)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    ++runningQueryThreads;

    const auto launched = juce::Thread::launch ([this, family, callback, weak = juce::WeakReference<ProductManager> (this)]
                                                {
                                                    const auto running = ! stopQueries && isPluginRunning (family);

                                                    juce::MessageManager::callAsync ([weak, callback, running]
                                                                                     {
                                                                                         if (weak.get() != nullptr && callback != nullptr)
                                                                                             callback (running);
                                                                                     });
                                                    --runningQueryThreads; });

    if (! launched)
        --runningQueryThreads;
}

void ProductManager::isAnyPluginRunning (std::function<void (const juce::String& family, bool running)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    ++runningQueryThreads;

    // The registry changes on the message thread: the thread asks about a copy.
    const auto launched = juce::Thread::launch ([this, names = families, callback, weak = juce::WeakReference<ProductManager> (this)]
                                                {
                                                    juce::String found;

                                                    for (auto& family : names)
                                                    {
                                                        if (stopQueries)
                                                            break;

                                                        if (isPluginRunning (family))
                                                        {
                                                            found = family;
                                                            break;
                                                        }
                                                    }

                                                    juce::MessageManager::callAsync ([weak, callback, found]
                                                                                     {
                                                                                         if (weak.get() != nullptr && callback != nullptr)
                                                                                             callback (found, found.isNotEmpty());
                                                                                     });
                                                    --runningQueryThreads; });

    if (! launched)
        --runningQueryThreads;
}

void ProductManager::waitForQueryThreads()
{
    stopQueries = true;

    // Each thread asks at most one more question, which waits a bounded time.
    while (runningQueryThreads.load() > 0)
        juce::Thread::sleep (5);
}

//==============================================================================
void runFakeProgress (ProductManager& manager, const product::Instance& product, int durationMs, product::Instance::ProdAction action)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto productId = product.info.PRODUCT_ID;

    manager.updateProduct (productId, [action] (product::Instance& p)
                           { p.action = action; });
    product.verifyProgress = 0.0;

    for (double p = 0.0; p < 1.0;)
    {
        p = juce::jmin (p + 0.05, 1.0);

        const auto now = juce::Time::currentTimeMillis();

        if (p >= 0.999 || (p - product.verifyProgress.load() >= 0.001 && now - product.lastProgressMs.load() >= 50))
        {
            product.lastProgressMs = now;
            product.verifyProgress = p;
            manager.sendProgressUpdate (productId);
        }

        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

        if (durationMs > 0 && elapsed / durationMs < p)
            juce::Thread::sleep ((int) (p * durationMs - elapsed));
    }

    // Only the action set here is taken back: one set since by other work (a download queued
    // meanwhile) is that work's to end.
    manager.updateProduct (productId, [action] (product::Instance& p)
                           {
                               auto own = (int) action;
                               p.action.compare_exchange_strong (own, product::Instance::idle); });
}

namespace
{
juce::Array<juce::File> findAllBelow (const juce::File& folder, int whatToFind)
{
    if (! folder.isDirectory())
        return {};

    return folder.findChildFiles (whatToFind, true, "*", juce::File::FollowSymlinks::no);
}
} // namespace

juce::int64 getFolderSize (const juce::File& folder)
{
    juce::int64 total = 0;

    for (auto& file : findAllBelow (folder, juce::File::findFilesAndDirectories))
        total = product::addSizes (total, file.isDirectory() ? 0 : file.getSize());

    return total;
}

juce::int64 countFilesInFolder (const juce::File& folder)
{
    return findAllBelow (folder, juce::File::findFiles).size();
}

// The unattended install ("--install_all"): once a catalogue was applied and every check it
// started has run, queue everything that is not up to date, wait until all work has ended, quit.

#include "MainComponent.h"

#include <Logging.h>

namespace
{
void logInfo (const juce::String& text)
{
    Sorvan::Logging::logMessage (text, Sorvan::LogLevel::info);
}
} // namespace

void MainComponent::catalogueApplied()
{
    catalogueAppliedSinceLoad = true;

    if (installAll && ! batchInstallStarted && ! unattendedRunEnded)
        waitForChecksThenStartBatch();
}

void MainComponent::waitForChecksThenStartBatch()
{
    // Until the checks have run, products read "unknown", and a product whose files went
    // missing since the last run still reads "installed".
    const auto preparation = ++batchPreparation;
    juce::Component::SafePointer<MainComponent> safeThis (this);

    auto isCurrent = [safeThis, preparation]
    {
        return safeThis != nullptr && safeThis->batchPreparation == preparation && ! safeThis->batchInstallStarted
               && ! safeThis->unattendedRunEnded;
    };

    batchTimer.setCallback ([this, safeThis, isCurrent]
                            {
        if (productManager.getPendingChecks() != 0)
            return;

        batchTimer.stopTimer();

        // Posted: what the last released check posted (its verification) is queued first. The
        // marker job then runs behind every verification queued so far.
        juce::MessageManager::callAsync ([safeThis, isCurrent]
        {
            if (! isCurrent())
                return;

            if (safeThis->productManager.getPendingChecks() != 0)
            {
                safeThis->batchTimer.startTimer (100);
                return;
            }

            safeThis->productManager.queueAfterGeneralJobs ([isCurrent, safeThis]
            {
                if (isCurrent())
                    safeThis->startBatchInstall();
            });
        }); });

    batchTimer.startTimer (100);
}

void MainComponent::startBatchInstall()
{
    batchInstallStarted = true;
    batchTimer.stopTimer();

    int count = 0;
    const ProductManager::QueueingTogether together (productManager);

    for (const auto id : std::vector<int> (productManager.getProductIds()))
    {
        const auto& product = productManager.getProduct (id);
        const auto& name = product.info.DISPLAY_NAME;
        const auto state = product.state.load();

        if (product.info.CATEGORY == "main")
        {
            logInfo ("Unattended install: skipping " + name + " (installer)");
            continue;
        }

        if (state == product::Instance::unknown)
        {
            Sorvan::Logging::logMessage ("Unattended install: the state of " + name + " is unknown", Sorvan::LogLevel::error);
            batchProducts.insert (id);
            continue;
        }

        if (state != product::Instance::notInstalled && state != product::Instance::outdated)
            continue;

        // As the automatic updates do: the warning before overwriting work in progress has
        // nobody to answer it here.
        if (state == product::Instance::outdated && product.info.IN_DEVELOPMENT)
        {
            logInfo ("Unattended install: skipping " + name + " (in development)");
            continue;
        }

        batchProducts.insert (id);
        productManager.queueDownload (id, true);

        if (productManager.getQueuePosition (id) >= 0)
            ++count;
    }

    logInfo ("Unattended install: queued " + juce::String (count) + " product(s)");

    if (batchProducts.empty())
    {
        logInfo ("Unattended install: everything is already up to date");
        setup.quit (0);
        return;
    }

    batchIdleTicks = 0;
    batchTimer.setCallback ([this]
                            { checkBatchFinished(); });
    batchTimer.startTimer (1000);
}

void MainComponent::checkBatchFinished()
{
    auto busy = productManager.getQueueSize() > 0 || ! productManager.arePoolsIdle();

    for (const auto id : productManager.getProductIds())
        busy = busy || ! productManager.getProduct (id).isIdle();

    // A download hands its installer and its verification on as it ends: the work is over
    // only when nothing ran on two ticks in a row.
    batchIdleTicks = busy ? 0 : batchIdleTicks + 1;

    if (batchIdleTicks < 2)
        return;

    batchTimer.stopTimer();
    logInfo ("Unattended install: finished");

    // An installer that reported failure fails the run whatever its product's files say now: it
    // may have put them in place before it failed.
    const auto failedInstallers = productManager.getFailedInstallers();
    auto judged = batchProducts;
    judged.insert (failedInstallers.begin(), failedInstallers.end());

    juce::StringArray failed;

    for (const auto id : judged)
    {
        const auto known = productManager.hasProduct (id);
        const auto installerFailed = failedInstallers.count (id) != 0;

        if (known && ! installerFailed && productManager.getProduct (id).state.load() == product::Instance::installed)
            continue;

        const auto name = known ? productManager.getProduct (id).info.DISPLAY_NAME : juce::String (id);
        failed.add (installerFailed ? name + " (installer failed)" : name);
    }

    if (failed.isEmpty())
        setup.quit (0);
    else
        endUnattendedRun ("Unattended install: " + juce::String (failed.size()) + " product(s) not installed: " + failed.joinIntoString (", "));
}

void MainComponent::endUnattendedRun (const juce::String& error)
{
    unattendedRunEnded = true;
    batchTimer.stopTimer();
    Sorvan::Logging::logMessage (error, Sorvan::LogLevel::error);
    setup.quit (exitInstallFailed);
}

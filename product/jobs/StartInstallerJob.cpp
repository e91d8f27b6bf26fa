/*
 * Runs one product's installer on the installer pool. The run first checks the product is still in
 * the catalogue and that no plug-in of its family is loaded. It wraps runInstaller in
 * "install:start" and "install:finished" messages, then either writes the family settings and runs
 * the content passes, or marks the install failed, verifies and reports. The destructor always
 * posts installerJobEnded, and verifyWhenDone in that call is true only after a run that was not
 * asked to exit.
 */
#include "StartInstallerJob.h"

#include "SettingsReaders.h"

ProductManager::StartInstallerJob::StartInstallerJob (ProductManager& managerToUse, int productIdToInstall, const juce::String& installer)
    : GuardedJob ("StartInstallerJob")
    , manager (managerToUse)
    , productId (productIdToInstall)
    , installerFile (juce::File::isAbsolutePath (installer) ? juce::File (installer) : juce::File())
{
}

ProductManager::StartInstallerJob::~StartInstallerJob()
{
    // Once the application has asked to quit, nothing posted would run any more.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    // Everything is captured by value, because the job is destroyed before the call runs. The weak
    // reference drops the call if the manager went first. A job removed unrun still posts, with
    // verifyWhenDone false.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (&manager), id = productId, verify = verifyWhenDone]
                                     {
                                         if (auto* owner = weak.get())
                                             owner->installerJobEnded (id, verify); });
}

juce::String ProductManager::StartInstallerJob::getInstallText (const product::Info& info)
{
    return info.DISPLAY_NAME.trimCharactersAtEnd ("012345679") + " " + juce::String::fromUTF8 (info.VERSION.c_str());
}

juce::ThreadPoolJob::JobStatus ProductManager::StartInstallerJob::run()
{
    // The product may have left the catalogue between queuing and running. Then nothing is
    // installed and verifyWhenDone stays false.
    if (! manager.hasProduct (productId))
        return jobHasFinished;

    const auto& product = manager.getProduct (productId);
    const auto text = getInstallText (product.info);

    if (manager.isPluginRunning (juce::String::fromUTF8 (product.info.FAMILY.c_str())))
    {
        manager.sendError (text + " is currently running. Please exit your DAW before installing.");
        manager.verifyProduct (productId, true, false);
        return jobHasFinished;
    }

    manager.sendActionMessage ("install:start:" + text);
    const auto ok = manager.runInstaller (installerFile, productId);
    manager.sendActionMessage ("install:finished");

    if (ok)
    {
        writeFamilySettings (product);
        manager.moveUserContent (productId);
        manager.mergeContent (productId);
        manager.convertEffectPresets (productId);
        manager.convertTranceGatePresets (productId);
    }
    else
    {
        // Before the checks: an installer may have put the product's files in place and failed
        // after, and they would then read the product as installed.
        manager.installerFailed (productId);
        manager.verifyProduct (productId, true, false);
        manager.sendError (text + " failed to install.");
    }

    // Read by the destructor, so a run stopped by the pool ends without asking for verification.
    verifyWhenDone = ! shouldExit();
    return jobHasFinished;
}

void ProductManager::StartInstallerJob::writeFamilySettings (const product::Instance& product)
{
    const auto folder = manager.getVst2Folder().toStdString();
    const auto version = product.info.VERSION;

    changeFamilySettings (juce::String::fromUTF8 (product.info.FAMILY.c_str()), [&folder, &version] (Sorvan::JsonFile& settings)
                          {
                              setSettingString (settings, "/vst2path", folder);
                              setSettingString (settings, "/version", version); });
}

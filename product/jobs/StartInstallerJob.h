#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Runs a product's downloaded installer once no plug-in of its family is loaded in a host,
    records the plug-in folder and the version in the family's settings, runs the legacy content
    passes and has the product verified. Queued on the installer pool, which runs one at a time.

    Whether it ran or was removed from the pool unrun, the job releases its product's pending
    installer on the message thread as it goes. */
class ProductManager::StartInstallerJob : public GuardedJob
{
public:
    StartInstallerJob (ProductManager& manager, int productId, const juce::String& installerFile);
    ~StartInstallerJob() override;

    JobStatus run() override;

    /** Writes "/vst2path" (the manager's VST2 folder) and "/version" into the family's settings;
        a failure is not reported. */
    void writeFamilySettings (const product::Instance& product);

    /** The name shown for the product while it installs: the display name without trailing
        digits other than 8, a blank and the version. */
    static juce::String getInstallText (const product::Info& info);

private:
    ProductManager& manager;
    const int productId;
    const juce::File installerFile;

    /** Set by runJob on the pool thread before the job goes; read in the destructor. */
    bool verifyWhenDone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StartInstallerJob)
};

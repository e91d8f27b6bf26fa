#pragma once

#include "GuardedJob.h"
#include "ProductManager.h"

/** Decides a product's install state from what is on disk, and with queueFollowUps queues the
    downloads the result calls for. Queued on the general pool by verifyProduct, or built on the
    stack and run inline by the download and first-run jobs. */
class ProductManager::VerifyJob : public GuardedJob
{
public:
    /** showVerifying: a deep check of every file's content, shown as verifying. queueEntry: the
        serial of the job's verification entry, which leaves the download queue when the job
        goes; 0 when it has none. */
    VerifyJob (ProductManager& manager, int productId, bool showVerifying, bool queueFollowUps, juce::uint64 queueEntry);
    ~VerifyJob() override;

    JobStatus run() override;

    int getProductId() const noexcept { return productId; }
    juce::uint64 getQueueEntry() const noexcept { return queueEntry; }

private:
    /** True when this job, or the pool job that runs it inline, has been asked to exit. Only on
        the thread that runs the job. */
    bool isStopping() const;

    void queueFollowUps (const product::Instance& product, int outcome);

    ProductManager& manager;
    const int productId;
    const bool showVerifying;
    const bool shouldQueueFollowUps;
    const juce::uint64 queueEntry;
    std::vector<int> followUpIds; // downloads to queue when the job goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerifyJob)
};

#pragma once

#include "ProductManager.h"

#include <atomic>

/** Fetches a product's file list and its files, checks them and starts its installer. Download
    pool. Made on the message thread: it enters the queue there and leaves it, through
    finishDownload, when it goes. */
class ProductManager::DownloadJob : public juce::ThreadPoolJob
{
public:
    DownloadJob (ProductManager& manager, int productId);
    ~DownloadJob() override;

    JobStatus runJob() override;

    /** Marks the download cancelled; returns whether it already was. Any thread. */
    bool cancel (bool deleteAfterCancel);

    bool isCancelled() const noexcept { return cancelled.load(); }
    int getProductId() const noexcept { return productId; }

private:
    ProductManager& manager;
    const int productId;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> deleteAfterCancel { false };
    std::atomic<bool> completed { false }; // set only when every file arrived

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadJob)
};

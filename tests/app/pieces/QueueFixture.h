#pragma once

#include "../ControllerFixture.h"

#include <vector>

namespace halvane::test
{
/** The controller fixture's product manager, whose download queue, batch and speed a test sets
    by hand: products with file lists of the current batch, queued as downloads or as
    verifications, and bytes received per file. Nothing is downloaded. */
class QueueFixture : public ControllerFixture
{
public:
    using Access = ProductManagerTestAccess;

    /** Adds the product with one file per size, all in the current batch, and queues it: as a
        download (kind 0) or as a verification (kind 1). With installer the first file is an
        installer program. */
    void queue (int id, std::vector<juce::int64> sizes, int kind = 0, bool installer = false)
    {
        add (id, "exp", false, product::Instance::notInstalled);

        auto list = std::make_shared<product::FileList>();

        for (size_t i = 0; i < sizes.size(); ++i)
        {
            const auto name = (installer && i == 0 ? "$tmp$/setup" : "$mirava$/file") + std::to_string (i) + (installer && i == 0 ? ".exe" : ".bin");
            list->files.emplace_back (name, sizes[i], 0, 0);
            list->totalLength += sizes[i];
        }

        Access::joinBatch (*manager, id);

        for (auto& file : list->files)
            list->setBatch (file, 1);

        Access::setFileList (*manager, id, list);

        const juce::ScopedLock sl (Access::queueLock (*manager));
        Access::downloadQueue (*manager).add ({ &manager->getProduct (id), kind });
    }

    /** Takes the product's entries out of the queue. */
    void dequeue (int id)
    {
        const juce::ScopedLock sl (Access::queueLock (*manager));
        Access::downloadQueue (*manager).removeIf ([&] (const ProductManager::QueueEntry& entry)
                                                   { return entry.product->info.PRODUCT_ID == id; });
    }

    /** Sets the bytes received of one file of the product. */
    void receive (int id, size_t fileIndex, juce::int64 bytes)
    {
        const auto list = ProductManager::getFileList (manager->getProduct (id));
        list->setDownloadedBytes (list->files[fileIndex], bytes);
    }

    /** The batch started this long before now. */
    void batchStartedAgo (double seconds)
    {
        Access::batchStart (*manager) = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (seconds);
    }

    void setSpeed (double bytesPerSecond) { Access::downloadSpeed (*manager) = bytesPerSecond; }
};
} // namespace halvane::test

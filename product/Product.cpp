#include "Product.h"

namespace product
{
void FileList::setDownloadedBytes (const File& file, juce::int64 bytes) const
{
    const std::scoped_lock sl (sumsLock);

    if (sumsReady)
        count (file, -1);

    file.downloadedBytes = bytes;

    if (sumsReady)
        count (file, 1);
}

void FileList::setBatch (const File& file, int batch) const
{
    const std::scoped_lock sl (sumsLock);

    if (sumsReady)
        count (file, -1);

    file.batch = batch;

    if (sumsReady)
        count (file, 1);
}

FileList::Sums FileList::getDownloadSums() const
{
    const std::scoped_lock sl (sumsLock);
    prepareSums();
    return allFiles;
}

FileList::Sums FileList::getBatchSums (int batch) const
{
    const std::scoped_lock sl (sumsLock);
    prepareSums();

    const auto found = byBatch.find (batch);
    return found != byBatch.end() ? found->second : Sums {};
}

// Under sumsLock. Until the first reading the fields change alone; the sums start from them.
void FileList::prepareSums() const
{
    if (sumsReady)
        return;

    for (auto& file : files)
        count (file, 1);

    sumsReady = true;
}

// Under sumsLock: adds (sign 1) or takes away (sign -1) one file's share.
void FileList::count (const File& file, int sign) const
{
    const auto received = file.downloadedBytes.load();
    const auto whole = received == file.size ? 1 : 0;

    const auto add = [&] (Sums& sums)
    {
        sums.bytesTotal += sign * file.size;
        sums.bytesDone += sign * received;
        sums.files += sign;
        sums.filesDone += sign * whole;
    };

    add (allFiles);

    if (const auto batch = file.batch.load(); batch != 0)
    {
        auto& sums = byBatch[batch];
        add (sums);

        if (sums.files == 0)
            byBatch.erase (batch);
    }
}
} // namespace product

/*
 * Keeps byte arithmetic from overflowing and keeps a file list's download sums current as files
 * change. The list's sums are built lazily by prepareSums on the first reading. After that,
 * setDownloadedBytes and setBatch take a file's old share out through count, change the field,
 * then add the new share back. Each share goes into allFiles, into its batch's entry in byBatch,
 * and into the shared BatchLedger when one is set. countBatchesIn moves every batch's sums from
 * the old ledger to the new one.
 */
#include "Product.h"

#include <limits>

namespace product
{
juce::int64 saturate (__int128 bytes) noexcept
{
    constexpr auto largest = std::numeric_limits<juce::int64>::max();
    constexpr auto smallest = std::numeric_limits<juce::int64>::min();
    // Clamps to the int64 range, e.g. 2^63 gives INT64_MAX.
    return bytes > largest ? largest : (bytes < smallest ? smallest : (juce::int64) bytes);
}

juce::int64 addSizes (juce::int64 a, juce::int64 b) noexcept
{
    // Widening before adding keeps the true sum, e.g. INT64_MAX + 1 is 2^63 and saturates back to
    // INT64_MAX.
    return saturate ((__int128) a + b);
}

juce::int64 partOfSize (juce::int64 size, double fraction) noexcept
{
    // Written as a negated test so that NaN also yields 0.
    if (! (fraction > 0.0))
        return 0;

    if (fraction >= 1.0)
        return size;

    // Below the size in magnitude, so within int64 (a double of the size may round up to 2^63).
    const auto part = (double) size * fraction;
    // Converting a double of 2^63 or more to int64 is undefined behaviour, so that case returns
    // the maximum instead.
    return part >= 0x1p63 ? std::numeric_limits<juce::int64>::max() : (juce::int64) part;
}

void RunningSums::add (const RunningSums& other, int sign) noexcept
{
    bytesTotal += sign * other.bytesTotal;
    bytesDone += sign * other.bytesDone;
    files += sign * other.files;
    filesDone += sign * other.filesDone;
}

void BatchLedger::add (int batch, const RunningSums& sums, int sign)
{
    const std::scoped_lock sl (lock);
    auto& kept = byBatch[batch];
    kept.add (sums, sign);

    // An entry is dropped once its file count reaches zero, so read then returns empty sums.
    if (kept.files == 0)
        byBatch.erase (batch);
}

RunningSums BatchLedger::read (int batch) const
{
    const std::scoped_lock sl (lock);
    const auto found = byBatch.find (batch);
    return found != byBatch.end() ? found->second : RunningSums {};
}

FileList::Sums FileList::readOut (const RunningSums& sums) noexcept
{
    return { saturate (sums.bytesTotal), saturate (sums.bytesDone), sums.files, sums.filesDone };
}

std::shared_ptr<const FileList> FileList::makeStandIn()
{
    auto list = std::make_shared<FileList>();
    list->isStandIn = true;
    return list;
}

void FileList::setDownloadedBytes (const File& file, juce::int64 bytes) const
{
    const std::scoped_lock sl (sumsLock);

    // Before the first reading only the field changes; prepareSums later counts its current value.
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
    return readOut (allFiles);
}

FileList::Sums FileList::getBatchSums (int batch) const
{
    const std::scoped_lock sl (sumsLock);
    prepareSums();

    const auto found = byBatch.find (batch);
    return found != byBatch.end() ? readOut (found->second) : Sums {};
}

void FileList::countBatchesIn (std::shared_ptr<BatchLedger> newLedger) const
{
    const std::scoped_lock sl (sumsLock);
    prepareSums();

    // prepareSums runs first so byBatch is complete before its sums are moved.
    if (ledger == newLedger)
        return;

    for (auto& [batch, sums] : byBatch)
    {
        if (ledger != nullptr)
            ledger->add (batch, sums, -1);

        if (newLedger != nullptr)
            newLedger->add (batch, sums, 1);
    }

    ledger = std::move (newLedger);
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
    // A file counts as done when its received bytes equal its size, so a 0-byte file counts as
    // done from the start.
    const RunningSums share { file.size, received, 1, received == file.size ? 1 : 0 };

    allFiles.add (share, sign);

    // Files with batch 0 count only in allFiles.
    if (const auto batch = file.batch.load(); batch != 0)
    {
        auto& sums = byBatch[batch];
        sums.add (share, sign);

        if (sums.files == 0)
            byBatch.erase (batch);

        if (ledger != nullptr)
            ledger->add (batch, share, sign);
    }
}
} // namespace product

// File lists, their cache, verification and the queries over lists and the download queue.

#include "Placeholders.h"
#include "Plugin.h"
#include "ProductManager.h"

#include "FileListText.h"
#include "jobs/UpdateFileListJob.h"

#include "Crc32c.h"
#include "Logging.h"
#include "ReplyReader.h"
#include "Utilities.h"
#include "platform/FileDates.h"

#include <cmath>
#include <optional>
#include <unordered_set>

namespace
{
// Deep checks read files in pieces of this size: memory stays bounded whatever a file's size.
constexpr int checksumChunkBytes = 1 << 20;

// A file's date may be this far off the listed one and still count as the same.
constexpr juce::int64 dateToleranceMs = 3000;

/** The key of a "urls" member: its decimal name as a 64-bit number, of which the low 32 bits are
    the checksum as a signed number. Both the signed and the unsigned spelling of a checksum of
    2^31 and above give the same key, and nothing saturates. */
int urlKey (const juce::String& name)
{
    auto text = name.getCharPointer();
    const bool negative = *text == '-';

    if (negative || *text == '+')
        ++text;

    juce::uint64 value = 0;

    for (; text.isDigit(); ++text)
        value = value * 10 + (juce::uint64) (*text - '0'); // wraps: only the low 32 bits are kept

    if (negative)
        value = ~value + 1;

    return (int) (juce::uint32) value;
}

/** The most bytes a file, or all the files of a list together, may have: 2^53, the largest count
    that a double (JSON numbers, progress fractions) still holds exactly, and far beyond any disk.
    Sums of sizes up to it never overflow. */
constexpr juce::int64 largestByteCount = juce::int64 (1) << 53;

/** A byte count of a file list, between 0 and largestByteCount; a missing one reads as 0.
    Nothing for any other value: a negative size would become a huge allocation, a huge one an
    overflowing sum. */
std::optional<juce::int64> readByteCount (const juce::var& value)
{
    if (value.isVoid())
        return 0;

    // Numbers past the 64-bit range never get here (the JSON check refuses them), so the
    // conversion of a double is defined; the range test comes first all the same.
    if (value.isDouble())
    {
        const auto number = (double) value;

        if (! (number >= 0.0 && number <= (double) largestByteCount))
            return std::nullopt;
    }

    const auto count = (juce::int64) value;

    if (count < 0 || count > largestByteCount)
        return std::nullopt;

    return count;
}

/** Entries that the application never installs: Native Kontrol presets and their system folder. */
bool isDroppedName (const juce::String& name)
{
    return name.endsWithIgnoreCase (".nksf") || name.contains ("$nks_system$");
}

/** "MTIME" in milliseconds since 1970: ISO 8601 as the framework reads it, except that the
    fraction of a second may have any number of digits (the framework takes exactly three, and
    reads every other length as no date at all). 0 when the text does not parse. */
juce::int64 parseDate (const juce::var& value)
{
    if (! value.isString())
        return 0;

    auto text = value.toString();
    const auto separator = text.indexOfAnyOf (".,");

    if (separator >= 0)
    {
        auto end = separator + 1;

        while (end < text.length() && text[end] >= '0' && text[end] <= '9')
            ++end;

        if (end == separator + 1)
            return 0;

        // Milliseconds: the first three digits, padded with zeros; finer digits are dropped.
        const auto milliseconds = text.substring (separator + 1, juce::jmin (end, separator + 4)).paddedRight ('0', 3);
        text = text.substring (0, separator + 1) + milliseconds + text.substring (end);
    }

    return juce::Time::fromISO8601 (text).toMilliseconds();
}

struct Checksum
{
    juce::int64 bytesRead = 0;
    juce::uint32 crc = 0;
    bool aborted = false;
};

/** The CRC-32C of a file read piece by piece; an unreadable file reads as nothing. */
Checksum checksumFile (const juce::File& file, juce::HeapBlock<char>& buffer, const std::function<bool()>& abort)
{
    Checksum result;
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return result;

    for (;;)
    {
        const auto numRead = in.read (buffer.get(), checksumChunkBytes);

        if (numRead <= 0)
            break;

        result.crc = crc32cUpdate (result.crc, buffer.get(), (juce::uint64) numRead);
        result.bytesRead += numRead;

        // A file of many gigabytes must not hold up a stop request until its end.
        if (abort != nullptr && abort())
        {
            result.aborted = true;
            break;
        }
    }

    return result;
}
} // namespace

//==============================================================================
void product::VerifyErrors::logErrors (const juce::String& prefix) const
{
    const std::pair<int, const char*> counters[] = { { filesMissing, "Files missing" },
                                                     { sizeMismatch, "Size mismatch" },
                                                     { dateMismatch, "Date mismatch" },
                                                     { readFailed, "File content read failed" },
                                                     { contentMismatch, "Content mismatch" },
                                                     { dateSetFailed, "Date set failed" } };

    for (auto& [count, label] : counters)
        if (count > 0)
            Sorvan::Logging::logMessage (prefix + ": " + label + ": " + juce::String (count), Sorvan::LogLevel::error);
}

//==============================================================================
std::shared_ptr<const product::FileList> ProductManager::getFileList (const product::Instance& product)
{
    const juce::SpinLock::ScopedLockType sl (product.fileListLock);
    return product.fileList;
}

std::shared_ptr<const product::FileList> ProductManager::setFileList (product::Instance& product, std::shared_ptr<const product::FileList> list)
{
    // The first reading of a list's sums walks its files: not under the queue's lock.
    list->getDownloadSums();

    // Under the queue's lock, where the figures are read: they never count both lists, or none.
    const juce::ScopedLock queueSl (queueLock);
    list->countBatchesIn (batchLedger);

    {
        const juce::SpinLock::ScopedLockType sl (product.fileListLock);
        std::swap (product.fileList, list);
    }

    list->countBatchesIn (nullptr);
    return list;
}

juce::String ProductManager::expandPath (const juce::String& path) const
{
    return expandPlaceholders (placeholders, path);
}

juce::String ProductManager::resolveServerPath (const juce::String& name) const
{
    return ::resolveServerPath (placeholders, name);
}

juce::File ProductManager::getFileListCacheFile (int productId) const
{
    const auto& folder = serverLogin.getUserFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("cache/products/" + juce::String (productId) + ".json");
}

std::shared_ptr<const product::FileList> ProductManager::parseFileList (int productId, const juce::String& json, bool cachedCopy)
{
    if (json.isEmpty())
        return nullptr;

    const auto name = hasProduct (productId) ? getProduct (productId).info.DISPLAY_NAME : juce::String (productId);
    auto reply = FileListText::read (json, (cachedCopy ? "cached file list of " : "file list of ") + name);
    return parseFileList (productId, reply, cachedCopy);
}

std::shared_ptr<const product::FileList> ProductManager::parseFileList (int productId, FileListText& reply, bool cachedCopy)
{
    const auto& parsed = reply.object;

    // isObject() is true for an array as well.
    if (parsed.getDynamicObject() == nullptr)
        return nullptr;

    // An unknown id would reach the one shared empty record that stands in for every unknown
    // product: nothing may be published there.
    if (! hasProduct (productId))
    {
        Sorvan::Logging::logMessage ("File list for unknown product id: " + juce::String (productId), Sorvan::LogLevel::error);
        return nullptr;
    }

    auto& product = getProduct (productId);
    product.fileListUpdating = true;

    const auto refuse = [&] (const juce::String& reason) -> std::shared_ptr<const product::FileList>
    {
        Sorvan::logRefusedReply ((cachedCopy ? "cached file list of " : "file list of ") + product.info.DISPLAY_NAME, reason);
        product.fileListUpdating = false;
        return nullptr;
    };

    auto list = std::make_shared<product::FileList>();

    list->urls.reserve (reply.urls.size());

    for (auto& [name, url] : reply.urls)
        list->urls[urlKey (name)] = url.toStdString();

    std::vector<std::pair<juce::String, juce::String>>().swap (reply.urls);

    if (auto* files = parsed["files"].getArray())
    {
        juce::int64 sum = 0;

        for (auto& entry : *files)
        {
            const auto name = entry["NAME"].toString();

            if (entry.getDynamicObject() == nullptr || isDroppedName (name))
                continue;

            const auto size = readByteCount (entry["SIZE"]);

            if (! size.has_value())
                return refuse ("size out of range for " + name.quoted() + ": " + entry["SIZE"].toString());

            sum += *size;

            if (sum > largestByteCount)
                return refuse ("the sizes add up to more than " + juce::String (largestByteCount) + " bytes");

            list->files.emplace_back (name.toStdString(),
                                      *size,
                                      (juce::int64) entry["CRC32C"],
                                      parseDate (entry["MTIME"]));
        }
    }

    if (parsed.hasProperty ("total_length"))
    {
        const auto total = readByteCount (parsed["total_length"]);

        if (! total.has_value())
            return refuse ("total_length out of range: " + parsed["total_length"].toString());

        list->totalLength = *total;
    }

    std::shared_ptr<const product::FileList> published = list;
    published->getDownloadSums(); // the one walk of its sums, before the queue's lock

    {
        // Asked again where downloads enter the queue: a download queued since the re-read was
        // asked for must keep its own list.
        const juce::ScopedLock queueSl (queueLock);

        if (cachedCopy && hasDownloadEntry (product))
        {
            product.fileListUpdating = false;
            return nullptr;
        }

        published = setFileList (product, published);
    }

    published.reset(); // the old list, outside the locks

    product.fileListUpdating = false;
    sendFileListUpdated (productId);
    return list;
}

bool ProductManager::isFileListDocument (const juce::var& parsed)
{
    // isObject() is true for an array as well.
    return parsed.getDynamicObject() != nullptr && parsed["files"].isArray();
}

bool ProductManager::hasDownloadEntry (const product::Instance& product)
{
    const juce::ScopedLock sl (queueLock);

    for (auto& entry : downloadQueue)
        if (entry.product == &product && entry.kind == 0)
            return true;

    return false;
}

void ProductManager::loadCachedFileList (const product::Instance& product)
{
    const juce::ScopedLock sl (queueLock);

    if (hasDownloadEntry (product))
        return; // the download fetches a fresh list

    const auto productId = product.info.PRODUCT_ID;
    const auto cacheFile = getFileListCacheFile (productId);

    if (! cacheFile.existsAsFile())
        return;

    generalPool.addJob (std::make_unique<UpdateFileListJob> (*this, productId, cacheFile).release(), true);
}

//==============================================================================
product::VerifyResult ProductManager::verifyFiles (const product::Instance& product, bool deep, bool quiet, std::function<bool()> abort, std::shared_ptr<const product::FileList> list)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    product.verifyProgress = 0.0;

    if (list == nullptr)
        list = getFileList (product);

    const auto& info = product.info;
    const auto productId = info.PRODUCT_ID;

    product::VerifyResult result;
    product::VerifyErrors errors;
    std::unordered_set<juce::String> missingFolders;

    // Every name resolved once, through the guard; installers are judged by their plug-in and
    // never looked for on disk.
    std::vector<juce::String> paths;
    std::vector<bool> installers;
    paths.reserve (list->files.size());
    installers.reserve (list->files.size());

    for (auto& file : list->files)
    {
        const auto name = juce::String::fromUTF8 (file.name.c_str());
        installers.push_back (isInstallerPath (name));
        paths.push_back (installers.back() ? juce::String() : resolveServerPath (name));
    }

    if (! info.IN_DEVELOPMENT)
        removeStrayPresets (paths);

    juce::HeapBlock<char> buffer (deep ? checksumChunkBytes : 0);
    juce::int64 processed = 0;
    size_t index = 0;

    for (auto& file : list->files)
    {
        if (abort != nullptr && abort())
            break;

        const auto& path = paths[index];
        const bool isInstaller = installers[index];
        ++index;

        bool passed = false;

        if (isInstaller)
        {
            const auto plugin = makePlugin (info);

            if (! plugin.isInstalled())
            {
                ++errors.filesMissing;
            }
            else
            {
                passed = isPluginCurrent (plugin, info);

                if (! passed)
                {
                    ++result.brokenFiles;
                    ++errors.sizeMismatch;
                }
            }
        }
        else
        {
            const auto folderOf = [&path]
            { return path.upToLastOccurrenceOf ("/", false, false); };

            const auto knownMissing = path.isEmpty() || (! missingFolders.empty() && missingFolders.count (folderOf()) > 0);

            // One look at the disk per file: a product can hold a hundred thousand.
            const auto facts = knownMissing ? Sorvan::platform::FileFacts() : Sorvan::platform::examineFileAt (path.toRawUTF8());

            if (knownMissing)
            {
                ++errors.filesMissing;
            }
            else if (facts.isFile)
            {
                const auto sizeOnDisk = facts.size;
                file.presentBytes = sizeOnDisk;

                if (sizeOnDisk != file.size)
                {
                    ++result.brokenFiles;
                    ++errors.sizeMismatch;
                }
                else
                {
                    const auto dateOff = file.mtime != 0
                                         && Sorvan::platform::millisecondsApart (facts.modificationTime, file.mtime) >= dateToleranceMs;

                    if (! deep)
                    {
                        if (dateOff)
                        {
                            ++result.brokenFiles;
                            ++errors.dateMismatch;
                        }
                        else
                        {
                            passed = true;
                        }
                    }
                    else
                    {
                        const auto checksum = checksumFile (juce::File (path), buffer, abort);

                        if (checksum.aborted)
                            break;

                        if (checksum.bytesRead != file.size)
                        {
                            ++result.brokenFiles;
                            ++errors.readFailed;
                        }
                        else if (checksum.crc != (juce::uint32) file.crc32c)
                        {
                            ++result.brokenFiles;
                            ++errors.contentMismatch;
                        }
                        else
                        {
                            passed = true;

                            if (dateOff && ! Sorvan::platform::setModificationTime (juce::File (path), file.mtime))
                                ++errors.dateSetFailed;
                        }

                        noteContentCheck (productId, file.name, ! passed);
                    }
                }
            }
            else
            {
                // The rest of a missing folder's files are counted without asking the disk again.
                if (! juce::File (path).getParentDirectory().exists())
                    missingFolders.insert (folderOf());

                ++errors.filesMissing;
            }
        }

        if (passed)
        {
            result.presentBytes += file.size;
            ++result.presentFiles;
        }

        file.verified = passed;

        processed += file.size;
        const auto fraction = list->totalLength == 0 ? 1.0 : std::min ((double) processed / (double) list->totalLength, 1.0);

        if (quiet)
            continue;

        const auto now = juce::Time::currentTimeMillis();

        if (fraction >= 0.999 || (fraction - product.verifyProgress >= 0.001 && now - product.lastProgressMs >= 50))
        {
            product.lastProgressMs = now;
            product.verifyProgress = fraction;
            sendProgressUpdate (productId);
        }

        // A deep check takes at least a second in all, and never outruns its share of it.
        if (deep)
        {
            const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

            if (elapsed < fraction)
                juce::Thread::sleep ((int) ((fraction - elapsed) * 1000.0));
        }
    }

    errors.logErrors (info.DISPLAY_NAME);
    return result;
}

void ProductManager::noteContentCheck (int productId, const std::string& name, bool wrong)
{
    const juce::ScopedLock sl (wrongContentLock);

    if (wrong)
        wrongContent[productId].insert (name);
    else if (const auto found = wrongContent.find (productId); found != wrongContent.end())
        found->second.erase (name);
}

std::set<std::string> ProductManager::getWrongContent (int productId)
{
    const juce::ScopedLock sl (wrongContentLock);
    const auto found = wrongContent.find (productId);
    return found == wrongContent.end() ? std::set<std::string>() : found->second;
}

void ProductManager::removeStrayPresets (const std::vector<juce::String>& paths)
{
    juce::File presetFolder;

    for (auto& path : paths)
    {
        if (path.isNotEmpty() && path.endsWithIgnoreCase (".mvs"))
        {
            presetFolder = juce::File (path).getParentDirectory();
            break;
        }
    }

    // The folder is the parent of a guarded path, so nothing outside the product's root is seen.
    if (presetFolder == juce::File() || ! presetFolder.isDirectory())
        return;

    // Paths compared without regard to case: an entry differing only in case keeps its file.
    std::unordered_set<juce::String> listed;

    for (auto& path : paths)
        if (path.isNotEmpty())
            listed.insert (path.toLowerCase());

    for (auto& child : presetFolder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        if (listed.count (child.getFullPathName().toLowerCase()) == 0)
            child.deleteFile();
}

//==============================================================================
juce::int64 ProductManager::getFamilyInstalledSize (juce::String family)
{
    // Counted over every product once per registry, then kept per product as each one's
    // notifications come: the settings page asks for it at every notification of any product.
    if (! installedSizesCurrent)
    {
        installedSizes.clear();
        installedSizesCurrent = true;

        for (auto& [id, product] : products)
            noteInstalledSize (id);
    }

    // The settings page passes the family's display name; a product names it by key. They match
    // without regard to case, as the family's placeholder does.
    return installedSizes.get (family);
}

void ProductManager::noteInstalledSize (int productId)
{
    if (! installedSizesCurrent)
        return;

    const auto found = products.find (productId);

    if (found == products.end())
    {
        installedSizes.remove (productId);
        return;
    }

    const auto& product = found->second;
    installedSizes.set (productId, juce::String::fromUTF8 (product.info.FAMILY.c_str()), product::partOfSize (getFileList (product)->totalLength, product.completion.load()));
}

bool ProductManager::isInstalledWithoutParent (int productId)
{
    if (! hasProduct (productId))
        return false;

    const auto& product = getProduct (productId);
    const auto state = product.state.load();

    if (state != product::Instance::installed && state != product::Instance::outdated && state != product::Instance::incompatible)
        return false;

    for (auto parentId : product.info.HALVANE_PARENTS)
    {
        if (! hasProduct (parentId))
            continue;

        const auto parentState = getProduct (parentId).state.load();

        if (parentState == product::Instance::installed || parentState == product::Instance::outdated)
            return false;
    }

    return true;
}

int ProductManager::getQueueSize()
{
    const juce::ScopedLock sl (queueLock);
    return downloadQueue.size();
}

int ProductManager::getQueuePosition (int productId)
{
    const juce::ScopedLock sl (queueLock);

    for (int i = 0; i < downloadQueue.size(); ++i)
        if (downloadQueue.getReference (i).product != nullptr && downloadQueue.getReference (i).product->info.PRODUCT_ID == productId)
            return i;

    return -1;
}

std::vector<int> ProductManager::getQueuedProductIds()
{
    const juce::ScopedLock sl (queueLock);
    std::vector<int> ids;
    std::set<int> seen;

    for (auto& entry : downloadQueue)
        if (entry.product != nullptr && seen.insert (entry.product->info.PRODUCT_ID).second)
            ids.push_back (entry.product->info.PRODUCT_ID);

    return ids;
}

bool ProductManager::isDownloadStarted (int productId)
{
    const juce::ScopedLock sl (queueLock);
    const auto position = getQueuePosition (productId);
    return position >= 0 && downloadQueue.getReference (position).kind == 1;
}

product::Plugin ProductManager::makePlugin (const product::Info& info) const
{
    return product::Plugin (juce::String (info.FAMILY), info.DISPLAY_NAME, getVst2Folder(), { info.HAS_VST2, info.HAS_VST3, info.HAS_AU, info.HAS_AAX, info.HAS_CLAP });
}

bool ProductManager::isPluginCurrent (const product::Plugin& plugin, const product::Info& info)
{
    for (auto& target : plugin.getInstallTargets())
        if (! target.exists || compareVersions (target.version.toStdString(), info.VERSION) != 0)
            return false;

    return true;
}

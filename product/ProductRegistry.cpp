// The catalogue refresh and the registry of products: the part of ProductManager that fills
// products, productIds and families and gives every job its access to them.

#include "Catalogue.h"
#include "ExceptionBoundary.h"
#include "Logging.h"
#include "ProductManager.h"
#include "RenameList.h"
#include "ReplyReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
/** The reply's bytes as text, as MemoryBlock::toString makes it, but a megabyte at a time, so
    that a reading asked to stop hears it between two. Pieces end before a byte that begins a
    character, so each is made as in the whole. */
juce::String textOf (const juce::MemoryBlock& body, const std::function<bool()>& shouldStop)
{
    constexpr size_t pieceBytes = 1 << 20;
    const auto* bytes = static_cast<const char*> (body.getData());
    const auto* zero = body.isEmpty() ? nullptr : static_cast<const char*> (std::memchr (bytes, 0, body.getSize()));
    const auto size = zero != nullptr ? (size_t) (zero - bytes) : body.getSize(); // the text ends there
    juce::String text;
    text.preallocateBytes (size);

    for (size_t start = 0; start < size;)
    {
        if (shouldStop && shouldStop())
            return {};

        auto end = std::min (size, start + pieceBytes);

        while (end < size && ((unsigned char) bytes[end] & 0xc0) == 0x80)
            ++end;

        text += juce::String::fromUTF8 (bytes + start, (int) (end - start));
        start = end;
    }

    return text;
}

// The fixed products of the flagship's legacy passes.
constexpr int legacyMergeProductId = 230447;
constexpr int legacySecondMergeProductId = 227757;
constexpr int legacyPresetProductId = 251439;
} // namespace

void ProductManager::refreshProducts()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto url = serverLogin.getServerUrl() + "/products/owned/?includeExpired=1";

    auto onReply = [this, weak = juce::WeakReference<ProductManager> (this)] (Sorvan::DownloadManager::DownloadResult result)
    {
        if (weak.get() != nullptr)
            catalogueReader.read (*this, result.succeeded, std::move (result.body));
    };

    serverLogin.serverGet (url, std::move (onReply), { "catalogue reply", maxCatalogueBytes });
}

struct ProductManager::CatalogueReading
{
    bool succeeded = false;       // the transfer
    bool readAsCatalogue = false; // the reply is a JSON object
    bool failed = false;          // reading it threw
    product::Catalogue catalogue;

    // The catalogue's families set up on the disk, from what the registry held when it was asked.
    std::vector<juce::String> knownFamilies;
    juce::File userBase;
    std::vector<PreparedFamily> families;
    bool familiesFailed = false; // setting them up threw
};

ProductManager::CatalogueReader::CatalogueReader()
    : juce::Thread ("CatalogueReader") // the system keeps 15 bytes of a thread's name
{
}

ProductManager::CatalogueReader::~CatalogueReader()
{
    // The reading asks often whether to stop: the wait is short.
    stopThread (-1);
}

void ProductManager::CatalogueReader::read (ProductManager& managerToFill, bool succeeded, juce::MemoryBlock body)
{
    JUCE_ASSERT_MESSAGE_THREAD

    stopThread (-1);
    manager = &managerToFill;
    owner = &managerToFill;
    replySucceeded = succeeded;
    replyBody = std::move (body);
    knownFamilies = managerToFill.families;
    userBase = managerToFill.userFolderBase;
    ++generation;
    startThread();
}

void ProductManager::CatalogueReader::forget()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stopThread (-1);
    ++generation;
}

void ProductManager::CatalogueReader::run()
{
    const auto shouldStop = [this]
    { return threadShouldExit(); };
    auto reading = std::make_shared<CatalogueReading> (readCatalogueReply (replySucceeded, replyBody, shouldStop));
    replyBody.reset();

    // The manager waits for this thread before it goes (stopAll), so it is there while the
    // families' folders are set up here, away from the window.
    reading->knownFamilies = std::move (knownFamilies);
    reading->userBase = userBase;
    owner->prepareCatalogueFamilies (*reading, shouldStop);

    if (threadShouldExit())
        return;

    juce::MessageManager::callAsync ([target = manager, readingOf = generation, reading]
                                     {
        if (auto* owner = target.get(); owner != nullptr && owner->catalogueReader.generation == readingOf)
            owner->applyCatalogueReply (*reading); });
}

void ProductManager::handleCatalogueReply (const Sorvan::DownloadManager::DownloadResult& result)
{
    auto reading = readCatalogueReply (result.succeeded, result.body, {});
    reading.knownFamilies = families;
    reading.userBase = userFolderBase;
    prepareCatalogueFamilies (reading, {});
    applyCatalogueReply (reading);
}

void ProductManager::prepareCatalogueFamilies (CatalogueReading& reading, const std::function<bool()>& shouldStop)
{
    if (! reading.succeeded || reading.failed)
        return;

    try
    {
        reading.families = prepareFamilyFolders (reading.catalogue.families, reading.knownFamilies, reading.userBase, shouldStop);
        checkPreparedFamilies (reading.families, shouldStop);
    }
    catch (...)
    {
        reading.familiesFailed = true;
    }
}

ProductManager::CatalogueReading ProductManager::readCatalogueReply (bool succeeded, const juce::MemoryBlock& body, const std::function<bool()>& shouldStop)
{
    CatalogueReading reading;
    reading.succeeded = succeeded;

    if (! succeeded)
        return reading;

    // A reply that is no JSON object (an error page sent with success, a cut body) still empties
    // the page as before, but it is no catalogue: it is logged and not announced as one, so an
    // unattended run does not take it for an account that owns nothing.
    const auto text = textOf (body, shouldStop);
    juce::var reply;

    const auto parsed = Sorvan::parseJson (text, reply, shouldStop);

    if (shouldStop && shouldStop())
        return reading; // thrown away

    if (parsed.failed() && text.isNotEmpty())
        Sorvan::logRefusedReply ("catalogue reply", parsed.getErrorMessage());

    reading.readAsCatalogue = reply.isObject() && ! reply.isArray();

    if (! reading.readAsCatalogue)
        Sorvan::Logging::logMessage ("The product catalogue reply is not a JSON object", Sorvan::LogLevel::error);

    try
    {
        reading.catalogue = product::parseProductCatalogue (reply, shouldStop);
    }
    catch (...)
    {
        reading.failed = true;
    }

    return reading;
}

void ProductManager::applyCatalogueReply (CatalogueReading& reading)
{
    JUCE_ASSERT_MESSAGE_THREAD

    sendActionMessage ("data_loaded");

    if (! reading.succeeded)
        return;

    // No first-run job may start while the registry is being filled; setting up a family notes
    // its job instead, and the step after the rename list starts it. A handler that stops early
    // starts none: the next catalogue does.
    const juce::ScopedValueSetter<bool> filling (fillingRegistry, true);
    firstRunsAfterFill.clear();

    const auto readAsCatalogue = reading.readAsCatalogue;
    auto& catalogue = reading.catalogue;

    // Their folders were set up where the reply was read: here the families are only registered.
    const auto setUpFamilies = [this, &reading]
    {
        try
        {
            applyFamilyFolders (reading.families, reading.userBase);
            return ! reading.familiesFailed;
        }
        catch (...)
        {
            return false;
        }
    };

    if (reading.failed || ! setUpFamilies())
    {
        Sorvan::Logging::logMessage ("Error parsing product data", Sorvan::LogLevel::error);
        return;
    }

    try
    {
        // A product is registered at its first listing, with its last listing's data; a listing
        // again only takes its place in the order.
        auto next = catalogue.products.begin();

        for (const auto id : catalogue.listings)
        {
            if (next != catalogue.products.end() && next->PRODUCT_ID == id)
                addProduct (std::move (*next++));
            else
                addListing (id);
        }

        for (auto& [target, url] : catalogue.autoDownloads)
            addAutoDownload (target, url);

        juce::Array<juce::File> unmadeLibraries;

        for (const auto& family : reading.families)
            if (family.needsElevation)
                unmadeLibraries.add (family.library != juce::File() ? family.library : family.assignedLibrary);

        // Folders made with elevation are no longer as the set-up found them.
        if (! unmadeLibraries.isEmpty())
            setUpFolderChecks.clear();

        createLibraryFoldersElevated (unmadeLibraries, false);

        if (! catalogue.deleteList.isEmpty())
            deleteFiles (catalogue.deleteList);

        if (hasProduct (legacyMergeProductId))
        {
            moveUserContent (legacyMergeProductId);
            mergeContent (legacyMergeProductId);
        }

        if (hasProduct (legacySecondMergeProductId))
            mergeContent (legacySecondMergeProductId);

        if (hasProduct (legacyPresetProductId))
        {
            convertEffectPresets (legacyPresetProductId);
            convertTranceGatePresets (legacyPresetProductId);
        }

        // Renamed files must be in place before a first-run verification looks for them.
        for (auto& [oldPath, newPath] : catalogue.renameList)
            applyRenameList (oldPath, newPath, placeholders, [this] (const juce::String& family)
                             { return readUserFolderSetting (family); });

        fillingRegistry = false;

        for (auto& family : std::exchange (firstRunsAfterFill, {}))
            queueFirstRunJob (family);

        startFirstRunOrAutoUpdates();

        noFamilies = families.empty();

        listeners.call ([] (Listener& l)
                        { l.productsChanged(); });
        if (readAsCatalogue)
            listeners.call ([] (Listener& l)
                            { l.catalogueApplied(); });
    }
    catch (...)
    {
        Sorvan::Logging::logMessage ("Error parsing product data", Sorvan::LogLevel::error);
    }
}

void ProductManager::addProduct (product::Info info)
{
    const auto id = info.PRODUCT_ID;
    installedSizesCurrent = false;
    const auto listing = firstListings.emplace (id, productIds.size()).first->second;
    const auto known = products.find (id) != products.end();

    // A listing again replaces the product's info, and with it the family it is a main product of.
    auto& product = products[id];
    const auto isMain = [] (const product::Info& i)
    { return i.CATEGORY == "main"; };

    if (isMain (product.info))
        mainProductsByFamily[product.info.FAMILY].erase ({ listing, id });

    const auto movesFamily = known && product.info.FAMILY != info.FAMILY;
    product.info = std::move (info);

    if (isMain (product.info))
        mainProductsByFamily[product.info.FAMILY].insert ({ listing, id });

    // Its earlier listings go with it to its new family.
    if (movesFamily)
    {
        productIds.push_back (id);
        familyIndexStale = true;
    }
    else
    {
        addListing (id);
    }

    // An uninstall of this run ended while the product was out of the registry, so its end was
    // never applied: files of it are gone.
    if (takeRemovalMark (id))
    {
        product.completion = 0.0;
        setRemovalEnd (product, product::Instance::notInstalled);
        return;
    }

    const auto saved = lastKnownStates.find (id);

    if (saved == lastKnownStates.end() || ! isPrimaryProduct (id))
    {
        product.state = product::Instance::unknown;
        product.completion = 0.0;
        return;
    }

    const auto& entry = saved->second;
    auto isPresentOrUnset = [] (const juce::String& folder)
    { return folder.isEmpty() || (juce::File::isAbsolutePath (folder) && juce::File (folder).isDirectory()); };

    if (! (isPresentOrUnset (entry.presetFolder) && isPresentOrUnset (entry.sampleFolder)))
    {
        product.state = product::Instance::notInstalled;
        product.completion = 0.0;
        return;
    }

    product.state = entry.status;
    product.completion = entry.completion;
    product.verifiedAgainst = entry.verifiedAgainst;

    if (entry.status == product::Instance::installed && ! entry.verifiedAgainst.empty()
        && entry.verifiedAgainst != product.info.LAST_MODIFICATION)
    {
        Sorvan::Logging::logMessage (product.info.DISPLAY_NAME + " changed on the server since it was last verified",
                                     Sorvan::LogLevel::info);
        product.state = product::Instance::outdated;
    }
}

void ProductManager::addListing (int productId)
{
    productIds.push_back (productId);

    // A stale index is made anew from productIds when it is next read.
    if (familyIndexStale)
        return;

    // An id listed without a record of its own belongs to no family.
    if (const auto found = products.find (productId); found != products.end())
        productIdsByFamily[juce::String (found->second.info.FAMILY).toUpperCase()].push_back (productId);
}

void ProductManager::indexFamilyProducts() const
{
    productIdsByFamily.clear();
    familyIndexStale = false;

    for (const auto id : productIds)
        if (const auto found = products.find (id); found != products.end())
            productIdsByFamily[juce::String (found->second.info.FAMILY).toUpperCase()].push_back (id);
}

const std::vector<int>& ProductManager::getFamilyProductIds (const juce::String& family) const
{
    static const std::vector<int> none;

    if (familyIndexStale)
        indexFamilyProducts();

    const auto found = productIdsByFamily.find (family.toUpperCase());
    return found != productIdsByFamily.end() ? found->second : none;
}

bool ProductManager::isPrimaryProduct (int productId) const
{
    const auto found = products.find (productId);

    if (found == products.end())
        return false;

    const auto& info = found->second.info;

    if (info.CATEGORY != "main")
        return true;

    // The first in productIds' order whose info is main of this FAMILY: the least first listing.
    const auto mains = mainProductsByFamily.find (info.FAMILY);
    return mains != mainProductsByFamily.end() && ! mains->second.empty() && mains->second.begin()->second == productId;
}

void ProductManager::clearProducts()
{
    JUCE_ASSERT_MESSAGE_THREAD

    downloadManager.cancelAllDownloads();
    catalogueReader.forget();
    downloadSpeed = 0.0;
    stopPools (stopTimeoutMs);
    waitForLeftoverJobs();

    {
        // The queue's entries point at the products: it goes before they do.
        const juce::ScopedLock sl (queueLock);
        clearQueue();
        completedNames.clear();

        // A list a job still holds no longer counts in the queue's figures.
        for (auto& entry : products)
            getFileList (entry.second)->countBatchesIn (nullptr);
    }

    // The state file written at the end keeps what the states had come to, also when no catalogue
    // lists the products again before it (a sign-out).
    for (auto& [id, product] : products)
        statesWhenEmptied[id] = getStateToSave (product);

    autoDownloads.clear();
    families.clear();
    placeholders.clear();
    products.clear();
    productIds.clear();
    firstListings.clear();
    mainProductsByFamily.clear();
    installedSizesCurrent = false;
    productIdsByFamily.clear();
    familyIndexStale = false;
    setUpFolderChecks.clear();

    resetPlaceholders();

    listeners.call ([] (Listener& l)
                    { l.productsChanged(); });
    noFamilies = false;
}

//==============================================================================
namespace
{
product::Instance& sharedEmptyProduct()
{
    static product::Instance empty;
    return empty;
}
} // namespace

product::Instance& ProductManager::getProduct (int productId)
{
    const auto found = products.find (productId);

    if (found != products.end())
        return found->second;

    Sorvan::Logging::logMessage ("Unknown product id: " + juce::String (productId), Sorvan::LogLevel::error);
    return sharedEmptyProduct();
}

const product::Instance& ProductManager::getProduct (int productId) const
{
    return const_cast<ProductManager&> (*this).getProduct (productId);
}

bool ProductManager::hasProduct (int productId) const
{
    return products.find (productId) != products.end();
}

std::atomic<double>& ProductManager::getCompletion (int productId)
{
    return getProduct (productId).completion;
}

void ProductManager::updateProduct (int productId, std::function<void (product::Instance&)> change)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<ProductManager> (this), productId, change = std::move (change)]
                                         {
                                             if (auto* manager = weak.get())
                                                 Sorvan::runCatching ("a product change", [&]
                                                                      { manager->updateProduct (productId, change); }); });
        return;
    }

    const auto found = products.find (productId);

    if (found == products.end() || change == nullptr)
        return;

    change (found->second);
    sendStateUpdate (productId);
}

juce::String ProductManager::getPlaceholderPath (const juce::String& family) const
{
    const auto found = placeholders.find ("$" + family.toLowerCase() + "$");
    return found != placeholders.end() ? found->second : juce::String();
}

#pragma once

#include "ProductManager.h"

#include "MultiplexedCurl.h"
#include "ServerLogin.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <set>
#include <string>

/** Fetches what the pages need besides the catalogue, product pictures and each product's details
    document, and keeps both in a disk cache under the settings folder ("cache/images/",
    "cache/products/"), so that they are fetched again only when the server has newer ones.

    Requests are collected on the message thread and sent in batches, one request thread per batch
    and kind; every result is applied on that thread while it holds the message-manager lock.
    Everything public is called on the message thread.
*/
class Metadata : private juce::AsyncUpdater
{
public:
    struct Request
    {
        int id = 0; // product id for documents, 0 for pictures
        juce::String url;
        juce::File target;
        std::function<void()> callback;
    };

    /** A picture's cache file name and the time stamp (seconds since 1970) its URL carries. */
    struct PictureName
    {
        juce::String cacheName;
        juce::int64 stamp = 0;
    };

    class RequestThread;
    class IconRequestThread;
    class JsonRequestThread;

    /** Both must outlive this object. */
    Metadata (ProductManager& productManager, Sorvan::ServerLogin& serverLogin);

    /** Stops every request thread, newest first, and waits for it. */
    ~Metadata() override;

    /** Fetches the picture into the cache unless the cached copy is at least as new as the stamp
        in its URL; the callback runs after the picture was written (message thread locked). */
    void requestIcon (std::string url, std::function<void()> callback);

    /** Fetches the product's details document once between two clear() calls; a current cached
        document is loaded and verified at once instead. */
    void requestProduct (int productId);

    /** True when the cached document is current and nothing was requested. */
    bool requestProductJson (const product::Instance& product, std::function<void()> callback);

    /** requestProduct for every primary product, those changed since their last verification
        first. The walk holds a pending check of its own, so the automatic updates follow the
        checks it queues. */
    void requestAllProducts();

    /** Forgets which documents were requested; running requests go on. */
    void clear();

    /** Drops the requests not yet sent and stops the running ones, waiting for their threads:
        nothing they bring is applied afterwards, and every document's check is given back. An
        account that ends calls it, so that its replies never reach the next account's pages. */
    void stopRequests();

    //==============================================================================
    /** The picture's cache name and stamp, derived from its URL: the last path part without the
        product prefix up to the first "_" (kept for ".svg"), then the text after its last "_"
        up to the extension as the stamp. Used by the picture loader of the pages as well. */
    static PictureName getPictureName (const juce::String& url);

    /** The "last_modification" text of a cached document, read from its bytes in one pass that
        builds nothing; "" when the file is missing, is not one whole JSON object (a file cut
        short is no cache) or its object holds no such text of its own. */
    static std::string readCachedModification (const juce::File& document);

    /** The picture's file in the cache, or juce::File() when its name is not a plain file name
        or there is no settings folder. */
    juce::File getPictureCacheFile (const juce::String& cacheName) const;

private:
    friend class MetadataTestAccess;

    void handleAsyncUpdate() override;

    /** Deletes the threads that have ended. */
    void pruneFinishedThreads();

    ProductManager& productManager;
    Sorvan::ServerLogin& serverLogin;
    juce::Array<Request> pendingIcons;
    juce::Array<Request> pendingJson;
    std::set<int> requestedIds;
    juce::OwnedArray<juce::Thread> threads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Metadata)
};

/** One batch of requests on a multiplexed client, run on its own low-priority thread. */
class Metadata::RequestThread : public juce::Thread
{
public:
    RequestThread (const juce::String& threadName, juce::Array<Request> requestsToRun);

    ~RequestThread() override;

    /** Sets the exit flag and ends the client's wait at once. Any thread. */
    void stop();

    /** stop(), then waits until the thread has left. Every derived class calls it in its own
        destructor: the thread runs its handlers until then. */
    void stopAndWait();

    void run() override;

protected:
    /** Called on this thread once per request whose transfer finished, with its outcome. */
    virtual void onFinished (const Request& request, Sorvan::MultiplexedCurl::Transfer& transfer) = 0;

    /** Called on this thread, after the run, for every request whose transfer was dropped
        unfinished because the thread was stopped. */
    virtual void onDropped (const Request&) {}

    /** The extra request header lines of a transfer. */
    virtual juce::String getRequestHeaders() { return {}; }

    /** The longest body a transfer may bring. */
    virtual juce::int64 getMaxBodyBytes() const = 0;

    const juce::Array<Request> requests;
    Sorvan::MultiplexedCurl curl { 30 };
};

class Metadata::IconRequestThread final : public Metadata::RequestThread
{
public:
    explicit IconRequestThread (juce::Array<Request> requestsToRun);
    ~IconRequestThread() override;

private:
    void onFinished (const Request& request, Sorvan::MultiplexedCurl::Transfer& transfer) override;
    juce::int64 getMaxBodyBytes() const override;
};

class Metadata::JsonRequestThread final : public Metadata::RequestThread
{
public:
    JsonRequestThread (juce::Array<Request> requestsToRun, ProductManager& productManager, Sorvan::ServerLogin& serverLogin);
    ~JsonRequestThread() override;

private:
    void onFinished (const Request& request, Sorvan::MultiplexedCurl::Transfer& transfer) override;
    void onDropped (const Request& request) override;
    juce::String getRequestHeaders() override;
    juce::int64 getMaxBodyBytes() const override;

    ProductManager& productManager;
    Sorvan::ServerLogin& serverLogin;
};

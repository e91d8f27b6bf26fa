#include "Metadata.h"

#include "AppInfo.h"
#include "AtomicFile.h"
#include "FileListText.h"
#include "Logging.h"
#include "ReplyReader.h"
#include "ServerPaths.h"
#include "Utilities.h"

#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace
{
void logError (const juce::String& text)
{
    Sorvan::Logging::logMessage (text, Sorvan::LogLevel::error);
}

/** The value of the text's leading decimal digits; 0 without any, the largest value on overflow. */
juce::int64 readLeadingDigits (const juce::String& text)
{
    constexpr auto maximum = std::numeric_limits<juce::int64>::max();
    juce::int64 value = 0;

    for (auto c : text)
    {
        if (c < '0' || c > '9')
            break;

        const auto digit = (juce::int64) (c - '0');

        if (value > (maximum - digit) / 10)
            return maximum;

        value = value * 10 + digit;
    }

    return value;
}

/** One pass over a JSON text that builds nothing: whether the text is one whole object, and the
    raw bytes of its own "last_modification" string. A cached document cut short by a crash or a
    copy tool still holds its stamp near the head, but is no document any more. */
class CachedDocumentScan
{
public:
    explicit CachedDocumentScan (std::string_view text)
        : p (text.data())
        , end (text.data() + text.size())
    {
    }

    /** The stamp of the whole document; empty when the text is not one whole JSON object or its
        top level has no "last_modification" text (the last one counts, as in a JSON reader). */
    std::string_view readModification()
    {
        std::string_view modification;
        skipSpace();

        if (! take ('{'))
            return {};

        skipSpace();

        if (! take ('}'))
        {
            for (;;)
            {
                std::string_view name;

                if (! readString (&name))
                    return {};

                skipSpace();

                if (! take (':'))
                    return {};

                skipSpace();

                if (name == "last_modification")
                {
                    modification = {};

                    if (p != end && *p == '"' ? ! readString (&modification) : ! skipValue())
                        return {};
                }
                else if (! skipValue())
                {
                    return {};
                }

                skipSpace();

                if (take ('}'))
                    break;

                if (! take (','))
                    return {};

                skipSpace();
            }
        }

        skipSpace();
        return p == end ? modification : std::string_view();
    }

private:
    // Far deeper than any details document; a deeper text is no cache and is fetched again.
    static constexpr size_t deepestNesting = 256;

    bool take (char c)
    {
        if (p == end || *p != c)
            return false;

        ++p;
        return true;
    }

    // As the framework's JSON reader, which takes any white space of the C locale.
    void skipSpace()
    {
        while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t' || *p == '\f' || *p == '\v'))
            ++p;
    }

    static bool isDigit (char c) { return c >= '0' && c <= '9'; }

    bool skipDigits()
    {
        const auto* start = p;

        while (p != end && isDigit (*p))
            ++p;

        return p != start;
    }

    /** A string at p; its raw bytes between the quotes, escapes checked but kept. */
    bool readString (std::string_view* content)
    {
        if (! take ('"'))
            return false;

        const auto* start = p;

        for (; p != end; ++p)
        {
            const auto c = (unsigned char) *p;

            if (c == '"')
            {
                if (content != nullptr)
                    *content = std::string_view (start, (size_t) (p - start));

                ++p;
                return true;
            }

            if (c < 0x20)
                return false;

            if (c == '\\')
            {
                if (++p == end)
                    return false;

                if (*p == 'u')
                {
                    for (int i = 0; i < 4; ++i)
                        if (++p == end || ! std::isxdigit ((unsigned char) *p))
                            return false;
                }
                else if (std::string_view ("\"\\/bfnrt").find (*p) == std::string_view::npos)
                {
                    return false;
                }
            }
        }

        return false;
    }

    bool skipNumber()
    {
        take ('-');

        if (! take ('0') && ! skipDigits())
            return false;

        if (take ('.') && ! skipDigits())
            return false;

        if (p != end && (*p == 'e' || *p == 'E'))
        {
            ++p;

            if (! take ('+'))
                take ('-');

            return skipDigits();
        }

        return true;
    }

    bool skipWord (std::string_view word)
    {
        if ((size_t) (end - p) < word.size() || std::string_view (p, word.size()) != word)
            return false;

        p += word.size();
        return true;
    }

    bool skipScalar()
    {
        if (p == end)
            return false;

        switch (*p)
        {
            case '"':
                return readString (nullptr);
            case 't':
                return skipWord ("true");
            case 'f':
                return skipWord ("false");
            case 'n':
                return skipWord ("null");
            default:
                return skipNumber();
        }
    }

    /** One value of any kind at p, its containers walked with a stack of their closing brackets
        rather than by recursion. */
    bool skipValue()
    {
        std::string closers;

        for (;;)
        {
            // A value is due.
            if (p != end && (*p == '{' || *p == '['))
            {
                const auto closer = *p == '{' ? '}' : ']';
                ++p;
                skipSpace();

                if (! take (closer))
                {
                    if (closers.size() == deepestNesting)
                        return false;

                    closers.push_back (closer);

                    if (closer == '}' && ! readMemberName())
                        return false;

                    skipSpace();
                    continue;
                }
            }
            else if (! skipScalar())
            {
                return false;
            }

            // A value has ended: close what it ends, or go on to the next value.
            for (;;)
            {
                if (closers.empty())
                    return true;

                skipSpace();

                if (take (closers.back()))
                {
                    closers.pop_back();
                    continue;
                }

                if (! take (','))
                    return false;

                skipSpace();

                if (closers.back() == '}' && ! readMemberName())
                    return false;

                skipSpace();
                break;
            }
        }
    }

    bool readMemberName()
    {
        if (! readString (nullptr))
            return false;

        skipSpace();
        return take (':');
    }

    const char* p;
    const char* const end;
};

/** A transfer's body written beside its target, on the request thread: the write ends with a
    sync, which a busy disk may hold for seconds, so the window never waits for it. Only
    putInPlace, called while the request still counts, gives it the target's name; otherwise it
    goes again. */
class BodyBeside
{
public:
    BodyBeside (const juce::File& target, const std::vector<char>& body)
        : written (target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part"))
    {
        target.getParentDirectory().createDirectory();

        if (! overwriteFileWithData (written, body.data(), body.size()))
        {
            logError ("Write failed: " + target.getFullPathName());
            written.deleteFile();
            written = juce::File();
        }
    }

    ~BodyBeside()
    {
        if (written != juce::File())
            written.deleteFile();
    }

    /** Renames the written body over the target: false when it could not be written or renamed. */
    bool putInPlace (const juce::File& target)
    {
        if (written == juce::File())
            return false;

        const Sorvan::ScopedPathLock lock (target);

        if (std::rename (written.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            logError ("Write failed: " + target.getFullPathName());
            return false;
        }

        written = juce::File();
        return true;
    }

private:
    juce::File written;

    JUCE_DECLARE_NON_COPYABLE (BodyBeside)
};
} // namespace

//==============================================================================
Metadata::Metadata (ProductManager& productManagerToUse, Sorvan::ServerLogin& serverLoginToUse)
    : productManager (productManagerToUse)
    , serverLogin (serverLoginToUse)
{
}

Metadata::~Metadata()
{
    stopRequests();
}

void Metadata::stopRequests()
{
    cancelPendingUpdate();
    pendingIcons.clear();

    // Documents never handed to a thread still hold their pending checks.
    for (int i = 0; i < pendingJson.size(); ++i)
        productManager.releasePendingCheck();

    pendingJson.clear();

    // Ask every thread first, so that all of them wind down together, then wait newest first.
    for (auto* thread : threads)
        static_cast<RequestThread*> (thread)->stop();

    for (int i = threads.size(); --i >= 0;)
        threads.remove (i);
}

//==============================================================================
Metadata::PictureName Metadata::getPictureName (const juce::String& url)
{
    auto name = url.fromLastOccurrenceOf ("/", false, false);

    // Pictures other than vector logos carry the product id before their first "_".
    if (! name.endsWithIgnoreCase (".svg"))
        name = name.fromFirstOccurrenceOf ("_", false, false);

    const auto extension = name.fromLastOccurrenceOf (".", true, false);
    const auto stampText = name.fromLastOccurrenceOf ("_", false, false).upToLastOccurrenceOf (".", false, false);

    return { name.upToLastOccurrenceOf ("_", false, false) + extension, readLeadingDigits (stampText) };
}

std::string Metadata::readCachedModification (const juce::File& document)
{
    const juce::MemoryMappedFile mapped (document, juce::MemoryMappedFile::readOnly);

    if (mapped.getData() == nullptr)
        return {};

    return std::string (CachedDocumentScan ({ static_cast<const char*> (mapped.getData()), mapped.getSize() }).readModification());
}

juce::File Metadata::getPictureCacheFile (const juce::String& cacheName) const
{
    const auto& folder = serverLogin.getUserFolder();

    if (folder == juce::File() || ! Sorvan::isPlainName (cacheName))
        return {};

    return folder.getChildFile ("cache/images").getChildFile (cacheName);
}

//==============================================================================
void Metadata::requestIcon (std::string url, std::function<void()> callback)
{
    if (url.empty())
        return;

    const auto address = juce::String::fromUTF8 (url.c_str());
    const auto picture = getPictureName (address);
    const auto target = getPictureCacheFile (picture.cacheName);

    if (target == juce::File())
    {
        logError ("Refused picture name: " + address);
        return;
    }

    // A missing file reads as time 0.
    if (target.getLastModificationTime().toMilliseconds() / 1000 >= picture.stamp)
        return;

    const auto fullUrl = address.startsWithChar ('/') ? serverLogin.getServerUrl() + address : address;
    pendingIcons.add ({ 0, fullUrl, target, std::move (callback) });
    triggerAsyncUpdate();
}

void Metadata::requestProduct (int productId)
{
    if (! productManager.hasProduct (productId) || requestedIds.count (productId) != 0)
        return;

    requestedIds.insert (productId);
    const auto& product = productManager.getProduct (productId);

    if (requestProductJson (product, {}))
    {
        productManager.loadCachedFileList (product);
        productManager.verifyProduct (productId, false, false);
    }
}

bool Metadata::requestProductJson (const product::Instance& product, std::function<void()> callback)
{
    const auto productId = product.info.PRODUCT_ID;
    const auto cacheFile = productManager.getFileListCacheFile (productId);

    if (cacheFile == juce::File())
        return false;

    const auto cached = readCachedModification (cacheFile);

    if (! cached.empty() && cached == product.info.LAST_MODIFICATION)
        return true;

    productManager.addPendingCheck();

    const auto url = serverLogin.getServerUrl() + "/products/list/" + Sorvan::AppInfo::platformWord + "/" + juce::String (productId) + ".json";
    pendingJson.add ({ productId, url, cacheFile, std::move (callback) });
    triggerAsyncUpdate();
    return false;
}

void Metadata::requestAllProducts()
{
    // The walk counts as a check while it queues the cached lists and their verifications: with
    // every document cached nothing else would be pending, and the trigger the catalogue queued
    // would read the states ahead of them. Its end, counted as a check's, makes it ask again.
    productManager.addPendingCheck();
    const juce::ScopeGuard walked { [this]
                                    { productManager.releasePendingCheck(); } };

    // A copy: requestProduct never changes the registry, but the walk should not depend on it.
    const auto ids = productManager.getProductIds();

    for (auto id : ids)
    {
        if (! productManager.isPrimaryProduct (id))
            continue;

        const auto& product = productManager.getProduct (id);

        if (! product.verifiedAgainst.empty() && product.verifiedAgainst != product.info.LAST_MODIFICATION)
            requestProduct (id);
    }

    for (auto id : ids)
        if (productManager.isPrimaryProduct (id))
            requestProduct (id);
}

void Metadata::clear()
{
    requestedIds.clear();
}

void Metadata::handleAsyncUpdate()
{
    pruneFinishedThreads();

    if (! pendingIcons.isEmpty())
    {
        auto* thread = threads.add (std::make_unique<IconRequestThread> (pendingIcons));
        pendingIcons.clear();
        thread->startThread (juce::Thread::Priority::low);
    }

    if (! pendingJson.isEmpty())
    {
        auto* thread = threads.add (std::make_unique<JsonRequestThread> (pendingJson, productManager, serverLogin));
        pendingJson.clear();
        thread->startThread (juce::Thread::Priority::low);
    }
}

void Metadata::pruneFinishedThreads()
{
    for (int i = threads.size(); --i >= 0;)
        if (! threads.getUnchecked (i)->isThreadRunning())
            threads.remove (i);
}

//==============================================================================
Metadata::RequestThread::RequestThread (const juce::String& threadName, juce::Array<Request> requestsToRun)
    : juce::Thread (threadName)
    , requests (std::move (requestsToRun))
{
}

Metadata::RequestThread::~RequestThread()
{
    // The derived class has waited already; by now its handlers are gone.
    stopAndWait();
}

void Metadata::RequestThread::stopAndWait()
{
    // Never a time-out that can expire: that would kill the thread. The exit flag also ends a
    // wait for the message-manager lock, and the wake-up ends the client's poll.
    stop();
    waitForThreadToExit (-1);
}

void Metadata::RequestThread::stop()
{
    signalThreadShouldExit();
    curl.wakeUp();
}

void Metadata::RequestThread::run()
{
    curl.shouldAbort = [this]
    { return threadShouldExit(); };
    std::vector<bool> finished ((size_t) requests.size(), false);

    for (int i = 0; i < requests.size(); ++i)
    {
        auto onUpdate = [this, i, &finished] (Sorvan::MultiplexedCurl::Transfer& transfer)
        {
            if (! transfer.finished)
                return;

            finished[(size_t) i] = true;
            onFinished (requests.getReference (i), transfer);
        };

        curl.addRequest (requests.getReference (i).url, std::move (onUpdate), getRequestHeaders(), getMaxBodyBytes());
    }

    curl.run();

    for (int i = 0; i < requests.size(); ++i)
        if (! finished[(size_t) i])
            onDropped (requests.getReference (i));
}

//==============================================================================
Metadata::IconRequestThread::IconRequestThread (juce::Array<Request> requestsToRun)
    : RequestThread ("IconRequestThread", std::move (requestsToRun))
{
    curl.userAgent = juce::String (Sorvan::AppInfo::applicationWord) + "/" + Sorvan::AppInfo::version;
}

Metadata::IconRequestThread::~IconRequestThread()
{
    stopAndWait();
}

void Metadata::IconRequestThread::onFinished (const Request& request, Sorvan::MultiplexedCurl::Transfer& transfer)
{
    if (transfer.tooLarge)
        Sorvan::logRefusedReply ("picture " + request.url, Sorvan::describeTooLarge (transfer.maxBodyBytes));

    if (! transfer.succeeded)
    {
        logError ("Failed to download: " + transfer.errorText + " " + request.url);
        return;
    }

    if (threadShouldExit())
        return;

    BodyBeside body (request.target, transfer.body);

    // A stop (a sign-out, a new sign-in) while it was written leaves the old picture in place.
    const juce::MessageManagerLock lock (this);

    if (! lock.lockWasGained())
        return;

    body.putInPlace (request.target);

    if (request.callback != nullptr)
        request.callback();
}

juce::int64 Metadata::IconRequestThread::getMaxBodyBytes() const
{
    // Pictures are a few hundred kilobytes; anything near this is no picture to show.
    return juce::int64 (32) << 20;
}

//==============================================================================
Metadata::JsonRequestThread::JsonRequestThread (juce::Array<Request> requestsToRun, ProductManager& productManagerToUse, Sorvan::ServerLogin& serverLoginToUse)
    : RequestThread ("JsonRequestThread", std::move (requestsToRun))
    , productManager (productManagerToUse)
    , serverLogin (serverLoginToUse)
{
}

Metadata::JsonRequestThread::~JsonRequestThread()
{
    stopAndWait();
}

juce::int64 Metadata::JsonRequestThread::getMaxBodyBytes() const
{
    return ProductManager::maxFileListBytes; // the document carries the product's file list
}

juce::String Metadata::JsonRequestThread::getRequestHeaders()
{
    return serverLogin.getCookieHeader();
}

void Metadata::JsonRequestThread::onFinished (const Request& request, Sorvan::MultiplexedCurl::Transfer& transfer)
{
    // The document is read and written here, and the window only takes in the outcome: it may
    // list a hundred thousand files, and its write ends with a sync a busy disk may hold long.
    juce::String name;
    auto known = false;

    {
        const juce::MessageManagerLock lock (this);
        known = lock.lockWasGained() && productManager.hasProduct (request.id);

        if (known)
            name = productManager.getProduct (request.id).info.DISPLAY_NAME;
    }

    std::optional<BodyBeside> body;
    auto isDocument = false;
    auto notText = false;

    if (known && ! threadShouldExit())
    {
        if (transfer.tooLarge)
            Sorvan::logRefusedReply ("details document of " + name, Sorvan::describeTooLarge (transfer.maxBodyBytes));

        // Only a details document replaces the cache: an error page sent as 200 would leave the
        // product without a list until the next good reply. Its bytes are cached as they came,
        // so they must be text through and through.
        const auto text = transfer.succeeded ? textFromStrictUtf8 (transfer.body.data(), transfer.body.size()) : std::nullopt;
        notText = transfer.succeeded && ! text.has_value();
        // Read as a file list is: its "urls" object holds a member per file, more than the
        // framework's reader reads in time.
        isDocument = text.has_value() && ProductManager::isFileListDocument (FileListText::read (*text, "details document of " + name).object);

        if (isDocument)
            body.emplace (request.target, transfer.body);

    }

    if (known && ! threadShouldExit())
    {
        const juce::MessageManagerLock lock (this);

        if (lock.lockWasGained() && productManager.hasProduct (request.id))
        {
            const auto& product = productManager.getProduct (request.id);

            if (! isDocument)
            {
                if (notText)
                    logError ("Details document is not UTF-8: " + request.url);
                else
                    logError ("Failed to download json for: " + product.info.DISPLAY_NAME);

                // Its files were not checked against the server's list: a state remembered from
                // an earlier run must not pass for one found now. A busy product's own job
                // decides its state.
                productManager.updateProduct (request.id, [] (product::Instance& p)
                                              {
                    if (p.isIdle())
                        p.state = product::Instance::unknown; });
            }
            else
            {
                body->putInPlace (request.target);
                productManager.loadCachedFileList (product);
                productManager.verifyProduct (request.id, false, false);
            }
        }
    }

    // Whatever became of the document: a check that is never released would keep the
    // automatic updates from ever starting.
    productManager.releasePendingCheck();
}

void Metadata::JsonRequestThread::onDropped (const Request&)
{
    productManager.releasePendingCheck();
}

/*
 * Drives one libcurl easy handle through a private multi handle, so that the owning thread can
 * pull a response body step by step as an input stream. connect() sets the options and header list
 * once under the lock, then pumps until body bytes are buffered or the transfer ends; read() and
 * skipTo() pump further whenever the buffer runs dry. libcurl's callbacks fill receiveBuffer, feed
 * the POST body from requestBody and collect the last response's headers. cleanup() may come from
 * another thread: there it only sets closeRequested and wakes the poll, and the driving thread
 * frees the handles at its next locked step.
 */
#include "CurlInputStreamImpl.h"

#include "CurlManager.h"
#include "CurlRequests.h"
#include "CurlSecurity.h"
#include "ExceptionBoundary.h"
#include "Logging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Sorvan
{
namespace
{
// juce::URL keeps its file uploads private and offers no accessor. Naming a private member in an
// explicit instantiation is exempt from access checking, which is the one portable way to read
// them: the multipart body below needs each upload's field name, file name, type and content.
struct UploadsOfUrl
{
    friend auto uploadsMember (UploadsOfUrl);
};

template <typename Tag, auto member>
struct PrivateMemberAccess
{
    friend auto uploadsMember (Tag) { return member; }
};

// Instantiating the template defines the friend uploadsMember (UploadsOfUrl), which returns the
// member pointer to juce::URL::filesToUpload; getUploads applies it to a URL with .*.
template struct PrivateMemberAccess<UploadsOfUrl, &juce::URL::filesToUpload>;

const auto& getUploads (const juce::URL& url)
{
    return url.*uploadsMember (UploadsOfUrl());
}

// Joins the parameters as escaped name=value pairs separated by '&'. A parameter with an empty
// value is written as its name alone, so a=1 with an empty b gives "a=1&b".
juce::String getEncodedParameters (const juce::URL& url)
{
    const auto& names = url.getParameterNames();
    const auto& values = url.getParameterValues();
    juce::String encoded;

    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            encoded << '&';

        encoded << juce::URL::addEscapeChars (names[i], true);

        if (values[i].isNotEmpty())
            encoded << '=' << juce::URL::addEscapeChars (values[i], true);
    }

    return encoded;
}

/** The body of a POST and the header line that describes it, as the framework builds them for a
    juce::URL: a multipart form when the URL carries file uploads, else its parameters
    form-encoded followed by its POST data. The length is left to libcurl: a length line of our
    own would survive libcurl's switch to GET after a 302 and stall that request. */
void buildPostBody (const juce::URL& url, juce::String& headers, juce::MemoryBlock& body)
{
    juce::MemoryOutputStream data (body, false);
    const auto& uploads = getUploads (url);

    if (uploads.size() > 0)
    {
        // A random 64-bit value in hex is the boundary. Each part is closed by "\r\n--" plus the
        // boundary, and the "--" after the last part ends the form.
        const auto boundary = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        headers << "Content-Type: multipart/form-data; boundary=" << boundary << "\r\n";

        data << "--" << boundary;

        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();

        // Plain parameters come first as fields without a filename, their values written
        // unescaped.
        for (int i = 0; i < names.size(); ++i)
            data << "\r\nContent-Disposition: form-data; name=\"" << names[i]
                 << "\"\r\n\r\n"
                 << values[i]
                 << "\r\n--" << boundary;

        for (auto* upload : uploads)
        {
            data << "\r\nContent-Disposition: form-data; name=\"" << upload->parameterName
                 << "\"; filename=\"" << upload->filename << "\"\r\n";

            if (upload->mimeType.isNotEmpty())
                data << "Content-Type: " << upload->mimeType << "\r\n";

            data << "Content-Transfer-Encoding: binary\r\n\r\n";

            // An upload holds either data in memory or a file; writing a juce::File to the stream
            // writes the file's contents.
            if (upload->data != nullptr)
                data << *upload->data;
            else
                data << upload->file;

            data << "\r\n--" << boundary;
        }

        data << "--\r\n";
        return;
    }

    // Without uploads, the body is the form-encoded parameters directly followed by the raw POST
    // data. A Content-Type already among the extra headers is kept.
    data << getEncodedParameters (url);
    data << url.getPostDataAsMemoryBlock();

    if (! headers.containsIgnoreCase ("Content-Type"))
        headers << "Content-Type: application/x-www-form-urlencoded\r\n";
}

juce::String getLibraryVersionText()
{
    if (const auto* info = curl_version_info (CURLVERSION_NOW); info != nullptr && info->version != nullptr)
        return juce::String::fromUTF8 (info->version);

    return {};
}

// Progress counts are 64-bit but the listener takes int, so anything above INT_MAX is reported as
// INT_MAX.
int clampToInt (juce::uint64 value) noexcept
{
    return (int) std::min<juce::uint64> (value, (juce::uint64) std::numeric_limits<int>::max());
}

// The limit for a connect time-out of 0: long enough for a slow network, short enough that an
// unreachable server fails while somebody is still waiting for the answer.
constexpr long defaultConnectTimeoutSeconds = 30;
constexpr long lowSpeedLimitBytesPerSecond = 100;
constexpr long lowSpeedTimeSeconds = 10;
// When libcurl names no timer, a poll waits at most 5 s; with an abort test set, pump wakes at
// least every 100 ms to ask it.
constexpr long waitWithoutTimerMs = 5000;
constexpr int abortTestIntervalMs = 100;
} // namespace

//==============================================================================
CurlInputStream::Impl::Impl (const juce::URL& urlToUse, bool shouldUsePost)
    : curlManager (CurlManager::getInstance())
    , url (urlToUse)
    , usePost (shouldUsePost)
    , verb (shouldUsePost ? "POST" : "GET")
{
    // Both handles are made under the manager's lock, and the easy handle joins its own multi
    // handle at once. On failure, cleanup() runs on this thread, because no driving thread is
    // recorded yet, so it frees whatever was made and sets closeRequested.
    bool created = false;

    {
        const juce::ScopedLock managerLock (curlManager->getLock());
        multiHandle = curl_multi_init();

        if (multiHandle != nullptr)
        {
            easyHandle = curl_easy_init();
            created = easyHandle != nullptr && curl_multi_add_handle (multiHandle, easyHandle) == CURLM_OK;
        }
    }

    if (! created)
    {
        cleanup();
        Logging::logMessage ("curl initialization failed", LogLevel::error);
    }
}

CurlInputStream::Impl::~Impl()
{
    // The lock keeps a cleanup() from another thread out while the handles are freed.
    const juce::ScopedLock sl (lock);
    jassert (! waiting); // the owner destroys the stream, so nobody can be driving it
    closeRequested = true;
    freeHandles();
}

void CurlInputStream::Impl::appendExtraHeaders (const juce::String& headers)
{
    // Each block is kept line-terminated: "\r\n" is added before it when the existing text lacks a
    // final newline, and after it likewise. For example, "A: 1" and then "B: 2" become "A: 1\r\nB:
    // 2\r\n".
    if (requestHeaders.isNotEmpty() && ! requestHeaders.endsWith ("\n"))
        requestHeaders << "\r\n";

    requestHeaders << headers;

    if (requestHeaders.isNotEmpty() && ! requestHeaders.endsWith ("\n"))
        requestHeaders << "\r\n";
}

// Zero is ignored, so lastCurlCode keeps the latest failure code for getErrorText even after later
// calls succeed.
void CurlInputStream::Impl::noteCurlCode (int code) noexcept
{
    if (code != 0)
        lastCurlCode = code;
}

//==============================================================================
CURLcode CurlInputStream::Impl::setOptions()
{
    // The header text ends in a line break before buildPostBody appends its Content-Type line, so
    // that line stands on its own.
    if (! requestHeaders.endsWith ("\n"))
        requestHeaders << "\r\n";

    if (usePost)
    {
        buildPostBody (url, requestHeaders, requestBody);

        if (! requestHeaders.endsWith ("\n"))
            requestHeaders << "\r\n";
    }

    // For a POST the parameters travel in the body, so the address leaves them out; a GET carries
    // them in the query.
    const auto address = url.toString (! usePost);
    const auto userAgent = "curl/" + getLibraryVersionText();

    // Setting stops at the first option that libcurl refuses; its code is the result.
    CURLcode result = CURLE_OK;
    const auto set = [this, &result] (CURLoption option, auto value)
    {
        if (result == CURLE_OK)
            result = curl_easy_setopt (easyHandle, option, value);
    };

    set (CURLOPT_URL, address.toRawUTF8());
    set (CURLOPT_WRITEDATA, this);
    set (CURLOPT_WRITEFUNCTION, &Impl::receiveCallback);
    set (CURLOPT_NOSIGNAL, 1L);
    set (CURLOPT_MAXREDIRS, (long) maximumRedirects);
    set (CURLOPT_USERAGENT, userAgent.toRawUTF8());
    set (CURLOPT_FOLLOWLOCATION, maximumRedirects > 0 ? 1L : 0L);

    // applySecureTransferOptions runs only if every earlier option was accepted. Its code becomes
    // the result, so a refusal there also skips the options after it.
    if (result == CURLE_OK)
        result = applySecureTransferOptions (easyHandle);

    set (CURLOPT_ERRORBUFFER, errorBuffer);
    // An empty encoding string lets libcurl offer every encoding it supports and decode the body;
    // this is why connect() drops the announced length when Content-Encoding is present.
    set (CURLOPT_ACCEPT_ENCODING, "");
    set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);

    if (usePost)
    {
        set (CURLOPT_READDATA, this);
        set (CURLOPT_READFUNCTION, &Impl::uploadCallback);
        set (CURLOPT_SEEKDATA, this);
        set (CURLOPT_SEEKFUNCTION, &Impl::seekCallback);
        set (CURLOPT_POST, 1L);
        // libcurl gets the body length here rather than from a header line. uploadCallback feeds
        // requestBody, and seekCallback lets libcurl rewind it, for example to send it again after
        // a redirect.
        set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) requestBody.getSize());
    }

    // A custom method is set only when verb differs from the one that usePost implies.
    if (verb != (usePost ? "POST" : "GET"))
        set (CURLOPT_CUSTOMREQUEST, verb.toRawUTF8());

    set (CURLOPT_HEADERDATA, this);
    set (CURLOPT_HEADERFUNCTION, &Impl::headerCallback);

    if (connectTimeoutMs >= 0)
    {
        // Rounds up: 1500 ms gives 2 s and 1 ms gives 1 s, while 0 takes the 30 s default. A
        // negative time-out sets none of these three options.
        const auto seconds = connectTimeoutMs > 0 ? (long) (((juce::int64) connectTimeoutMs + 999) / 1000)
                                                  : defaultConnectTimeoutSeconds;

        set (CURLOPT_CONNECTTIMEOUT, seconds);
        set (CURLOPT_LOW_SPEED_LIMIT, lowSpeedLimitBytesPerSecond);
        set (CURLOPT_LOW_SPEED_TIME, lowSpeedTimeSeconds);
    }

    // A total time-out applies only when one above 0 has been set.
    if (totalTimeoutMs > 0)
        set (CURLOPT_TIMEOUT_MS, (long) totalTimeoutMs);

    // A declared length over the bound is refused before the body; receiveCallback counts the rest.
    if (maxBodyBytes > 0)
        set (CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) maxBodyBytes);

    return result;
}

bool CurlInputStream::Impl::setHeaderList()
{
    if (requestHeaders.isEmpty())
        return true;

    for (const auto& line : juce::StringArray::fromLines (requestHeaders))
    {
        auto* extended = curl_slist_append (headerList, line.toRawUTF8());

        if (extended == nullptr)
            return false; // the list built so far is freed with the handles

        headerList = extended;
    }

    // A list that is still empty after the loop counts as a failure, like an append that failed.
    if (headerList == nullptr)
        return false;

    if (const auto rc = curl_easy_setopt (easyHandle, CURLOPT_HTTPHEADER, headerList); rc != CURLE_OK)
    {
        noteCurlCode (rc);
        return false;
    }

    return true;
}

// Under the lock, the first call records this thread as the driver and sets everything up; a later
// call that finds the request open only answers true. A setup failure frees the handles through
// cleanup() on this same thread.
bool CurlInputStream::Impl::connect (std::function<bool (int, int)> progress)
{
    {
        const juce::ScopedLock sl (lock);
        drivingThread = juce::Thread::getCurrentThreadId();

        if (closeIfRequested())
            return false;

        if (connectStarted)
            return true;

        connectStarted = true;

        if (const auto rc = setOptions(); rc != CURLE_OK)
        {
            noteCurlCode (rc);
            cleanup();
            return false;
        }

        if (! setHeaderList())
        {
            cleanup();
            return false;
        }
    }

    uploadProgress = std::move (progress);

    if (usePost)
        uploadSource = &requestBody;

    juce::int64 lastReportedUpload = -1;

    // Pumps until body bytes wait, the transfer has finished or failed, or a close is requested.
    // The upload listener hears each change in the sent count, and its false answer closes the
    // request.
    for (;;)
    {
        {
            const juce::ScopedLock sl (lock);

            if (closeIfRequested())
                return false;
        }

        if (finished || transferError != 0 || getBufferedBytes() > 0)
            break;

        pump();

        if (usePost && uploadProgress != nullptr && (juce::int64) uploadPosition != lastReportedUpload)
        {
            lastReportedUpload = (juce::int64) uploadPosition;

            if (! uploadProgress (clampToInt (uploadPosition), clampToInt (requestBody.getSize())))
            {
                cleanup();
                return false;
            }
        }
    }

    // Only connecting reports the upload, and the listener need not outlive the call.
    uploadProgress = nullptr;

    // A close requested since the last pump is honoured before the handles are queried.
    const juce::ScopedLock sl (lock);

    if (closeIfRequested())
        return false;

    long code = 0;

    if (const auto rc = curl_easy_getinfo (easyHandle, CURLINFO_RESPONSE_CODE, &code); rc == CURLE_OK)
        statusCode = (int) code;
    else
        noteCurlCode (rc);

    // contentLength stays -1 when the length cannot be read or the body is encoded; libcurl itself
    // reports -1 when no length was announced.
    contentLength = -1;

    // libcurl decodes an encoded body, so the announced length is not the length delivered.
    if (! parseHttpHeaders (responseHeaderText).getAllKeys().contains ("content-encoding", true))
    {
        curl_off_t length = -1;

        if (const auto rc = curl_easy_getinfo (easyHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length); rc == CURLE_OK)
            contentLength = (juce::int64) length;
        else
            noteCurlCode (rc);
    }

    return true;
}

//==============================================================================
void CurlInputStream::Impl::pump()
{
    // One wait-and-perform step. An abort test that answers true fails the transfer with
    // CURLE_ABORTED_BY_CALLBACK without calling libcurl.
    if (transferError != 0)
        return;

    if (abortTest != nullptr && abortTest())
    {
        const juce::ScopedLock sl (lock);
        transferError = CURLE_ABORTED_BY_CALLBACK;
        noteCurlCode (transferError);
        return;
    }

    CURLM* multi = nullptr;
    int waitMs = 0;

    {
        const juce::ScopedLock sl (lock);
        drivingThread = juce::Thread::getCurrentThreadId();

        if (closeIfRequested() || multiHandle == nullptr)
            return;

        long timeoutMs = -1;
        // The CURLMcode is kept in transferError, so any non-zero code ends the transfer.
        transferError = curl_multi_timeout (multiHandle, &timeoutMs);

        if (transferError != 0)
        {
            noteCurlCode (transferError);
            return;
        }

        // For example, if libcurl asks for 250 ms and an abort test is set, the poll waits 100 ms;
        // with no timer and no test it waits 5000 ms.
        waitMs = timeoutMs < 0 ? (int) waitWithoutTimerMs
                               : (int) std::min<long> (timeoutMs, std::numeric_limits<int>::max());

        if (abortTest != nullptr)
            waitMs = std::min (waitMs, abortTestIntervalMs);

        // The handle is copied and waiting is set under the lock, so that cleanup() knows to wake
        // this poll.
        multi = multiHandle;
        waiting = true;
    }

    // Outside the lock, so that cleanup() from another thread can wake this wait.
    const auto pollResult = curl_multi_poll (multi, nullptr, 0, waitMs, nullptr);

    const juce::ScopedLock sl (lock);
    waiting = false;

    // A close that arrived during the wait is completed here, on the driving thread.
    if (closeRequested)
    {
        freeHandles();
        return;
    }

    if (pollResult != CURLM_OK)
    {
        transferError = pollResult;
        noteCurlCode (pollResult);
        return;
    }

    int running = 0;
    CURLMcode result;

    // perform is repeated while it asks to be called again, and every non-zero code is noted.
    do
    {
        result = curl_multi_perform (multiHandle, &running);
        noteCurlCode (result);
    } while (result == CURLM_CALL_MULTI_PERFORM);

    transferError = result;

    // While the transfer runs, the step ends here. Once running reaches 0, the easy handle's
    // completion message supplies the transfer's CURLcode, and finished is set even when no such
    // message turns up.
    if (result != CURLM_OK || running != 0)
        return;

    int messagesLeft = 0;

    while (auto* message = curl_multi_info_read (multiHandle, &messagesLeft))
    {
        if (message->msg != CURLMSG_DONE || message->easy_handle != easyHandle)
            continue;

        transferError = message->data.result;
        noteCurlCode (transferError);
        break;
    }

    finished = true;
}

// Only the driving thread completes a pending close here; other threads just read the state, so
// they never free the handles.
bool CurlInputStream::Impl::hasEnded()
{
    const juce::ScopedLock sl (lock);

    if (drivingThread == juce::Thread::getCurrentThreadId())
        closeIfRequested();

    return finished || transferError != 0 || isClosed();
}

// True when receiveCallback refused data over the bound, or when libcurl refused a declared length
// over CURLOPT_MAXFILESIZE.
bool CurlInputStream::Impl::isBodyTooLarge() const noexcept
{
    return bodyTooLarge || transferError == CURLE_FILESIZE_EXCEEDED;
}

bool CurlInputStream::Impl::hasHandles()
{
    const juce::ScopedLock sl (lock);
    return ! isClosed();
}

bool CurlInputStream::Impl::hasCompletedTransfer()
{
    const juce::ScopedLock sl (lock);
    return finished && transferError == 0 && ! closeRequested;
}

bool CurlInputStream::Impl::isExhausted()
{
    return hasEnded() && getBufferedBytes() == 0;
}

// receiveOffset marks the first unread byte. Once everything is read, the buffer is emptied and
// the offset reset, so the buffer does not grow across reads.
void CurlInputStream::Impl::consumeBuffered (size_t count) noexcept
{
    receiveOffset += count;

    if (receiveOffset == receiveBuffer.size())
    {
        receiveBuffer.clear();
        receiveOffset = 0;
    }
}

// Buffered bytes are copied first, and pump runs only when the buffer is empty and the transfer
// has not ended. The result may be fewer bytes than wanted, and 0 at the end. bytesToSkip is
// cleared so that receive keeps every byte for the reader.
int CurlInputStream::Impl::read (char* destination, int bytesWanted)
{
    int copied = 0;

    while (copied < bytesWanted)
    {
        if (getBufferedBytes() > 0)
        {
            const auto count = std::min (getBufferedBytes(), (size_t) (bytesWanted - copied));
            std::memcpy (destination + copied, receiveBuffer.data() + receiveOffset, count);
            consumeBuffered (count);
            copied += (int) count;
            position += (juce::int64) count;
            continue;
        }

        if (hasEnded())
            break;

        bytesToSkip = 0;
        pump();
    }

    return copied;
}

// Buffered bytes are dropped first; then bytesToSkip makes receive discard arriving data without
// buffering it. For example, at position 10 with 4 bytes buffered, skipTo (100) drops those 4 and
// asks receive to drop up to 86 more. Each pump's decrease of bytesToSkip counts as skipped. If
// the body ends short, the result is false, but position still advances by what was skipped.
bool CurlInputStream::Impl::skipTo (juce::int64 newPosition)
{
    const auto distance = newPosition - position;

    if (distance < 0)
        return false;

    juce::int64 skipped = 0;

    while (skipped < distance)
    {
        if (getBufferedBytes() > 0)
        {
            const auto count = (size_t) std::min ((juce::int64) getBufferedBytes(), distance - skipped);
            consumeBuffered (count);
            skipped += (juce::int64) count;
            continue;
        }

        if (hasEnded())
            break;

        bytesToSkip = (juce::uint64) (distance - skipped);
        const auto before = bytesToSkip;
        pump();
        skipped += (juce::int64) (before - bytesToSkip);
    }

    bytesToSkip = 0;
    position += skipped;
    return skipped == distance;
}

//==============================================================================
juce::String CurlInputStream::Impl::getErrorText()
{
    // Reading the text clears the buffer, so each libcurl message is reported once; the last
    // non-zero code follows in brackets.
    auto text = juce::String::fromUTF8 (errorBuffer, (int) strnlen (errorBuffer, sizeof (errorBuffer)));
    std::fill (std::begin (errorBuffer), std::end (errorBuffer), 0);

    if (lastCurlCode > 0)
        text << juce::String::formatted (" [%d]", lastCurlCode);

    return text;
}

void CurlInputStream::Impl::cleanup()
{
    const juce::ScopedLock sl (lock);
    closeRequested = true;

    // From another thread only the request is closed: the driving thread, woken from its wait,
    // frees the handles itself at its next step (or the destructor does), so that libcurl's
    // handles are only ever touched by the thread that drives them.
    if (drivingThread != nullptr && drivingThread != juce::Thread::getCurrentThreadId())
    {
        if (waiting && multiHandle != nullptr)
            curl_multi_wakeup (multiHandle);

        return;
    }

    freeHandles();
}

bool CurlInputStream::Impl::closeIfRequested()
{
    if (closeRequested)
        freeHandles();

    return isClosed();
}

// The easy handle leaves the multi handle before either is cleaned up. Each pointer is nulled, so
// a second call does nothing.
void CurlInputStream::Impl::freeHandles()
{
    if (easyHandle != nullptr)
    {
        if (multiHandle != nullptr)
            curl_multi_remove_handle (multiHandle, easyHandle);

        curl_easy_cleanup (easyHandle);
        easyHandle = nullptr;
    }

    curl_slist_free_all (headerList);
    headerList = nullptr;

    if (multiHandle != nullptr)
    {
        curl_multi_cleanup (multiHandle);
        multiHandle = nullptr;
    }
}

//==============================================================================
// libcurl's callbacks all run inside curl_multi_perform, on the driving thread, with the lock held.

size_t CurlInputStream::Impl::receiveCallback (char* data, size_t size, size_t count, void* context)
{
    auto& self = *static_cast<Impl*> (context);

    if (self.isClosed() || self.transferError != 0)
        return 0; // makes libcurl abort the transfer

    const auto total = size * count;

    // For example, with a 1 MiB bound and 1,048,000 bytes already arrived, a 1,000-byte piece
    // makes 1,049,000, which is over 1,048,576. bodyTooLarge is then set and returning 0 stops the
    // transfer.
    if (self.maxBodyBytes > 0 && self.bodyBytesArrived + total > (juce::uint64) self.maxBodyBytes)
    {
        self.bodyTooLarge = true;
        return 0;
    }

    self.bodyBytesArrived += total;
    size_t accepted = 0;

    // No exception may unwind through libcurl: one here (out of memory) fails this transfer.
    runCatching ("a request's receive callback", [&]
                 { accepted = self.receive (data, total); });
    return accepted;
}

size_t CurlInputStream::Impl::receive (char* data, size_t total)
{
    auto& self = *this;
    auto remaining = total;

    // Bytes being skipped are dropped before buffering; skipTo reads the fall of bytesToSkip as
    // progress.
    if (self.bytesToSkip > 0)
    {
        const auto dropped = (size_t) std::min<juce::uint64> (self.bytesToSkip, remaining);
        self.bytesToSkip -= dropped;
        data += dropped;
        remaining -= dropped;
    }

    if (remaining > 0)
    {
        // What was read goes before the buffer grows, once it is at least half of it.
        if (self.receiveOffset > 0 && self.receiveOffset >= self.getBufferedBytes())
        {
            self.receiveBuffer.erase (self.receiveBuffer.begin(), self.receiveBuffer.begin() + (std::ptrdiff_t) self.receiveOffset);
            self.receiveOffset = 0;
        }

        self.receiveBuffer.insert (self.receiveBuffer.end(), data, data + remaining);
    }

    // All of total is reported as taken, skipped bytes included, so libcurl goes on.
    return total;
}

size_t CurlInputStream::Impl::uploadCallback (char* data, size_t size, size_t count, void* context)
{
    auto& self = *static_cast<Impl*> (context);

    // Copies the next piece of uploadSource from uploadPosition; once the body is used up it
    // returns 0, which ends the body for libcurl.
    if (self.isClosed() || self.uploadSource == nullptr || self.transferError != 0)
        return 0;

    const auto bodySize = (juce::uint64) self.uploadSource->getSize();
    const auto available = self.uploadPosition < bodySize ? bodySize - self.uploadPosition : 0;
    const auto copied = (size_t) std::min<juce::uint64> (size * count, available);

    if (copied > 0)
        std::memcpy (data, static_cast<const char*> (self.uploadSource->getData()) + self.uploadPosition, copied);

    self.uploadPosition += copied;
    return copied;
}

// For example, with a 500-byte body, SEEK_CUR at 450 with offset 100 clamps to 500, and SEEK_END
// with offset -600 clamps to 0. An unknown origin leaves the position as it is.
int CurlInputStream::Impl::seekCallback (void* context, curl_off_t offset, int origin)
{
    auto& self = *static_cast<Impl*> (context);
    const auto bodySize = (juce::int64) self.requestBody.getSize();

    juce::int64 base = 0;

    switch (origin)
    {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = std::min ((juce::int64) self.uploadPosition, bodySize);
            break;
        case SEEK_END:
            base = bodySize;
            break;
        default:
            return CURL_SEEKFUNC_OK;
    }

    // Kept inside the body, so the upload callback never reads outside it.
    juce::int64 target;

    if (offset < -base)
        target = 0;
    else if (offset > bodySize - base)
        target = bodySize;
    else
        target = base + (juce::int64) offset;

    self.uploadPosition = (juce::uint64) target;
    return CURL_SEEKFUNC_OK;
}

// libcurl passes one header line per call. A status line beginning "HTTP/" clears earlier text, so
// after a redirect only the final response's headers remain for connect()'s Content-Encoding
// check.
size_t CurlInputStream::Impl::headerCallback (char* data, size_t size, size_t count, void* context)
{
    auto& self = *static_cast<Impl*> (context);

    if (self.isClosed() || self.transferError != 0)
        return 0;

    const auto total = size * count;
    size_t accepted = 0;

    runCatching ("a request's header callback", [&]
                 {
        // A broken UTF-8 piece shows as U+FFFD, as in every text read from outside.
        const auto line = juce::String::fromUTF8 (data, (int) total);

        if (line.containsChar (':'))
            self.responseHeaderText << line;
        else if (line.startsWithIgnoreCase ("HTTP/"))
            self.responseHeaderText.clear(); // a new response begins: keep only the last one's headers
        else
            self.responseHeaderText << line;

        accepted = total; });

    return accepted;
}
} // namespace Sorvan

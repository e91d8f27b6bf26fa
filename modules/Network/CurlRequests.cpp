/*
 * Opens and reads HTTP requests through CurlInputStream. createInputStream configures a stream,
 * connects it and reports status and headers, and the two download helpers read a whole body
 * through it. Local file URLs skip curl and open the file. parseHttpHeaders turns response header
 * text into name/value pairs, joining repeated names with commas.
 */
#include "CurlRequests.h"

#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"

#include <curl/curl.h>

namespace Sorvan
{
std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url,
                                                      bool usePost,
                                                      UploadProgressCallback progressCallback,
                                                      void* progressCallbackContext,
                                                      const juce::String& extraHeaders,
                                                      int connectTimeoutMs,
                                                      juce::StringPairArray* responseHeaders,
                                                      int* statusCode,
                                                      int numRedirectsToFollow,
                                                      const juce::String& httpRequestCmd,
                                                      int totalTimeoutMs)
{
    if (url.isLocalFile())
        return url.getLocalFile().createInputStream();

    auto stream = std::make_unique<CurlInputStream> (url, usePost);

    // Adapts the C-style callback and its context pointer to the stream's listener interface,
    // passing its return value straight back.
    struct ProgressCallbackCaller : public CurlInputStream::Listener
    {
        ProgressCallbackCaller (UploadProgressCallback callbackToUse, void* contextToUse)
            : callback (callbackToUse)
            , context (contextToUse)
        {
        }

        bool uploadProgress (CurlInputStream&, int bytesSent, int totalBytes) override
        {
            return callback (context, bytesSent, totalBytes);
        }

        UploadProgressCallback callback;
        void* context;
    };

    std::unique_ptr<ProgressCallbackCaller> caller;

    if (progressCallback != nullptr)
        caller = std::make_unique<ProgressCallbackCaller> (progressCallback, progressCallbackContext);

    auto& impl = stream->getImpl();

    if (extraHeaders.isNotEmpty())
        stream->withExtraHeaders (extraHeaders);

    if (connectTimeoutMs != 0)
        stream->withConnectionTimeout (connectTimeoutMs);

    if (httpRequestCmd.isNotEmpty())
        impl.setVerb (httpRequestCmd);

    impl.setMaximumRedirects (numRedirectsToFollow);
    impl.setTotalTimeout (totalTimeoutMs);

    const auto connected = stream->connect (caller.get());

    // Status and headers are reported even when connecting failed, so a caller sees an error
    // response, or -1 when none arrived.
    if (statusCode != nullptr)
        *statusCode = impl.getStatusCode();

    if (responseHeaders != nullptr)
        responseHeaders->addArray (parseHttpHeaders (impl.getResponseHeaderText()));

    // A stream comes back only when connect succeeded, no multi call or transfer failed, and the
    // request still holds its handles; otherwise the stream is destroyed and null is returned.
    if (connected && impl.getTransferError() == 0 && impl.hasHandles())
        return stream;

    return {};
}

bool downloadToMemory (const juce::URL& url, juce::MemoryBlock& destination, bool usePost, juce::StringPairArray* responseHeaders)
{
    // Follows at most 5 redirects with no connect timeout, and the body is read with no size
    // bound.
    auto stream = url.isLocalFile() ? url.getLocalFile().createInputStream()
                                    : createInputStream (url, usePost, nullptr, nullptr, {}, 0, responseHeaders, nullptr, 5, {});

    if (stream == nullptr)
        return false;

    stream->readIntoMemoryBlock (destination);
    // True even if reading stopped early; only a stream that could not be opened gives false.
    return true;
}

juce::String downloadAsString (const juce::URL& url, bool usePost, int timeLimitMs, int maxBytes, bool* tooLong)
{
    if (tooLong != nullptr)
        *tooLong = false;

    // timeLimitMs serves as both the connect and the total timeout; 0 sets neither here.
    auto stream = url.isLocalFile() ? url.getLocalFile().createInputStream()
                                    : createInputStream (url, usePost, nullptr, nullptr, {}, timeLimitMs, nullptr, nullptr, 5, {}, timeLimitMs);

    if (stream == nullptr)
        return {};

    // One byte past the bound tells a longer body; the rest is never fetched.
    juce::MemoryOutputStream body;
    body.writeFromInputStream (*stream, maxBytes > 0 ? (juce::int64) maxBytes + 1 : -1);

    // With maxBytes 100, a body of 101 bytes or more lands here and gives an empty string.
    if (maxBytes > 0 && body.getDataSize() > (size_t) maxBytes)
    {
        if (tooLong != nullptr)
            *tooLong = true;

        return {};
    }

    auto text = body.toString();

    // A request cut off by its limit gives nothing rather than the part that arrived.
    if (auto* curlStream = dynamic_cast<CurlInputStream*> (stream.get()); timeLimitMs > 0 && curlStream != nullptr && curlStream->getImpl().getTransferError() != 0)
        return {};

    return text;
}

juce::StringPairArray parseHttpHeaders (const juce::String& headerText)
{
    // Keys ignore case, so "Content-Type" and "content-type" merge into one entry.
    juce::StringPairArray headers (true);

    for (const auto& line : juce::StringArray::fromLines (headerText))
    {
        if (line.isEmpty())
            continue;

        // A line without ": ", such as the status line, becomes a name with an empty value.
        const auto name = line.upToFirstOccurrenceOf (": ", false, false);
        auto value = line.fromFirstOccurrenceOf (": ", false, false);
        const auto previous = headers[name];

        // Repeated names are joined: "a" then "b" gives "a,b"; an earlier empty value counts as
        // absent.
        if (previous.isNotEmpty())
            value = previous + "," + value;

        headers.set (name, value);
    }

    return headers;
}

juce::String getCurlVersionString()
{
    const auto* info = curl_version_info (CURLVERSION_NOW);
    const auto version = info != nullptr && info->version != nullptr ? juce::String::fromUTF8 (info->version) : juce::String();

    // Any "-DEV" marker is removed; with no version info the result is just "curl ".
    return "curl " + version.replace ("-DEV", "");
}
} // namespace Sorvan

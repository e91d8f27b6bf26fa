#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Sorvan
{
/** Reports how much of a POST body was sent; false cancels the request. */
using UploadProgressCallback = bool (*) (void* context, int bytesSent, int totalBytes);

/** Opens a request and waits until its body begins.

    A local-file URL gives that file's stream. Otherwise the request goes out as a
    CurlInputStream with the extra header lines, the connect time-out (0 keeps the stream's
    default), the verb (empty keeps GET or POST) and the number of redirects to follow; the
    status code and the response headers are stored where asked; totalTimeoutMs above 0 limits
    the whole request, body included. Null when the request could
    not be made or failed before any of its body arrived. An HTTP error status is not a failure:
    its body is the stream's content, and the caller checks the status.
*/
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
                                                      int totalTimeoutMs = 0);

/** Appends the whole body of the URL to the block; false when no request could be opened.
    The status is not examined: an error page counts as content. */
bool downloadToMemory (const juce::URL& url,
                       juce::MemoryBlock& destination,
                       bool usePost = false,
                       juce::StringPairArray* responseHeaders = nullptr);

/** The whole body of the URL as text, "" when no request could be opened. Blocks until the
    body is complete; timeLimitMs above 0 limits the whole request, and a request cut off by it
    gives "". maxBytes above 0 bounds the body: a longer one is not read beyond the bound and
    gives "", with tooLong (when given) set. */
juce::String downloadAsString (const juce::URL& url, bool usePost = false, int timeLimitMs = 0, int maxBytes = 0, bool* tooLong = nullptr);

/** Response header lines as name and value pairs (names compared ignoring case). A name seen
    again joins its values with ","; a line without ": " becomes a name with an empty value. */
juce::StringPairArray parseHttpHeaders (const juce::String& headerText);

/** "curl " and libcurl's version, for the first line of the log. */
juce::String getCurlVersionString();
} // namespace Sorvan

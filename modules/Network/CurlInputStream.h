#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Sorvan
{
/** One HTTPS request read as a juce::InputStream.

    The request goes out on the first read (or the first question for the length, or connect());
    the body is then pulled through read() on the caller's thread, one wait step at a time.
    Exactly one thread uses a stream; one other thread may tear it down at any moment through
    getImpl().cleanup(), which ends a wait in progress at once.
*/
class CurlInputStream : public juce::InputStream
{
public:
    class Impl;

    /** Hears how much of a POST body has been sent; answering false cancels the request. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual bool uploadProgress (CurlInputStream& stream, int bytesSent, int totalBytes) = 0;
    };

    /** A POST sends the URL's parameters and POST data (or its file uploads) as the body. */
    CurlInputStream (const juce::URL& url, bool usePost);
    ~CurlInputStream() override;

    /** Adds request header lines ("Name: value", several separated by line breaks). */
    CurlInputStream& withExtraHeaders (const juce::String& headers);

    /** Connect time-out in milliseconds: above 0 it is rounded up to whole seconds; below 0
        there is no time limit at all; 0 (the default) means 30 seconds. Whenever there is a
        limit, a transfer that stays below 100 bytes per second for 10 seconds fails too. */
    CurlInputStream& withConnectionTimeout (int timeoutMs);

    /** Sends the request and waits until the body begins or the transfer ends (a transfer that
        ended in an error also answers true: check isExhausted(), the status or the error text).
        False when the request could not be made or was cancelled. Called once. */
    bool connect (Listener* listener);

    /** The body's length, -1 when unknown (always for an encoded body, which arrives decoded). */
    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;

    /** Skips forward to the position; it never goes back. */
    bool setPosition (juce::int64 newPosition) override;

    /** The state of the request: status code, response headers, error text, tear-down. */
    Impl& getImpl() noexcept { return *impl; }

private:
    std::unique_ptr<Impl> impl;
    bool connectAttempted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlInputStream)
};
} // namespace Sorvan

/*
 * A juce::InputStream front for Impl, which holds the libcurl handles and the received bytes.
 * Every call is passed on to Impl. The only state kept here is whether connect has been tried, so
 * the first length query, read or forward seek sends the request once. Later calls reuse that
 * attempt even when it failed.
 */
#include "CurlInputStream.h"

#include "CurlInputStreamImpl.h"

namespace Sorvan
{
CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost)
    : impl (std::make_unique<Impl> (url, usePost))
{
}

CurlInputStream::~CurlInputStream() = default;

CurlInputStream& CurlInputStream::withExtraHeaders (const juce::String& headers)
{
    impl->appendExtraHeaders (headers);
    return *this;
}

CurlInputStream& CurlInputStream::withConnectionTimeout (int timeoutMs)
{
    impl->setConnectTimeout (timeoutMs);
    return *this;
}

bool CurlInputStream::connect (Listener* listener)
{
    connectAttempted = true;

    // The listener sees this wrapper rather than Impl; with no listener, every progress report
    // lets the upload go on.
    return impl->connect ([this, listener] (int bytesSent, int totalBytes)
                          { return listener == nullptr || listener->uploadProgress (*this, bytesSent, totalBytes); });
}

juce::int64 CurlInputStream::getTotalLength()
{
    if (! connectAttempted)
        connect (nullptr);

    return impl->getContentLength();
}

bool CurlInputStream::isExhausted()
{
    return impl->isExhausted();
}

int CurlInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (! connectAttempted)
        connect (nullptr);

    if (maxBytesToRead <= 0)
        return 0;

    return impl->read (static_cast<char*> (destBuffer), maxBytesToRead);
}

juce::int64 CurlInputStream::getPosition()
{
    return impl->getPosition();
}

bool CurlInputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition == impl->getPosition())
        return true;

    if (newPosition < impl->getPosition())
        return false;

    if (! connectAttempted)
        connect (nullptr);

    return impl->skipTo (newPosition);
}
} // namespace Sorvan

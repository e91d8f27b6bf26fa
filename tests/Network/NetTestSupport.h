#pragma once

// Helpers shared by the network tests: the fixture that trusts the fake server's CA, the fake
// server's generated bodies and the log; the loopback peers (nginx, silent and refusing sockets)
// live in NginxServer.h.

#include "FakeServer.h"
#include "Logging.h"
#include "NginxServer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace halvane::test
{
/** Sets an environment variable for its lifetime and puts the old value back. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameToUse, const std::optional<juce::String>& value)
        : name (nameToUse)
    {
        if (const char* old = std::getenv (nameToUse))
            previous = old;

        if (value.has_value())
            ::setenv (nameToUse, value->toRawUTF8(), 1);
        else
            ::unsetenv (nameToUse);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous.has_value())
            ::setenv (name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

private:
    std::string name;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};

/** A fake-server fixture whose requests trust the server's test CA, as the application's would
    through HALVANE_CA_FILE. */
class TrustedServerTest : public FakeServerTest
{
protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        trust.emplace ("HALVANE_CA_FILE", server().caFile().getFullPathName());
    }

    void TearDown() override { trust.reset(); }

    static juce::String url (const juce::String& pathAndQuery) { return server().appUrl() + pathAndQuery; }

    std::optional<ScopedEnvironmentVariable> trust;
};


/** The bytes of the fake server's /net/bytes?size=&seed=. */
inline juce::MemoryBlock generatedBytes (size_t size, int seed = 0)
{
    juce::MemoryBlock bytes (size);
    auto* data = static_cast<juce::uint8*> (bytes.getData());

    for (size_t i = 0; i < size; ++i)
        data[i] = (juce::uint8) (((i * 31) ^ (i >> 11) ^ (size_t) seed) & 255);

    return bytes;
}

/** Reads a stream to its end in pieces of the given size. */
inline juce::MemoryBlock readToEnd (juce::InputStream& stream, int pieceSize = 10000)
{
    juce::MemoryBlock result;
    juce::HeapBlock<char> piece ((size_t) pieceSize);

    for (;;)
    {
        const auto got = stream.read (piece.get(), pieceSize);

        if (got <= 0)
            break;

        result.append (piece.get(), (size_t) got);
    }

    return result;
}

/** Log entries written from the given index on (the log keeps every entry of the run). */
inline juce::StringArray logLinesFrom (int firstIndex)
{
    juce::StringArray lines;
    const auto entries = Sorvan::Logging::getInstance()->getEntries();

    for (int i = firstIndex; i < entries.size(); ++i)
        lines.add (entries[i].text);

    return lines;
}

inline int logSize()
{
    return Sorvan::Logging::getInstance()->getEntries().size();
}

/** The request as the fake server's /net/echo saw it. */
inline juce::var parseJson (const juce::MemoryBlock& body)
{
    return juce::JSON::parse (body.toString());
}

inline juce::MemoryBlock decodeBase64 (const juce::String& text)
{
    juce::MemoryOutputStream out;
    juce::Base64::convertFromBase64 (out, text);
    return out.getMemoryBlock();
}
} // namespace halvane::test

namespace halvane::test
{
/** A certificate authority of its own (openssl), trusted by nobody: its certificate file. */
inline juce::File makeUnrelatedAuthority (const juce::File& folder)
{
    folder.createDirectory();
    const auto certificate = folder.getChildFile ("other-ca.pem");
    juce::ChildProcess openssl;

    if (! openssl.start (juce::StringArray { "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Unrelated Test CA", "-keyout", folder.getChildFile ("other-ca-key.pem").getFullPathName(), "-out", certificate.getFullPathName() }))
        return {};

    openssl.readAllProcessOutput();
    openssl.waitForProcessToFinish (30000);
    return certificate.existsAsFile() ? certificate : juce::File();
}
} // namespace halvane::test

namespace halvane::test
{
/** A request made with plain libcurl, independent of the code under test, for driving the
    fake server's test endpoints. The body of the answer; empty on failure. */
inline juce::String plainRequest (const char* method, const juce::String& address, const juce::File& caFile)
{
    std::string body;
    CURL* handle = curl_easy_init();
    curl_easy_setopt (handle, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (handle, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt (handle, CURLOPT_CAINFO, caFile.getFullPathName().toRawUTF8());
    curl_easy_setopt (handle, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt (handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt (
        handle,
        CURLOPT_WRITEFUNCTION,
        +[] (char* data, size_t size, size_t count, void* target)
        {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
        });
    const auto result = curl_easy_perform (handle);
    curl_easy_cleanup (handle);
    return result == CURLE_OK ? juce::String::fromUTF8 (body.data(), (int) body.size()) : juce::String();
}
} // namespace halvane::test


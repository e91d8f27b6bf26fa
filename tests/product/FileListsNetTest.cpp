// A file list as the fake server generates it: signed in, it parses, and every file's checksum
// matches the bytes its URL serves; without the session cookie the server refuses the list.

#include "ManagerOnFakeServer.h"
#include "ProductManagerTestAccess.h"

#include "Crc32c.h"
#include "CurlInputStream.h"
#include "CurlInputStreamImpl.h"

#include <gtest/gtest.h>

using namespace halvane::test;

namespace
{
class FileListsNet : public ManagerOnFakeServer
{
protected:
    /** The body of a GET, with the session's cookie line when there is one. */
    static juce::MemoryBlock fetch (const juce::String& url, const juce::String& headers, int& status)
    {
        Sorvan::CurlInputStream stream (juce::URL (url), false);
        stream.withExtraHeaders (headers).withConnectionTimeout (5000);
        juce::MemoryBlock body;
        stream.readIntoMemoryBlock (body);
        status = stream.getImpl().getStatusCode();
        return body;
    }

    juce::String listUrl (int productId) const
    {
        return server().appUrl() + "/products/urls/3.1.6/windows/" + juce::String (productId) + "/";
    }
};
} // namespace

TEST_F (FileListsNet, GeneratedListParsesAndItsChecksumsMatchTheServedBytes)
{
    // Sizes around the slicing steps, one far beyond them, and a checksum of 2^31 and above
    // among them whose "urls" key is negative.
    ASSERT_TRUE (server().setCatalogue (R"({"families":[{"key":"MIRAVA","name":"Mirava","categories":{"main":[
        {"id":1001,"name":"Mirava","version":"1.0.0","files":[
            {"name":"$mirava$/Presets/a.fxp","size":1,"seed":1},
            {"name":"$mirava$/Presets/b.fxp","size":15,"seed":2,"mtime":1767225600000},
            {"name":"$mirava$/Samples/c.mvs","size":300001,"seed":3,"mtime":"2026-03-04T05:06:07Z"},
            {"name":"$mirava$/Samples/d.mvs","size":4096,"seed":4},
            {"name":"$mirava$/Samples/e.mvs","size":4096,"seed":5,"mtime":null}]}]}}]})"));

    product::Info info;
    info.PRODUCT_ID = 1001;
    info.FAMILY = "MIRAVA";
    ProductManagerTestAccess::addProduct (*manager, std::move (info));

    ASSERT_TRUE (signIn());

    int status = 0;
    const auto body = fetch (listUrl (1001), login->getCookieHeader(), status);
    ASSERT_EQ (status, 200);

    const auto list = manager->parseFileList (1001, body.toString());
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->files.size(), 5u);
    EXPECT_EQ (list->totalLength, 1 + 15 + 300001 + 4096 + 4096);
    EXPECT_EQ (list->files[1].mtime, 1767225600000);
    EXPECT_EQ (list->files[2].mtime, juce::Time::fromISO8601 ("2026-03-04T05:06:07Z").toMilliseconds());
    EXPECT_EQ (list->files[4].mtime, 0);

    bool someAboveSignedRange = false;

    for (auto& file : list->files)
    {
        const auto key = (int) (juce::uint32) file.crc32c;
        ASSERT_EQ (list->urls.count (key), 1u) << file.name;
        someAboveSignedRange = someAboveSignedRange || file.crc32c > 0x7fffffff;

        // Content addresses need no cookie.
        const auto content = fetch (juce::String (list->urls.at (key)), {}, status);
        EXPECT_EQ (status, 200) << file.name;
        EXPECT_EQ ((juce::int64) content.getSize(), file.size) << file.name;
        EXPECT_EQ (crc32cOfBlock (content), (juce::uint32) file.crc32c) << file.name;
    }

    EXPECT_TRUE (someAboveSignedRange) << "the fixture should hold a checksum of 2^31 or more";
}

TEST_F (FileListsNet, ListsNeedTheSessionAndAKnownProduct)
{
    int status = 0;
    fetch (listUrl (1001), {}, status);
    EXPECT_EQ (status, 401);

    ASSERT_TRUE (signIn());
    fetch (listUrl (9999), login->getCookieHeader(), status);
    EXPECT_EQ (status, 404);
}

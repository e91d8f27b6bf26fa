// The download writer on its own: outcomes in the order the bodies were handed over, the memory
// limit that holds the network side back, and a stop that leaves no target half-written.

#include "DownloadWriter.h"

#include "Crc32c.h"
#include "PrivateHome.h"
#include "platform/FileDates.h"

#include <gtest/gtest.h>

#include <thread>

using halvane::test::PrivateHome;
using Outcome = DownloadWriter::Outcome;

namespace
{
std::vector<char> bytesOf (size_t size, int seed)
{
    std::vector<char> bytes (size);
    juce::Random random (seed);

    for (auto& byte : bytes)
        byte = (char) random.nextInt (256);

    return bytes;
}

juce::int64 crcOf (const std::vector<char>& bytes)
{
    return (juce::int64) crc32c (bytes.data(), bytes.size());
}

class DownloadWriterTest : public ::testing::Test
{
protected:
    PrivateHome home;
    juce::File root = home.getHome().getChildFile ("library");
    std::deque<product::File> files; // stable addresses for the works that point at them

    /** Names under "$lib$/" land in root; any other name is refused, like the server path guard. */
    juce::String resolve (const juce::String& name) const
    {
        return name.startsWith ("$lib$/") ? root.getChildFile (name.fromFirstOccurrenceOf ("/", false, false)).getFullPathName() : juce::String();
    }

    const product::File& listed (const std::string& name, const std::vector<char>& bytes, juce::int64 mtime = 0)
    {
        return files.emplace_back (name, (juce::int64) bytes.size(), crcOf (bytes), mtime);
    }

    static DownloadWriter::Work workFor (const product::File& file, std::vector<char> body, bool installer = false)
    {
        DownloadWriter::Work work;
        work.file = &file;
        work.url = "https://127.0.0.1/content/" + juce::String::fromUTF8 (file.name.c_str()) + "?token=1";
        work.installer = installer;
        work.body = std::move (body);
        return work;
    }

    /** A body already on disk in a temporary file beside its target, as a large file arrives. */
    DownloadWriter::Work streamedWork (const product::File& file, const std::vector<char>& bytes)
    {
        DownloadWriter::Work work;
        work.file = &file;
        work.streamed = true;
        work.temporary = root.getChildFile ("Large/.big.bin.part");
        work.temporary.getParentDirectory().createDirectory();
        work.temporary.replaceWithData (bytes.data(), bytes.size());
        work.streamedLength = (juce::int64) bytes.size();
        work.streamedCrc = crc32c (bytes.data(), bytes.size());
        return work;
    }
};
} // namespace

// One body of each kind, handed over in a row: each result in its place, and on disk only what
// passed every check.
TEST_F (DownloadWriterTest, OutcomesComeBackInOrder)
{
    const auto good = bytesOf (5000, 1), other = bytesOf (5000, 2), installer = bytesOf (700, 3), large = bytesOf (9000, 4),
               otherLarge = bytesOf (9000, 6);
    constexpr juce::int64 date = 1767225600123; // a fraction of a second too

    // A regular file where a folder must be: nothing below it can be written, even by root.
    root.getChildFile ("Blocked").create();

    const auto& goodFile = listed ("$lib$/Samples/good.bin", good, date);
    const auto& shortFile = listed ("$lib$/Samples/short.bin", good);
    const auto& wrongFile = listed ("$lib$/Samples/wrong.bin", good);
    const auto& outsideFile = listed ("../outside.bin", good);
    const auto& blockedFile = listed ("$lib$/Blocked/file.bin", good);
    const auto& setupFile = listed ("$lib$/Setup.exe", installer);
    const auto& largeFile = listed ("$lib$/Large/big.bin", large, date);
    const auto& largeWrongFile = listed ("$lib$/Large/big2.bin", otherLarge);

    DownloadWriter writer ([this] (const juce::String& name)
                           { return resolve (name); },
                           nullptr,
                           1 << 30);

    writer.add (workFor (goodFile, good));
    writer.add (workFor (shortFile, std::vector<char> (good.begin(), good.end() - 1)));
    writer.add (workFor (wrongFile, other));
    writer.add (workFor (outsideFile, good));
    writer.add (workFor (blockedFile, good));
    writer.add (workFor (setupFile, installer, true));
    writer.add (streamedWork (largeFile, large));
    writer.finish (false);

    // The temporary file of a wrong streamed body goes as well.
    DownloadWriter second ([this] (const juce::String& name)
                           { return resolve (name); },
                           nullptr,
                           1 << 30);
    auto wrongStream = streamedWork (largeWrongFile, large);
    second.add (std::move (wrongStream));
    second.finish (false);

    const auto results = writer.takeResults();
    const struct
    {
        const product::File* file;
        Outcome outcome;
    } expected[] = {
        { &goodFile, Outcome::written },
        { &shortFile, Outcome::wrongSize },
        { &wrongFile, Outcome::wrongCrc },
        { &outsideFile, Outcome::refusedPath },
        { &blockedFile, Outcome::writeFailed },
        { &setupFile, Outcome::checkedInstaller },
        { &largeFile, Outcome::written },
    };

    ASSERT_EQ (results.size(), std::size (expected));
    EXPECT_FALSE (writer.hasResults());
    EXPECT_EQ (writer.getWaitingBytes(), 0);

    for (size_t i = 0; i < results.size(); ++i)
    {
        SCOPED_TRACE (expected[i].file->name);
        EXPECT_EQ (results[i].file, expected[i].file);
        EXPECT_EQ (results[i].outcome, expected[i].outcome);
        EXPECT_EQ (results[i].url.contains ("?token=1"), expected[i].file != &largeFile) << "the address comes back for the log line";
    }

    EXPECT_EQ (results[1].length, 4999);
    EXPECT_EQ (results[2].actualCrc, (juce::uint32) crcOf (other));
    EXPECT_EQ (results[2].expectedCrc, (juce::uint32) crcOf (good));
    EXPECT_EQ (results[5].body, installer) << "an installer's body goes back to its owner";
    EXPECT_FALSE (root.getChildFile ("Setup.exe").exists()) << "and is not written here";

    juce::MemoryBlock written;
    ASSERT_TRUE (root.getChildFile ("Samples/good.bin").loadFileAsData (written));
    EXPECT_EQ (written, juce::MemoryBlock (good.data(), good.size()));
    EXPECT_EQ (Sorvan::platform::getModificationTime (root.getChildFile ("Samples/good.bin")), date);
    EXPECT_EQ (root.getChildFile ("Large/big.bin").getSize(), (juce::int64) large.size());
    EXPECT_EQ (Sorvan::platform::getModificationTime (root.getChildFile ("Large/big.bin")), date);

    for (auto* absent : { "Samples/short.bin", "Samples/wrong.bin", "Large/big2.bin", "Large/.big.bin.part" })
        EXPECT_FALSE (root.getChildFile (absent).exists()) << absent;

    EXPECT_FALSE (home.getHome().getChildFile ("outside.bin").exists());
    ASSERT_EQ (second.takeResults().front().outcome, Outcome::wrongCrc);
}

// A body that cannot take its target's place (here a folder that is in the way) leaves what is
// there with its own date: given the list's, it could pass a check by size and date.
TEST_F (DownloadWriterTest, AFailedWriteDatesNothing)
{
    const auto body = bytesOf (3000, 7);
    constexpr juce::int64 listDate = 1767225600123, ownDate = 1000000000000;

    const auto& heldFile = listed ("$lib$/Samples/held.bin", body, listDate);
    const auto& streamedFile = listed ("$lib$/Large/big.bin", body, listDate);

    DownloadWriter writer ([this] (const juce::String& name)
                           { return resolve (name); },
                           nullptr,
                           1 << 30);

    auto streamed = streamedWork (streamedFile, body);

    for (auto* name : { "Samples/held.bin", "Large/big.bin" })
    {
        const auto inTheWay = root.getChildFile (name);
        ASSERT_TRUE (inTheWay.getChildFile ("keep").create());
        ASSERT_TRUE (Sorvan::platform::setModificationTime (inTheWay, ownDate));
    }

    writer.add (workFor (heldFile, body));
    writer.add (std::move (streamed));
    writer.finish (false);

    const auto results = writer.takeResults();
    ASSERT_EQ (results.size(), 2u);

    for (auto& result : results)
    {
        SCOPED_TRACE (result.file->name);
        EXPECT_EQ (result.outcome, Outcome::writeFailed);
        EXPECT_FALSE (result.dateFailed);
        EXPECT_TRUE (result.path.isDirectory());
        EXPECT_EQ (Sorvan::platform::getModificationTime (result.path), ownDate);
    }

    EXPECT_FALSE (root.getChildFile ("Large/.big.bin.part").exists()) << "the temporary file goes";
}

// Above the limit the writer says it has no room, and says when it has again; a stop drops the
// bodies not yet begun and leaves their targets as they were.
TEST_F (DownloadWriterTest, MemoryLimitAndStop)
{
    for (const bool stop : { false, true })
    {
        SCOPED_TRACE (stop ? "stopped" : "drained");
        root.deleteRecursively();

        const auto body = bytesOf (40000, 5);
        juce::WaitableEvent inFirst, release;
        std::atomic<int> roomCalls { 0 }, resolved { 0 };

        DownloadWriter writer (
            [&] (const juce::String& name)
            {
            // The first body holds the writer until the test lets it go.
            if (resolved++ == 0)
            {
                inFirst.signal();
                release.wait (10000);
            }

            return resolve (name);
            },
            [&]
            { ++roomCalls; },
            100000);

        std::vector<const product::File*> targets;
        juce::int64 firstBytes = 0;

        for (int i = 0; i < 4; ++i)
        {
            targets.push_back (&listed ("$lib$/f" + std::to_string (i) + ".bin", body));
            writer.add (workFor (*targets.back(), body));
            EXPECT_EQ (writer.hasRoom(), i < 2) << i;

            if (i == 0)
            {
                ASSERT_TRUE (inFirst.wait (10000));
                firstBytes = writer.getWaitingBytes();
                EXPECT_GT (firstBytes, (juce::int64) body.size()) << "a waiting body costs more than its bytes";
            }
        }

        // A large file streamed beside its target waits too.
        const auto& largeFile = listed ("$lib$/Large/big.bin", body);
        writer.add (streamedWork (largeFile, body));

        if (stop)
        {
            std::thread stopper ([&]
                                 { writer.finish (true); });

            // Once the stop has taken the waiting bodies, only the one being written is counted.
            while (writer.getWaitingBytes() > firstBytes)
                std::this_thread::yield();

            release.signal();
            stopper.join();
        }
        else
        {
            release.signal();
            writer.finish (false);
        }

        EXPECT_TRUE (writer.hasRoom());
        EXPECT_EQ (writer.getWaitingBytes(), 0);
        EXPECT_EQ (roomCalls.load(), stop ? 0 : 1);

        const auto results = writer.takeResults();
        ASSERT_EQ (results.size(), stop ? 1u : 5u);

        for (auto& result : results)
            EXPECT_EQ (result.outcome, Outcome::written);

        for (size_t i = 0; i < targets.size(); ++i)
            EXPECT_EQ (root.getChildFile ("f" + juce::String ((int) i) + ".bin").existsAsFile(), ! stop || i == 0) << i;

        EXPECT_EQ (root.getChildFile ("Large/big.bin").existsAsFile(), ! stop);
        EXPECT_GE (writer.takeSpareBody (body.size()).capacity(), body.size()) << "a written body's buffer serves again";
        EXPECT_EQ (writer.takeSpareBody (1 << 20).capacity(), 0u);
        EXPECT_EQ (root.findChildFiles (juce::File::findFiles, true, ".*", juce::File::FollowSymlinks::no).size(), 0)
            << "no temporary file stays behind";
    }
}

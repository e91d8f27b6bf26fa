// The crash reporter: which dump files it takes, the run against the fake server's "/crash/"
// (sequencing, skipping, failures, the multipart form and its zip as Python reads it), cancelling
// an upload in progress, and real crashes of a child process whose handlers leave a dump.

#include "MessagePump.h"
#include "NetTestSupport.h"
#include "OutOfBoundsReplies.h"

#include "AppInfo.h"
#include "CrashReporter.h"
#include "CurlRequests.h"
#include "platform/CrashDumpWriter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <sys/prctl.h>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HALVANE_TEST_SANITIZED 1
#endif
#endif

using namespace halvane::test;
using Sorvan::CrashReporter;

namespace
{
const juce::String appName (Sorvan::AppInfo::applicationName);
const juce::String appWord (Sorvan::AppInfo::applicationWord);
const juce::String appVersion (Sorvan::AppInfo::version);
// Sent as the "userID" field, where it appears as the text "999999". The value 0 is covered by its
// own test, which expects nothing to be uploaded.
constexpr int userId = 999999;

// Writes value little-endian at offset, for example put32 (block, 8, 1) on a 4-byte block grows it
// to 12 bytes and stores 01 00 00 00 at bytes 8 to 11.
void put32 (juce::MemoryBlock& block, size_t offset, juce::uint32 value)
{
    // setSize with true zero-fills the new bytes, so gaps skipped by later writes stay zero rather
    // than holding leftover memory.
    if (block.getSize() < offset + 4)
        block.setSize (offset + 4, true);

    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (block.getData())[offset + (size_t) i] = (juce::uint8) (value >> (8 * i));
}

// Returns 0 instead of reading past the end, so signalInDump stops safely on a short or truncated
// block.
juce::uint32 get32 (const juce::MemoryBlock& block, size_t offset)
{
    return block.getSize() >= offset + 4 ? juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset) : 0;
}

/** A minidump with one module of the given version ("a.b.c"), as Windows would write it. */
juce::MemoryBlock makeDumpBytes (const juce::String& moduleVersion)
{
    // A version with fewer than three parts reads the missing ones as empty strings, whose integer
    // value is 0.
    const auto parts = juce::StringArray::fromTokens (moduleVersion, ".", {});
    juce::MemoryBlock dump;
    dump.append ("MDMP", 4);
    put32 (dump, 8, 1);
    put32 (dump, 12, 32);
    put32 (dump, 32, 4); // module list
    put32 (dump, 36, 4 + 108);
    put32 (dump, 40, 44);
    put32 (dump, 44, 1);
    put32 (dump, 48 + 20, 156); // name record
    // For "3.1.6" this stores (3 << 16) | 1 = 196609, and the next word 6 << 16 = 393216. The
    // finder compares these words against the running version, so "3.1.5" writes a different value
    // and is left out.
    put32 (dump, 48 + 32, (juce::uint32) ((parts[0].getIntValue() << 16) | parts[1].getIntValue()));
    put32 (dump, 48 + 36, (juce::uint32) (parts[2].getIntValue() << 16));
    // The last write ends at offset 164, so every dump made here is 164 bytes long.
    put32 (dump, 156, 2);
    put32 (dump, 160, 'x');
    return dump;
}

juce::File makeDumpFolder()
{
    // Each call gives a new, not-yet-existing folder under the temp directory, so tests never see
    // one another's dumps.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("crashes", "");
    folder.createDirectory();
    return folder;
}

juce::File writeDump (const juce::File& folder, const juce::String& name, const juce::String& moduleVersion = appVersion)
{
    const auto file = folder.getChildFile (name);
    // The bytes are built twice, once for the pointer and once for the size. Both calls give
    // identical content, so the size matches the data.
    file.replaceWithData (makeDumpBytes (moduleVersion).getData(), makeDumpBytes (moduleVersion).getSize());
    return file;
}

/** Lets the clock move on, so that files made before and after have different creation times. */
void letTimePass() { std::this_thread::sleep_for (std::chrono::milliseconds (30)); }

juce::String sha256Of (const juce::MemoryBlock& bytes) { return juce::SHA256 (bytes).toHexString(); }

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Collects what the reporter's completion callback passed. calls counts invocations, so a callback
// that fires twice is caught, not just a missing one.
struct Outcome
{
    int calls = 0;
    bool allUploaded = false;
    juce::Time newest;
};

//==============================================================================
TEST (CrashReporter, FindsOnlyDumpsOfThisVersionDirectlyInItsFolders)
{
    // Two folders are used to check that results come folder by folder, in the order setup added
    // them.
    const auto folder = makeDumpFolder();
    const auto other = makeDumpFolder();
    const auto good = writeDump (folder, "good.dmp");
    const auto goodElsewhere = writeDump (other, "second folder.dmp");
    // Stays out because its module version, 3.1.5, differs from appVersion.
    writeDump (folder, "older version.dmp", "3.1.5");
    writeDump (folder, "not a dump.txt");
    folder.getChildFile ("sub").createDirectory();
    writeDump (folder.getChildFile ("sub"), "nested.dmp");
    // Has the signature but none of the structure, so it stays out even though the extension
    // matches.
    folder.getChildFile ("garbage.dmp").replaceWithText ("MDMP but nothing else that makes a minidump");

    // A file over the size limit is skipped without being read (it is sparse here).
    const auto huge = folder.getChildFile ("huge.dmp");
    huge.replaceWithData (makeDumpBytes (appVersion).getData(), makeDumpBytes (appVersion).getSize());
    // Truncating to one byte past the limit makes the file sparse. The size test must reject it
    // from its length alone, without loading that much data.
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), CrashReporter::maximumDumpSize + 1), 0);

    CrashReporter reporter (false);
    reporter.setup (appWord, appName, appVersion, folder, userId, "https://127.0.0.1:1/crash/");
    // An empty folder is accepted and searched. It adds nothing and leaves the other two in their
    // order.
    reporter.setup (appWord, appName, appVersion, juce::File(), userId, "https://127.0.0.1:1/crash/"); // searched, finds nothing
    reporter.setup (appWord, appName, appVersion, other, userId, "https://127.0.0.1:1/crash/");

    // Folder by folder, in the order they were added.
    EXPECT_EQ (reporter.findCrashDumps().joinIntoString ("\n"), good.getFullPathName() + "\n" + goodElsewhere.getFullPathName());
}

TEST (CrashReporter, ChoosesTheDumpNameOfTheDayWithANumberWhenTaken)
{
    const auto folder = makeDumpFolder();
    // juce::Time counts months from zero, so 2 here is March, as the expected file name shows.
    const auto date = juce::Time (2026, 2, 7, 12, 0); // 7 March, local time
    const auto first = Sorvan::platform::chooseCrashDumpFile (folder, appName, appVersion, date);
    EXPECT_EQ (first.getFileName(), "Sorvan Halvane 3.1.6 2026-03-07.dmp");

    // Once the first name exists, the next choice for the same day gets "(2)" before the
    // extension.
    first.create();
    EXPECT_EQ (Sorvan::platform::chooseCrashDumpFile (folder, appName, appVersion, date).getFileName(), "Sorvan Halvane 3.1.6 2026-03-07(2).dmp");
    // With no folder there is nowhere to write, so the result is an empty File.
    EXPECT_EQ (Sorvan::platform::chooseCrashDumpFile (juce::File(), appName, appVersion, date), juce::File());
}

TEST (CrashReporter, CreationTimeIsNotMovedByChmodOrRename)
{
    const auto folder = makeDumpFolder();
    const auto file = writeDump (folder, "a.dmp");
    const auto created = Sorvan::platform::getFileCreationTime (file);
    EXPECT_GT (created.toMilliseconds(), 0);

    // The pause makes any later timestamp distinguishable, so a creation time that followed the
    // chmod or the move would fail the equality.
    letTimePass();
    file.setReadOnly (true);
    const auto renamed = folder.getChildFile ("b.dmp");
    ASSERT_TRUE (file.moveFileTo (renamed));
    EXPECT_EQ (Sorvan::platform::getFileCreationTime (renamed), created);
    // A missing file gives the zero Time, not an error.
    EXPECT_EQ (Sorvan::platform::getFileCreationTime (folder.getChildFile ("missing.dmp")), juce::Time());
}

//==============================================================================
class CrashReporterNet : public TrustedServerTest
{
protected:
    void SetUp() override
    {
        TrustedServerTest::SetUp();
        folder = makeDumpFolder();
    }

    // Each test's reporter points at the fake server's "/crash/" and at this test's own folder.
    // The id can be overridden to test the zero-user case.
    std::unique_ptr<CrashReporter> makeReporter (int id = userId)
    {
        auto reporter = std::make_unique<CrashReporter> (false);
        reporter->setup (appWord, appName, appVersion, folder, id, url ("/crash/"));
        return reporter;
    }

    /** Starts the reporter and waits for its callback. */
    Outcome runReporter (CrashReporter& reporter, juce::Time lastUpload)
    {
        // The outcome is held by a shared_ptr that the callback captures, so a late callback still
        // writes to live memory after this function has returned.
        auto outcome = std::make_shared<Outcome>();
        reporter.start (10, lastUpload, [outcome] (bool all, juce::Time newest)
                        {
                            ++outcome->calls;
                            outcome->allUploaded = all;
                            outcome->newest = newest; });
        // The message loop is pumped because the callback is expected through it. The 60000 limit
        // bounds a run that never reports.
        pumpMessagesUntil ([outcome]
                           { return outcome->calls > 0; },
                           60000);
        pumpMessagesFor (20); // a second call would show up here
        return *outcome;
    }

    /** The dump that a logged upload carried. */
    juce::File dumpOfRequest (const juce::var& request) const
    {
        // The upload names the zip after the dump, so "one.zip" maps back to the folder's
        // "one.dmp". The suffix is cut at its last occurrence, and the suffix itself is left out.
        const auto zipName = request["form"]["files"]["filename"].toString();
        return folder.getChildFile (zipName.upToLastOccurrenceOf (".zip", false, false) + ".dmp");
    }

    juce::File folder;
};

TEST_F (CrashReporterNet, NoDumpsReportsSuccessWithTheLastUploadTime)
{
    auto reporter = makeReporter();
    // With no dumps nothing is sent, and the given time comes back unchanged as the newest.
    const juce::Time last (1700000000000);
    const auto outcome = runReporter (*reporter, last);

    EXPECT_EQ (outcome.calls, 1);
    EXPECT_TRUE (outcome.allUploaded);
    EXPECT_EQ (outcome.newest, last);
    EXPECT_EQ (server().requests ("/crash/").size(), 0);
}

TEST_F (CrashReporterNet, UploadsTheFieldsInOrderAndTheDumpZipped)
{
    const auto dump = writeDump (folder, "Sorvan Halvane 3.1.6 2026-01-02.dmp");
    const auto firstLog = logSize();
    auto reporter = makeReporter();
    const auto outcome = runReporter (*reporter, juce::Time());

    EXPECT_TRUE (outcome.allUploaded);
    // After a full run, newest is the creation time of the uploaded dump, which is what a later
    // start would pass back as lastUpload.
    EXPECT_EQ (outcome.newest, Sorvan::platform::getFileCreationTime (dump));
    EXPECT_TRUE (logLinesFrom (firstLog).contains ("Uploading crash log: " + dump.getFullPathName()));
    EXPECT_TRUE (dump.existsAsFile()); // dumps stay where they are

    const auto requests = server().requests ("/crash/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    EXPECT_TRUE (requests[0]["headers"]["content-type"].toString().startsWith ("multipart/form-data; boundary="));

    // The fields as they came, in body order.
    juce::MemoryBlock lastUpload;
    // The fake server records the last multipart body. Fetching it shows the fields in the order
    // they appeared in the body, which the request log alone does not keep.
    ASSERT_TRUE (Sorvan::downloadToMemory (juce::URL (url ("/crash/last")), lastUpload));
    const auto fields = parseJson (lastUpload)["fields"];
    ASSERT_EQ (fields.size(), 5);
    // Four plain fields in a fixed order, then the file part checked separately below.
    const char* const expected[][2] = { { "product", "halvane" }, { "platform", "win" }, { "version", "3.1.6" }, { "userID", "999999" } };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (fields[i][0].toString(), expected[i][0]);
        EXPECT_EQ (fields[i][1].toString(), expected[i][1]);
    }

    EXPECT_EQ (fields[4][0].toString(), "files");
    EXPECT_EQ (fields[4][1]["filename"].toString(), "Sorvan Halvane 3.1.6 2026-01-02.zip");
    EXPECT_EQ (fields[4][1]["contentType"].toString(), "application/zip");
    // The file part's hash matches between the server's two views of the same request, so both
    // describe one body.
    EXPECT_EQ (fields[4][1]["sha256"].toString(), requests[0]["form"]["files"]["sha256"].toString());

    // The archive as an independent reader sees it: one intact, deflated entry holding the dump.
    juce::MemoryBlock zip;
    ASSERT_TRUE (Sorvan::downloadToMemory (juce::URL (url ("/crash/last.zip")), zip));
    // The zip is written next to the dump folder, not inside it, so the folder's contents are
    // unchanged.
    const auto zipFile = folder.getSiblingFile (folder.getFileName() + ".zip");
    ASSERT_TRUE (zipFile.replaceWithData (zip.getData(), zip.getSize()));

    juce::ChildProcess python;
    // Python's zipfile acts as a reader independent of the one that wrote the archive. testzip
    // returns nothing when every CRC matches, and compress_type 8 is deflate.
    ASSERT_TRUE (python.start (juce::StringArray { "/usr/bin/python3", "-c", "import hashlib, sys, zipfile\n"
                                                                             "z = zipfile.ZipFile(sys.argv[1])\n"
                                                                             "print('bad' if z.testzip() else 'intact')\n"
                                                                             "for i in z.infolist():\n"
                                                                             "    print(i.filename, i.compress_type, hashlib.sha256(z.read(i)).hexdigest(), sep='\\t')\n",
                                                   zipFile.getFullPathName() }));
    // The output is read before waiting. It yields "intact" and then one tab-separated line per
    // entry.
    const auto lines = juce::StringArray::fromLines (python.readAllProcessOutput().trim());
    python.waitForProcessToFinish (20000);

    // The single entry must carry the dump's own file name and the same SHA-256 as the dump on
    // disk, so it is the unchanged dump.
    EXPECT_EQ (lines, juce::StringArray ("intact", dump.getFileName() + "\t8\t" + sha256Of (bytesOf (dump))));
}

TEST_F (CrashReporterNet, AFailedUploadStopsTheRunAndReportsTheDumpsBeforeIt)
{
    // The pauses give the three dumps distinct creation times, so the reported newest time
    // identifies one dump exactly.
    for (auto name : { "one.dmp", "two.dmp", "three.dmp" })
    {
        writeDump (folder, name);
        letTimePass();
    }

    // The first request reaches the normal handler and succeeds. The second gets an error status,
    // which should end the run.
    ASSERT_TRUE (server().script ("/crash/", R"([{"passThrough":true},{"json":{"status":"error","message":"disk full"}}])"));
    auto reporter = makeReporter();
    const auto outcome = runReporter (*reporter, juce::Time());

    const auto requests = server().requests ("/crash/");
    ASSERT_EQ (requests.size(), 2); // the third waits for the next start
    EXPECT_FALSE (outcome.allUploaded);
    // Only the first dump counts as uploaded, so newest is its creation time, not that of the
    // failed one or the one never tried.
    EXPECT_EQ (outcome.newest, Sorvan::platform::getFileCreationTime (dumpOfRequest (requests[0])));
    EXPECT_NE (dumpOfRequest (requests[0]), dumpOfRequest (requests[1]));
}

TEST_F (CrashReporterNet, DumpsCreatedAtOrBeforeTheLastUploadAreSkipped)
{
    const auto old = writeDump (folder, "old.dmp");
    letTimePass();
    const auto fresh = writeDump (folder, "fresh.dmp");
    // Using the old dump's own creation time as lastUpload tests the "at" case: a time equal to it
    // is skipped, not re-sent.
    const auto last = Sorvan::platform::getFileCreationTime (old);
    ASSERT_LT (last, Sorvan::platform::getFileCreationTime (fresh));

    auto reporter = makeReporter();
    const auto outcome = runReporter (*reporter, last);

    const auto requests = server().requests ("/crash/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (dumpOfRequest (requests[0]), fresh);
    EXPECT_TRUE (outcome.allUploaded);
    EXPECT_EQ (outcome.newest, Sorvan::platform::getFileCreationTime (fresh));
}

TEST_F (CrashReporterNet, UserIdZeroUploadsNothingAndReportsFailure)
{
    writeDump (folder, "a.dmp");
    const juce::Time last (1600000000000);
    // With id 0 the run reports failure before any request, and the last upload time is passed
    // back untouched.
    auto reporter = makeReporter (0);
    const auto outcome = runReporter (*reporter, last);

    EXPECT_FALSE (outcome.allUploaded);
    EXPECT_EQ (outcome.newest, last);
    EXPECT_EQ (server().requests ("/crash/").size(), 0);
}

TEST_F (CrashReporterNet, AnythingButACompleteSuccessReplyIsAFailure)
{
    writeDump (folder, "a.dmp");
    const juce::Time last (1600000000000);

    // In order: an error status, an HTTP 500 with a success body, success as plain text, success
    // inside a JSON array, a body cut after 5 bytes, and a reset connection.
    for (auto reply : { R"({"json":{"status":"error"}})",
                        R"({"status":500,"json":{"status":"success"}})",
                        R"({"body":"success"})",
                        R"({"json":["status","success"]})",
                        R"({"truncateAfter":5,"json":{"status":"success"}})",
                        R"({"reset":true})" })
    {
        SCOPED_TRACE (reply);
        // Each pass replaces the script and uses a fresh reporter, so one reply's effects cannot
        // carry into the next.
        ASSERT_TRUE (server().script ("/crash/", juce::String ("[") + reply + "]"));
        auto reporter = makeReporter();
        const auto outcome = runReporter (*reporter, last);

        EXPECT_EQ (outcome.calls, 1);
        EXPECT_FALSE (outcome.allUploaded);
        EXPECT_EQ (outcome.newest, last);
    }
}

TEST_F (CrashReporterNet, RepliesOutOfBoundsAreFailuresNamedInTheLog)
{
    writeDump (folder, "a.dmp");
    const juce::Time last (1600000000000);
    auto cases = outOfBoundsReplies();
    // An extra case whose body never ends. The reply must be cut off at the size limit named in
    // the expected reason.
    cases.push_back ({ "a body without end", "[[[[", "larger than 1048576 bytes" });

    for (const auto& bad : cases)
    {
        SCOPED_TRACE (bad.what);
        const auto endless = juce::String (bad.what) == "a body without end";
        // The endless case needs a script entry of its own. Every other case answers once with its
        // fixed body.
        ASSERT_TRUE (server().script ("/crash/", endless ? juce::String (R"([{"endless":true,"body":"[[[["}])") : answerOnce (bad.body)));
        // Log entries are counted first, so refusalLogged looks only at what this pass wrote.
        const auto firstEntry = logEntryCount();
        auto reporter = makeReporter();
        const auto outcome = runReporter (*reporter, last);

        EXPECT_EQ (outcome.calls, 1);
        EXPECT_FALSE (outcome.allUploaded);
        EXPECT_TRUE (refusalLogged (firstEntry, "crash report reply", bad.reason));
    }
}

TEST_F (CrashReporterNet, OnlyHttpsWithAVerifiedServerIsUsed)
{
    writeDump (folder, "a.dmp");
    const juce::Time last (1600000000000);

    {
        // Plain http is refused before anything is sent.
        CrashReporter reporter (false);
        reporter.setup (appWord, appName, appVersion, folder, userId, url ("/crash/").replace ("https://", "http://"));
        EXPECT_FALSE (runReporter (reporter, last).allUploaded);
    }

    // After this the server's certificate no longer verifies, so the connection must fail during
    // the TLS handshake.
    trust.reset(); // the test CA is no longer trusted
    auto reporter = makeReporter();
    EXPECT_FALSE (runReporter (*reporter, last).allUploaded);
    // The count covers both reporters: neither the http attempt nor the unverified one reached the
    // handler.
    EXPECT_EQ (server().requests ("/crash/").size(), 0);
}

TEST_F (CrashReporterNet, DestroyingTheReporterCancelsAnUploadInProgress)
{
    writeDump (folder, "a.dmp");
    // The reply is held for 120000 ms, far beyond the 60-second bound below, so a destructor that
    // simply waited would fail the check.
    ASSERT_TRUE (server().script ("/crash/", R"([{"delayMs":120000,"json":{"status":"success"}}])"));

    auto calls = std::make_shared<int> (0);
    auto reporter = makeReporter();
    reporter->start (10, juce::Time(), [calls] (bool, juce::Time)
                     { ++*calls; });
    // Destruction must happen mid-upload, so the test waits until the server has logged the
    // request.
    ASSERT_TRUE (pumpMessagesUntil ([this]
                                    { return server().requests ("/crash/").size() == 1; },
                                    30000));

    // The server holds the reply for two minutes: only a cancelled request lets the reporter go
    // long before that.
    const auto started = std::chrono::steady_clock::now();
    reporter.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (60));

    // Pumping afterwards lets any callback queued during destruction run. None may arrive once the
    // reporter is gone.
    pumpMessagesFor (50);
    EXPECT_EQ (*calls, 0);
}

//==============================================================================
// A real crash: a child process (this test binary again, running only CrashReporterChild)
// installs the handlers and dies; the parent then looks at what it left. The handlers are never
// installed in this process itself, and not at all under a sanitizer, whose own handlers must
// keep the signals.

constexpr const char* childFolderVariable = "HALVANE_TEST_CRASH_FOLDER";
constexpr const char* childFaultVariable = "HALVANE_TEST_CRASH_FAULT";

// Volatile and set to the int maximum, so the compiler cannot prove the recursion ends. In
// practice it runs until the stack is exhausted.
volatile int recursionLimit = std::numeric_limits<int>::max();

int recurse (int depth)
{
    // Each frame holds 4096 volatile bytes, so every call really consumes stack and the overflow
    // comes after a bounded depth.
    volatile char frame[4096];
    frame[0] = (char) depth;

    if (depth >= recursionLimit)
        return frame[0];

    return recurse (depth + 1) + frame[0];
}

TEST (CrashReporterChild, DiesAsAskedWithTheHandlersInstalled)
{
    const char* folder = std::getenv (childFolderVariable);
    const char* fault = std::getenv (childFaultVariable);

    // In a normal test run these variables are unset and this test is skipped. Only
    // runCrashingChild sets them.
    if (folder == nullptr || fault == nullptr)
        GTEST_SKIP() << "runs only as the child of CrashReporterCrash";

#ifdef HALVANE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer keeps the fatal signals";
#else
    ::prctl (PR_SET_DUMPABLE, 0); // no core file

    // Default-constructed here, unlike the parent's reporters, which pass false. This is the
    // process where a crash is meant to leave a dump.
    CrashReporter reporter;
    reporter.setup (appWord, appName, appVersion, juce::File (juce::String::fromUTF8 (folder)), userId, "https://127.0.0.1:1/crash/");
    // The dump file must be chosen before the fault, since setup is what prepares it.
    ASSERT_NE (Sorvan::platform::getPreparedCrashDumpFile(), juce::File());

    const juce::String kind (fault);

    if (kind == "abort")
        std::abort();

    if (kind == "null")
    {
        // The volatile pointer keeps the compiler from removing the write, so the null store
        // really happens and raises SIGSEGV.
        volatile int* volatile target = nullptr;
        *target = 1;
    }

    if (kind == "overflow")
    {
        // The overflow runs on its own thread, which first installs an alternate signal stack for
        // itself and then recurses until its stack is exhausted.
        std::thread overflowing ([]
                                 {
                                     Sorvan::platform::installAlternateSignalStackForThisThread();
                                     recurse (0); });
        overflowing.join();
    }

    // Reached only when no fault killed the process. The child then exits normally, and the
    // parent's diedOfSignal check fails.
    FAIL() << "still alive after " << kind;
#endif
}

struct ChildResult
{
    bool diedOfSignal = false;
    int signalNumber = 0;
};

ChildResult runCrashingChild (const juce::File& folder, const char* fault)
{
    // Both variables are set only while this object lives. They reach the child through environ
    // below and are restored on return.
    const ScopedEnvironmentVariable folderVariable (childFolderVariable, folder.getFullPathName());
    const ScopedEnvironmentVariable faultVariable (childFaultVariable, juce::String (fault));

    const auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    // The child reruns this binary with only the crashing test selected, so nothing else runs in
    // the dying process.
    std::string filter = "--gtest_filter=CrashReporterChild.DiesAsAskedWithTheHandlersInstalled";
    char* argv[] = { const_cast<char*> (binary.c_str()), filter.data(), nullptr };

    const auto output = folder.getSiblingFile (folder.getFileName() + "-child.log").getFullPathName();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child's stdout and stderr are both appended to "<folder name>-child.log" beside the
    // folder. The parent prints that log when the child did not die of a signal.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    pid_t pid = -1;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);

    ChildResult result;

    // If the spawn fails, the default result reports no signal, so the caller's first assertion
    // fails.
    if (spawned != 0)
        return result;

    int status = 0;
    ::waitpid (pid, &status, 0);
    result.diedOfSignal = WIFSIGNALED (status);
    // The signal is recorded only when the child was killed by one. A normal exit leaves 0.
    result.signalNumber = result.diedOfSignal ? WTERMSIG (status) : 0;
    return result;
}

/** The exception code (the signal) of the dump's exception stream; 0 when it has none. */
juce::uint32 signalInDump (const juce::MemoryBlock& dump)
{
    // Word 8 gives the stream count and word 12 the directory offset. Directory entries are 12
    // bytes apart.
    const auto streams = get32 (dump, 8);
    const auto directory = get32 (dump, 12);

    // An entry of type 6 is the exception stream. Its word at +8 gives where the stream starts,
    // and the word 8 bytes into that stream is the returned code.
    for (juce::uint32 i = 0; i < streams; ++i)
        if (get32 (dump, directory + 12 * i) == 6)
            return get32 (dump, get32 (dump, directory + 12 * i + 8) + 8);

    return 0;
}

struct CrashCase
{
    const char* fault;
    int signalNumber;
};

// gtest prints a parameter through this, so failures show the fault name instead of raw bytes.
void PrintTo (const CrashCase& testCase, std::ostream* out) { *out << testCase.fault; }

class CrashReporterCrash : public ::testing::TestWithParam<CrashCase>
{
};

TEST_P (CrashReporterCrash, TheChildLeavesADumpThatIsFound)
{
#ifdef HALVANE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer keeps the fatal signals";
#else
    // This child folder does not exist yet. The child's setup has to create it before writing the
    // dump.
    const auto folder = makeDumpFolder().getChildFile ("crashes"); // made by setup
    const auto child = runCrashingChild (folder, GetParam().fault);
    // The sibling "crashes-child.log" is the log runCrashingChild writes for this folder name.
    ASSERT_TRUE (child.diedOfSignal) << folder.getSiblingFile ("crashes-child.log").loadFileAsString();
    EXPECT_EQ (child.signalNumber, GetParam().signalNumber);

    // The dump carries today's date, as chooseCrashDumpFile builds it from the name, the version
    // and the day.
    const auto expectedName = appName + " " + appVersion + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d") + ".dmp";
    const auto dump = folder.getChildFile (expectedName);
    ASSERT_TRUE (dump.existsAsFile()) << folder.getParentDirectory().getFullPathName();
    // The signal stored in the dump must match the one that killed the child, for example SIGABRT
    // for "abort".
    EXPECT_EQ (signalInDump (bytesOf (dump)), (juce::uint32) GetParam().signalNumber);

    CrashReporter reporter (false);
    reporter.setup (appWord, appName, appVersion, folder, userId, "https://127.0.0.1:1/crash/");
    // The dump written by a real crash is found by the same search as the synthetic ones, and
    // nothing else in the folder is.
    EXPECT_EQ (reporter.findCrashDumps().joinIntoString ("\n"), dump.getFullPathName());
#endif
}

INSTANTIATE_TEST_SUITE_P (Faults,
                          CrashReporterCrash,
                          ::testing::Values (CrashCase { "abort", SIGABRT },
                                             CrashCase { "null", SIGSEGV },
                                             CrashCase { "overflow", SIGSEGV }),
                          [] (const ::testing::TestParamInfo<CrashCase>& info)
                          { return std::string (info.param.fault); });

TEST (CrashReporterCrash, ASecondCrashOfTheDayWritesANumberedFile)
{
#ifdef HALVANE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer keeps the fatal signals";
#else
    const auto folder = makeDumpFolder();
    // Two crashes in one folder on the same day. The second must not overwrite the first.
    ASSERT_TRUE (runCrashingChild (folder, "abort").diedOfSignal);
    ASSERT_TRUE (runCrashingChild (folder, "abort").diedOfSignal);

    const auto base = appName + " " + appVersion + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    EXPECT_TRUE (folder.getChildFile (base + ".dmp").existsAsFile());
    EXPECT_TRUE (folder.getChildFile (base + "(2).dmp").existsAsFile());

    CrashReporter reporter (false);
    reporter.setup (appWord, appName, appVersion, folder, userId, "https://127.0.0.1:1/crash/");
    // Both the plain and the "(2)" dump count as dumps of this version.
    EXPECT_EQ (reporter.findCrashDumps().size(), 2);
#endif
}
} // namespace

/*
 * Tests the atomic writers for state and content files on POSIX. Each write must replace the
 * target whole, keep the old file's mode and owner, write through symbolic links, leave no
 * temporary file, and keep the old bytes when the disk fills part-way. A forked child under a 64
 * KiB RLIMIT_FSIZE plays the full disk. Threads writing through a folder and its linked alias
 * check the path lock. The permission tests run their subject as uid 65534; when the suite runs as
 * root, it re-runs the same test under setpriv.
 */
#include <ArgumentVector.h>
#include <AtomicFile.h>
#include <platform/FileDates.h>
#include <JsonFile.h>
#include <SettingsReaders.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Read to copy this process's environment into the child spawned under setpriv.
extern char** environ;

namespace
{
// The uid and gid that setpriv switches to and that files are given to. The "--reuid" and
// "--regid" arguments below spell the same number.
constexpr uid_t unprivilegedId = 65534;
// Set only in the re-run child's environment, to the prepared folder; its presence makes that
// process run nothing but the subject.
constexpr const char* subjectVariable = "HALVANE_TEST_SUBJECT_FOLDER";

// Every name in the folder, hidden ones too (temporary files are hidden), sorted and joined.
std::string namesIn (const juce::File& folder)
{
    juce::StringArray names;

    // Not recursive, so names inside subfolders do not appear.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // A case-sensitive sort, so the expected strings list these lowercase names in plain byte
    // order.
    names.sort (false);
    return names.joinIntoString (" ").toStdString();
}

mode_t modeOf (const juce::File& file)
{
    // Zero-filled so that a failed stat gives mode 0. The mask keeps the permission and set-id
    // bits and drops the file type.
    struct stat info = {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 07777;
}

std::string contentOf (const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

class AtomicFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fresh, uniquely named folder for each test, so namesIn sees only what that test made.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("atomic", "");
        ASSERT_TRUE (folder.createDirectory());
        file = folder.getChildFile ("settings.json");
    }

    // Recursive, so whatever a test or a failed assertion left behind goes too.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, file;
};

//==============================================================================
TEST_F (AtomicFileTest, ReplacesTheWholeContents)
{
    // Starting from 100 bytes shows that a shorter write truncates rather than overwriting in
    // place: writing 10 bytes must leave exactly 10.
    ASSERT_TRUE (file.replaceWithText (std::string (100, 'x')));

    ASSERT_TRUE (overwriteFileWithData (file, "0123456789", 10));
    EXPECT_EQ (contentOf (file), "0123456789");

    ASSERT_TRUE (overwriteFileWithMemoryBlock (file, juce::MemoryBlock ("abc", 3)));
    EXPECT_EQ (contentOf (file), "abc");

    // A null pointer with size 0 is a valid empty write, and the file stays in place with size 0.
    ASSERT_TRUE (overwriteFileWithData (file, nullptr, 0));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);

    const auto created = folder.getChildFile ("new.bin");
    // An empty string with size 0 still creates a target that was missing.
    ASSERT_TRUE (overwriteFileWithData (created, "", 0));
    EXPECT_TRUE (created.existsAsFile());

    // Nothing but the targets is left behind.
    EXPECT_EQ (namesIn (folder), "new.bin settings.json");
}

TEST_F (AtomicFileTest, TextIsWrittenWithTheStreamsFlags)
{
    struct Case
    {
        bool asUTF16, byteOrderMark;
        const char* lineEnding;
    };

    // The four cases are UTF-8 plain, UTF-8 with CRLF, UTF-16 plain, and UTF-16 with a byte order
    // mark and CRLF. A null line ending leaves the text's "\n" unchanged.
    const Case cases[] = { { false, false, nullptr }, { false, false, "\r\n" }, { true, false, nullptr }, { true, true, "\r\n" } };
    // Holds a non-ASCII character, so the UTF-8 and UTF-16 encodings differ.
    const auto text = juce::String::fromUTF8 ("line \xc3\xa9\nnext\n");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.asUTF16 ? "UTF-16" : "UTF-8") + (c.byteOrderMark ? " BOM" : "") + (c.lineEnding != nullptr ? " CRLF" : ""));
        juce::MemoryOutputStream expected;
        // The expected bytes come from JUCE's own stream with the same flags, so the test checks
        // that the writer agrees with the stream rather than with a hand-written encoding.
        expected.writeText (text, c.asUTF16, c.byteOrderMark, c.lineEnding);

        ASSERT_TRUE (overwriteFileWithText (file, text, c.asUTF16, c.byteOrderMark, c.lineEnding));

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        EXPECT_EQ (written, expected.getMemoryBlock());
    }
}

TEST_F (AtomicFileTest, RefusesTargetsThatCannotBeReplaced)
{
    const auto inMissingFolder = folder.getChildFile ("missing/settings.json");
    // The writer does not create missing parent folders.
    EXPECT_FALSE (overwriteFileWithText (inMissingFolder, "{}", false, false, nullptr));
    EXPECT_FALSE (inMissingFolder.getParentDirectory().exists());

    const auto subFolder = folder.getChildFile ("sub");
    ASSERT_TRUE (subFolder.createDirectory());
    // A folder at the target path is never replaced by a file.
    EXPECT_FALSE (overwriteFileWithData (subFolder, "x", 1));
    EXPECT_TRUE (subFolder.isDirectory());

    // The empty File is refused too, and none of the three refusals leaves a temporary file
    // behind.
    EXPECT_FALSE (overwriteFileWithData (juce::File(), "x", 1));
    EXPECT_EQ (namesIn (folder), "sub");
}

// Content files skip the syncs, nothing else: they are replaced whole, keep their mode and
// refuse what a state file refuses.
TEST_F (AtomicFileTest, ContentFilesAreReplacedLikeStateFiles)
{
    using Writer = bool (*) (const juce::File&, const void*, size_t);
    // Both writers face the same checks, and SCOPED_TRACE names the one that failed.
    const std::pair<const char*, Writer> writers[] = { { "state", &overwriteFileWithData }, { "content", &overwriteContentFile } };
    const auto subFolder = folder.getChildFile ("sub");
    ASSERT_TRUE (subFolder.createDirectory());

    for (const auto& [what, write] : writers)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (file.replaceWithText (std::string (100, 'x')));
        // A mode other than the umask default, so keeping it cannot pass by chance.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);

        ASSERT_TRUE (write (file, "0123456789", 10));
        EXPECT_EQ (contentOf (file), "0123456789");
        EXPECT_EQ (modeOf (file), (mode_t) 0640);

        EXPECT_FALSE (write (subFolder, "x", 1));
        EXPECT_FALSE (write (juce::File(), "x", 1));
        // After each writer's round, only the target and the subfolder remain.
        EXPECT_EQ (namesIn (folder), "settings.json sub");
    }
}

TEST_F (AtomicFileTest, KeepsTheOldFilesMode)
{
    // Modes that differ in their group, other and execute bits, each set on the old file before it
    // is replaced.
    for (const mode_t mode : { 0600, 0604, 0640, 0644, 0660, 0755 })
    {
        SCOPED_TRACE (juce::String::formatted ("mode %o", (unsigned) mode));
        ASSERT_TRUE (file.replaceWithText ("old"));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);

        ASSERT_TRUE (overwriteFileWithText (file, "new", false, false, nullptr));
        EXPECT_EQ (modeOf (file), mode);
        EXPECT_EQ (contentOf (file), "new");
    }
}

TEST_F (AtomicFileTest, NewFileTakesTheModeOfAPlainCreate)
{
    for (const mode_t mask : { 022, 027, 077 })
    {
        SCOPED_TRACE (juce::String::formatted ("umask %o", (unsigned) mask));
        const auto created = folder.getChildFile ("created-" + juce::String (mask));
        // umask is process-wide, so it is changed only around the write and restored before any
        // assertion can return early.
        const auto previous = ::umask (mask);
        const auto written = overwriteFileWithData (created, "x", 1);
        ::umask (previous);

        ASSERT_TRUE (written);
        // For mask 027, 0666 & ~027 = 0640: the new file gets what a plain create with 0666 would
        // give it.
        EXPECT_EQ (modeOf (created), 0666 & ~mask);
    }
}

TEST_F (AtomicFileTest, KeepsTheOldFilesOwnerWhenRunAsRoot)
{
    // Skipped rather than failed, so ordinary users can still run the suite.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";

    ASSERT_TRUE (file.replaceWithText ("old"));
    // The file is given away, so that keeping its owner is distinguishable from taking the
    // writer's own id.
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), unprivilegedId, unprivilegedId), 0);

    ASSERT_TRUE (overwriteFileWithText (file, "new", false, false, nullptr));

    struct stat info = {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_uid, unprivilegedId);
    EXPECT_EQ (info.st_gid, unprivilegedId);
}

TEST_F (AtomicFileTest, WritesThroughSymbolicLinks)
{
    const auto real = folder.getChildFile ("real.json");
    const auto link = folder.getChildFile ("link.json");
    ASSERT_TRUE (real.replaceWithText ("old"));
    // Makes link point at real, replacing any link already at that path.
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    ASSERT_TRUE (overwriteFileWithText (link, "new", false, false, nullptr));
    // The link itself survives: the new bytes land in its target, not in a file that replaces the
    // link.
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (contentOf (real), "new");

    // A dangling link names the file it would create.
    const auto dangling = folder.getChildFile ("dangling.json");
    const auto target = folder.getChildFile ("target.json");
    // A relative link target, resolved against the link's own folder, which creates the dangling
    // case.
    ASSERT_EQ (::symlink ("target.json", dangling.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (overwriteFileWithText (dangling, "made", false, false, nullptr));
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_EQ (contentOf (target), "made");
}

// A writer remembers how each folder is spelt, not what is in it: links and missing folders are
// met as a single write meets them, whatever it wrote before.
TEST_F (AtomicFileTest, ContentWriterFollowsWhatIsOnDiskNow)
{
    const auto real = folder.getChildFile ("real");
    const auto linked = folder.getChildFile ("linked");
    ASSERT_TRUE (real.createDirectory());
    ASSERT_TRUE (real.createSymbolicLink (linked, true));

    ContentFileWriter writer;
    // The first write through linked makes the writer remember that folder.
    ASSERT_TRUE (writer.write (linked.getChildFile ("a.bin"), "1", 1));
    EXPECT_EQ (contentOf (real.getChildFile ("a.bin")), "1");

    // The target became a link after its folder was remembered: written through.
    const auto elsewhere = folder.getChildFile ("elsewhere.bin");
    ASSERT_TRUE (elsewhere.replaceWithText ("old"));
    ASSERT_TRUE (real.getChildFile ("a.bin").deleteFile());
    // a.bin is replaced by a link to a file outside the folder, after the writer has already seen
    // the folder.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), real.getChildFile ("a.bin").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (writer.write (linked.getChildFile ("a.bin"), "22", 2));
    EXPECT_EQ (contentOf (elsewhere), "22");
    EXPECT_TRUE (real.getChildFile ("a.bin").isSymbolicLink());

    // A folder not there refuses the write and is not made; one that went since is refused too.
    EXPECT_FALSE (writer.write (folder.getChildFile ("missing/b.bin"), "x", 1));
    EXPECT_FALSE (folder.getChildFile ("missing").exists());

    ASSERT_TRUE (writer.write (real.getChildFile ("c.bin"), "3", 1));
    ASSERT_TRUE (real.deleteRecursively());
    EXPECT_FALSE (writer.write (real.getChildFile ("d.bin"), "4", 1));
    EXPECT_FALSE (real.exists());

    // A folder made only now is found.
    ASSERT_TRUE (folder.getChildFile ("missing").createDirectory());
    EXPECT_TRUE (writer.write (folder.getChildFile ("missing/b.bin"), "5", 1));
    EXPECT_EQ (contentOf (folder.getChildFile ("missing/b.bin")), "5");
}

// A content file takes its date before it takes its name: new, replaced or behind a link, it
// shows up with the bytes and the date together; a write that fails dates nothing.
TEST_F (AtomicFileTest, ContentWriterDatesTheFileItWrites)
{
    const auto real = folder.getChildFile ("real");
    ASSERT_TRUE (real.createDirectory());
    const auto replaced = real.getChildFile ("replaced.bin");
    ASSERT_TRUE (replaced.replaceWithText ("old"));
    ASSERT_EQ (::chmod (replaced.getFullPathName().toRawUTF8(), 0640), 0);
    const auto behindLink = folder.getChildFile ("target.bin");
    ASSERT_TRUE (behindLink.replaceWithText ("old"));
    ASSERT_TRUE (behindLink.createSymbolicLink (real.getChildFile ("link.bin"), true));

    struct Case
    {
        juce::File file;
        juce::File dated; // where the bytes and the date land
        juce::int64 date;
    };

    // Dates are in milliseconds since 1970. The -1500 case lies before that, to check that a
    // negative time survives.
    const Case cases[] = {
        { real.getChildFile ("new.bin"), real.getChildFile ("new.bin"), 1600000000123 },
        { replaced, replaced, 1234567890999 },
        { real.getChildFile ("link.bin"), behindLink, 1500000000001 },
        { real.getChildFile ("before1970.bin"), real.getChildFile ("before1970.bin"), -1500 },
    };

    ContentFileWriter writer;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        bool dateFailed = false;
        // The date flag is checked apart from the return value, so a date that did not take cannot
        // hide behind a successful write.
        ASSERT_TRUE (writer.write (c.file, "new", 3, c.date, &dateFailed));
        EXPECT_FALSE (dateFailed);
        EXPECT_EQ (contentOf (c.dated), "new");
        // The date is read back from where the bytes landed, which for the link case is its target
        // and not the link.
        EXPECT_EQ (Sorvan::platform::getModificationTime (c.dated), c.date);
    }

    EXPECT_EQ (modeOf (replaced), 0640u) << "the replacement keeps the old file's mode";
    EXPECT_TRUE (real.getChildFile ("link.bin").isSymbolicLink());

    // Without a date the file keeps the time of its writing.
    const auto undated = real.getChildFile ("undated.bin");
    const auto before = juce::Time::currentTimeMillis();
    ASSERT_TRUE (writer.write (undated, "x", 1));
    // Allows one second of slack for file systems that store times coarsely.
    EXPECT_GE (Sorvan::platform::getModificationTime (undated), before - 1000);

    bool dateFailed = false;
    EXPECT_FALSE (writer.write (folder.getChildFile ("missing/a.bin"), "x", 1, 1600000000000, &dateFailed));
    // A write refused for its missing folder never reaches the dating step, so the flag stays
    // false.
    EXPECT_FALSE (dateFailed);
    EXPECT_FALSE (folder.getChildFile ("missing").exists());

    // What may not be replaced (here a folder where the file should be) keeps its date.
    const auto inTheWay = real.getChildFile ("in-the-way.bin");
    ASSERT_TRUE (inTheWay.createDirectory());
    ASSERT_TRUE (Sorvan::platform::setModificationTime (inTheWay, 1000000000000));
    EXPECT_FALSE (writer.write (inTheWay, "new", 3, 1600000000000, &dateFailed));
    EXPECT_TRUE (inTheWay.isDirectory());
    EXPECT_EQ (Sorvan::platform::getModificationTime (inTheWay), 1000000000000);
    EXPECT_EQ (namesIn (real), "before1970.bin in-the-way.bin link.bin new.bin replaced.bin undated.bin") << "no temporary file stays";
}

//==============================================================================
// Runs the write in a child process whose files may not grow past 64 KiB, so that it fails half-way
// as on a full disk. True when the write reported the failure.
bool failsHalfWay (const std::function<bool()>& write)
{
    // A fork rather than a thread, because the size limit applies to the whole process that sets
    // it.
    const auto pid = ::fork();

    // In the child, ignoring SIGXFSZ turns a write past the limit into an error return instead of
    // a kill, so the writer sees the failure.
    if (pid == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        // 64 * 1024 = 65536 bytes, far below the 1 MiB writes, so every large write hits the
        // limit. The child exits 0 only when the write returned false.
        const rlimit limit { 64 * 1024, 64 * 1024 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::_exit (write() ? 1 : 0);
    }

    int status = 0;
    // True only for a child that exited normally with 0, meaning its write reported failure. A
    // crash or signal counts as false.
    return pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

TEST_F (AtomicFileTest, WriteThatFailsHalfWayLeavesTheOldFile)
{
    const auto old = juce::String (R"({ "old": true })");
    ASSERT_TRUE (file.replaceWithText (old));
    // 16 characters repeated 65536 times makes 1 MiB, sixteen times the limit.
    const auto large = juce::String::repeatedString ("0123456789abcdef", 64 * 1024); // 1 MiB

    const auto writeLarge = [&]
    { return overwriteFileWithText (file, large, false, false, nullptr); };
    EXPECT_TRUE (failsHalfWay (writeLarge));
    // The message on failure reports the size, not the content, which could be a megabyte.
    EXPECT_TRUE (file.loadFileAsString() == old) << "the file now holds " << file.getSize() << " bytes";

    const auto created = folder.getChildFile ("created.bin");
    const auto createLarge = [&]
    { return overwriteFileWithData (created, large.toRawUTF8(), large.getNumBytesAsUTF8()); };
    EXPECT_TRUE (failsHalfWay (createLarge));
    // A target that did not exist is not left behind half-made.
    EXPECT_FALSE (created.exists());

    EXPECT_EQ (namesIn (folder), "settings.json");

    // The same writes go through without the limit.
    const auto writeSmall = [&]
    { return overwriteFileWithText (file, "{}", false, false, nullptr); };
    // A control case: a 2-byte write under the same limit succeeds, so the child exits 1 and the
    // result is false. This shows the earlier failures came from the size limit.
    EXPECT_FALSE (failsHalfWay (writeSmall));
}

TEST_F (AtomicFileTest, SaveThatFailsHalfWayKeepsEverySetting)
{
    {
        // Saved in its own scope, so this JsonFile is gone before the child loads the file.
        Sorvan::JsonFile settings (file);
        ASSERT_TRUE (setJsonPointer (settings.data, "/kept", "yes"));
        ASSERT_TRUE (settings.save());
    }

    const auto saveLarge = [&]
    {
        Sorvan::JsonFile settings (file);
        // A 1 MiB value pushes the saved JSON past the child's 64 KiB limit.
        setJsonPointer (settings.data, "/large", juce::String::repeatedString ("x", 1024 * 1024));
        return settings.save();
    };

    EXPECT_TRUE (failsHalfWay (saveLarge));

    // Reloaded in the parent after the child ended: the file on disk must still hold "/kept", with
    // no temporary file beside it.
    const Sorvan::JsonFile reloaded (file);
    EXPECT_EQ (getSettingAsString (reloaded, "/kept", {}).toStdString(), "yes");
    EXPECT_EQ (namesIn (folder), "settings.json");
}

//==============================================================================
TEST_F (AtomicFileTest, PathLockKeepsEveryUpdateOfConcurrentWriters)
{
    // Half of the writers name the file through a linked folder: one file, one lock.
    const auto alias = folder.getSiblingFile (folder.getFileName() + "-alias");
    // The alias is a sibling link to the whole test folder, outside it, so namesIn and TearDown
    // never meet it. It is deleted by hand at the end.
    ASSERT_TRUE (folder.createSymbolicLink (alias, true));
    const auto aliasFile = alias.getChildFile (file.getFileName());

    // 6 threads of 25 increments each. Any lost read-modify-write would leave the count below 150.
    constexpr int numThreads = 6, updatesPerThread = 25;

    const auto addOnes = [] (const juce::File& path)
    {
        for (int i = 0; i < updatesPerThread; ++i)
        {
            // The read, the increment and the save all happen under the lock. Both spellings of
            // the path must map to one lock, or the direct and alias writers would race.
            const Sorvan::ScopedPathLock lock (path);
            Sorvan::JsonFile settings (path);
            const auto count = getSettingInt (settings, "/count", 0);
            setJsonPointer (settings.data, "/count", count + 1);
            settings.save();
        }
    };

    std::vector<std::thread> threads;

    // Even threads use the direct path and odd threads use the alias.
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back (addOnes, t % 2 == 0 ? file : aliasFile);

    for (auto& thread : threads)
        thread.join();

    alias.deleteFile();
    // 6 × 25 = 150 only when no update was lost.
    EXPECT_EQ (getSettingInt (Sorvan::JsonFile (file), "/count", 0), numThreads * updatesPerThread);
}

//==============================================================================
/*  CI runs as root, which may write anything: the subject of a permission test runs as the
    unprivileged user, in a re-run of the same test under setpriv. The child finds the prepared
    folder in its environment and runs only the subject; its exit code carries the result.
*/
class UnprivilegedRun
{
public:
    using Subject = std::function<void (const juce::File& folder)>;

    // In the re-run child: runs the subject and returns true.
    static bool runIfSubject (const Subject& subject)
    {
        // Only a process started by run carries this variable, and a root process never takes the
        // subject path even when it is set.
        const char* folder = std::getenv (subjectVariable);

        if (folder == nullptr || ::geteuid() == 0)
            return false;

        subject (juce::File (folder));
        return true;
    }

    UnprivilegedRun()
    {
        // The private home of the tests is closed to other users: the shared folder lies in /tmp.
        char pattern[] = "/tmp/halvane-unprivileged-XXXXXX";

        // mkdtemp fills in the X's in place and creates the folder with mode 0700; chmod 0755 then
        // lets the other user in.
        if (::mkdtemp (pattern) != nullptr)
        {
            folder = juce::File (pattern);
            ::chmod (pattern, 0755);
            // As root, hands the folder to the test user so the child can create files in it.
            giveToUser (folder);
        }
    }

    ~UnprivilegedRun()
    {
        // The folder is empty when mkdtemp failed, and then there is nothing to remove.
        if (folder != juce::File())
        {
            // Unlock what the test locked, so that everything can go.
            ::chmod (folder.getFullPathName().toRawUTF8(), 0755);

            // Recursive, directories only: a 0555 folder would stop deleteRecursively from
            // removing what is inside it.
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
                ::chmod (entry.getFile().getFullPathName().toRawUTF8(), 0755);

            folder.deleteRecursively();
        }
    }

    void giveToUser (const juce::File& item) const
    {
        if (::geteuid() == 0)
        {
            // Done only as root; for any other user, files made here already belong to the running
            // user.
            [[maybe_unused]] const auto ignored = ::chown (item.getFullPathName().toRawUTF8(), unprivilegedId, unprivilegedId);
        }
    }

    // Runs the subject as an unprivileged user: this test again under setpriv when we are root,
    // here when we are not. False when the subject failed or could not be run.
    bool run (const Subject& subject) const
    {
        // Without root, this process already lacks the override, so the subject runs here and its
        // gtest failures count directly.
        if (::geteuid() != 0)
        {
            subject (folder);
            return ! ::testing::Test::HasFailure();
        }

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The filter names exactly this test, so the child runs only this test and runIfSubject
        // takes the subject path there.
        const auto filter = std::string ("--gtest_filter=") + info->test_suite_name() + "." + info->name();

        char self[PATH_MAX] {};

        // The path of the running test binary, read one byte short of the buffer so the
        // zero-filled buffer stays terminated.
        if (::readlink ("/proc/self/exe", self, sizeof (self) - 1) <= 0)
            return false;

        // The child makes its own private home in TMPDIR, so that has to be open to it too.
        std::vector<std::string> variables { std::string (subjectVariable) + "=" + folder.getFullPathName().toStdString(),
                                             "TMPDIR=" + folder.getFullPathName().toStdString() };

        // Copies every other variable and drops any existing TMPDIR or subject variable, so the
        // two set above are the only ones.
        for (auto** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp (*entry, "TMPDIR=", 7) != 0 && std::strncmp (*entry, subjectVariable, std::strlen (subjectVariable)) != 0)
                variables.emplace_back (*entry);

        std::vector<char*> environment;

        // The pointers point into variables, which stays alive and unchanged until posix_spawn has
        // used them. The list is ended by a null pointer.
        for (auto& variable : variables)
            environment.push_back (variable.data());

        environment.push_back (nullptr);

        std::string program ("/usr/bin/setpriv");
        // setpriv sets the real and effective uid and gid to 65534 and clears supplementary groups
        // before running this binary with the filter.
        std::vector<std::string> arguments { program, "--reuid=65534", "--regid=65534", "--clear-groups", self, filter };
        auto argv = halvane::test::argumentVector (arguments);

        pid_t pid = 0;

        if (::posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) != 0)
            return false;

        int status = 0;
        // Success only when the child exited normally with 0, which it does when the subject
        // raised no gtest failure.
        return ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    juce::File folder;
};

TEST (AtomicFilePermissions, FolderWithoutWriteAccessKeepsItsFiles)
{
    const auto subject = [] (const juce::File& folder)
    {
        const auto locked = folder.getChildFile ("locked");
        EXPECT_FALSE (overwriteFileWithText (locked.getChildFile ("settings.json"), "new", false, false, nullptr));
        EXPECT_FALSE (overwriteFileWithText (locked.getChildFile ("created.json"), "new", false, false, nullptr));

        Sorvan::JsonFile settings (locked.getChildFile ("settings.json"));
        ASSERT_TRUE (setJsonPointer (settings.data, "/changed", true));
        EXPECT_FALSE (settings.save());
    };

    // In the re-run child only the subject runs; the setup below belongs to the parent.
    if (UnprivilegedRun::runIfSubject (subject))
        return;

    UnprivilegedRun user;
    ASSERT_NE (user.folder, juce::File());
    const auto locked = user.folder.getChildFile ("locked");
    const auto settings = locked.getChildFile ("settings.json");
    ASSERT_TRUE (locked.createDirectory());
    ASSERT_TRUE (settings.replaceWithText ("old"));
    ::chmod (settings.getFullPathName().toRawUTF8(), 0666);
    user.giveToUser (settings);
    ::chmod (locked.getFullPathName().toRawUTF8(), 0555);

    EXPECT_TRUE (user.run (subject));
    // Checked in the parent after the child ended: the file keeps its bytes and no temporary file
    // stays in the locked folder.
    EXPECT_EQ (contentOf (settings), "old");
    EXPECT_EQ (namesIn (locked), "settings.json");
}

TEST (AtomicFilePermissions, ReadOnlyFileIsNotReplaced)
{
    const auto subject = [] (const juce::File& folder)
    {
        const auto file = folder.getChildFile ("open/settings.json");
        // The folder belongs to the subject's user and is writable, so a rename could replace the
        // file, yet the writer refuses a read-only target.
        EXPECT_FALSE (overwriteFileWithText (file, "new", false, false, nullptr));

        Sorvan::JsonFile settings (file);
        // Reading still works; only saving is refused.
        EXPECT_EQ (getSettingAsString (settings, "/old", {}).toStdString(), "1");
        EXPECT_FALSE (settings.save());
    };

    if (UnprivilegedRun::runIfSubject (subject))
        return;

    UnprivilegedRun user;
    ASSERT_NE (user.folder, juce::File());
    const auto open = user.folder.getChildFile ("open");
    const auto settings = open.getChildFile ("settings.json");
    ASSERT_TRUE (open.createDirectory());
    user.giveToUser (open);
    ASSERT_TRUE (settings.replaceWithText (R"({ "old": 1 })"));
    user.giveToUser (settings);
    ::chmod (settings.getFullPathName().toRawUTF8(), 0444);

    EXPECT_TRUE (user.run (subject));
    EXPECT_EQ (contentOf (settings), R"({ "old": 1 })");
    EXPECT_EQ (namesIn (open), "settings.json");
}
} // namespace

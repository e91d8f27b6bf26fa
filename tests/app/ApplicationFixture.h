#pragma once

#include "MainComponent.h"

#include <ArgumentVector.h>
#include <Crc32c.h>
#include <FakeServer.h>
#include <ProcessFigures.h>
#include <ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace halvane::test
{
/** The application program, started with arguments; its standard error goes to a file, or
    both its outputs to a descriptor. */
class Program
{
public:
    Program (const juce::StringArray& arguments, const juce::File& errorFile)
    {
        start (arguments, [&errorFile] (posix_spawn_file_actions_t& actions)
               { posix_spawn_file_actions_addopen (&actions, 2, errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600); });
    }

    /** The same with standard output and error both on outputFd, a descriptor of this process. */
    Program (const juce::StringArray& arguments, int outputFd)
    {
        start (arguments, [outputFd] (posix_spawn_file_actions_t& actions)
               {
            posix_spawn_file_actions_adddup2 (&actions, outputFd, 1);
            posix_spawn_file_actions_adddup2 (&actions, outputFd, 2); });
    }

private:
    void start (const juce::StringArray& arguments, const std::function<void (posix_spawn_file_actions_t&)>& setOutputs)
    {
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getSiblingFile ("app").getChildFile ("halvane");

        // Under a time limit of its own, so that it never outlives a test process that died. In
        // the foreground, so that a signal sent to it reaches the program once, not once more
        // through the process group timeout would make; the group is made here instead, so that
        // the program can be ended together with timeout. A signal sent to timeout is passed on
        // and followed by SIGKILL after -k: long enough for a busy machine to let the program end.
        std::vector<std::string> texts { "/usr/bin/timeout", "--foreground", "-k", "60", "300", program.getFullPathName().toStdString() };

        for (const auto& argument : arguments)
            texts.push_back (argument.toStdString());

        auto argv = argumentVector (texts);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        setOutputs (actions);

        // With SIGPIPE at its default whatever this process does with it: what the program does
        // about a closed output is then its own doing.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults;
        sigemptyset (&defaults);
        sigaddset (&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup (&attributes, 0);

        if (posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid = -1;

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
    }

public:
    /** A program still running is ended with its whole process group: timeout passes no SIGKILL
        on, and a program left behind would hold the instance lock for the tests that follow. */
    ~Program()
    {
        if (pid > 0 && ! exitCode.has_value())
            end();
    }

    /** Kills timeout and the program (the process group), reaps timeout and waits until no
        process of the group runs any more. */
    void end()
    {
        // Sent while timeout is not yet reaped, so the group's id cannot have been reused.
        ::kill (-pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        exitCode = -1;

        // The program was timeout's child, so another process reaps it: only wait until it no
        // longer runs (a zombie holds no lock).
        for (const auto deadline = juce::Time::getMillisecondCounter() + 10000u; hasRunningProcessInGroup (pid) && juce::Time::getMillisecondCounter() < deadline;)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    /** Stops the program and timeout, and waits until none of their threads runs on: the keys
        sent meanwhile wait in the X server's queue, as for a program busy with other work. */
    bool pause()
    {
        ::kill (-pid, SIGSTOP);

        for (const auto deadline = juce::Time::getMillisecondCounter() + 10000u; juce::Time::getMillisecondCounter() < deadline;)
        {
            if (! hasRunningProcessInGroup (pid, "ZTt"))
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return false;
    }

    void resume() { ::kill (-pid, SIGCONT); }

    /** Whether a process of the group still runs: one of its threads is in none of the states
        given, by default anything but a zombie (a process's first thread may be one while the
        others still end, holding its files). */
    static bool hasRunningProcessInGroup (pid_t group, const char* notRunning = "Z")
    {
        // Processes come and go while the folders are read: errors end a listing, never throw.
        std::error_code error;

        for (std::filesystem::directory_iterator process ("/proc", error), end; ! error && process != end; process.increment (error))
        {
            std::error_code taskError;

            for (std::filesystem::directory_iterator thread (process->path() / "task", taskError); ! taskError && thread != end; thread.increment (taskError))
                if (isRunningInGroup (thread->path() / "stat", group, notRunning))
                    return true;
        }

        return false;
    }

    /** Reads a /proc stat file: "pid (name) state ppid pgrp ...", the name holding anything. */
    static bool isRunningInGroup (const std::filesystem::path& statFile, pid_t group, const char* notRunning)
    {
        std::ifstream stat (statFile);
        std::string line;

        if (! std::getline (stat, line) || line.rfind (')') == std::string::npos)
            return false;

        std::istringstream fields (line.substr (line.rfind (')') + 1));
        std::string state;
        long parent = 0, processGroup = 0;

        return fields >> state >> parent >> processGroup && processGroup == group && std::string_view (notRunning).find (state) == std::string_view::npos;
    }

    /** The exit code once the program ended within the time; -1 for a death by signal. */
    std::optional<int> waitForExit (int timeLimitMs)
    {
        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitMs; ! exitCode.has_value() && juce::Time::getMillisecondCounter() < end;)
        {
            int status = 0;

            if (::wait4 (pid, &status, WNOHANG, &usage) == pid)
                exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        return exitCode;
    }

    void signal (int signalNumber) { ::kill (pid, signalNumber); }

    /** The processor seconds that timeout, the program and the processes it reaped have spent
        so far; after waitForExit, at their end. */
    double processorSeconds() const
    {
        if (! exitCode.has_value())
            return processorSecondsOfTree (pid);

        const auto seconds = [] (const timeval& t)
        { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
        return seconds (usage.ru_utime) + seconds (usage.ru_stime);
    }

    pid_t pid = -1;
    std::optional<int> exitCode;
    rusage usage {};
};

/** Whole runs of the application against the fake server, each in a home of its own with the
    licence agreement already accepted. */
class ApplicationE2E : public halvane::test::FakeServerTest
{
protected:
    void SetUp() override
    {
        FakeServerTest::SetUp();
        ASSERT_TRUE (server().setCatalogue ({}));

        for (const auto& folder : { home, runtime, temporary })
            folder.createDirectory();

        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

        environment.set ("HOME", home.getFullPathName())
            .set ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName())
            .set ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName())
            .set ("XDG_RUNTIME_DIR", runtime.getFullPathName())
            .set ("TMPDIR", temporary.getFullPathName())
            .set ("HALVANE_SERVER_URL", server().appUrl())
            .set ("HALVANE_ACCOUNT_URL", server().accountUrl())
            .set ("HALVANE_CA_FILE", server().caFile().getFullPathName())
            .set ("HALVANE_PASSWORD", "correct horse+battery");

        acceptAgreement();
    }

    /** The settings of a home where the licence agreement was accepted. */
    void acceptAgreement() const
    {
        const auto settings = appFolder().getChildFile ("settings.json");
        settings.getParentDirectory().createDirectory();
        settings.replaceWithText ("{\"eula_version\": " + juce::String (MainComponent::getEulaFingerprint()) + "}");
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File appFolder() const { return home.getChildFile (".config/Sorvan/halvane"); }

    juce::String readLog() const
    {
        juce::String text;

        for (const auto& file : appFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false))
            text += file.loadFileAsString();

        return text;
    }

    /** Whether the condition came to hold within the time, asked every 50 ms. */
    static bool waitFor (const std::function<bool()>& condition, int timeLimitMs)
    {
        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeLimitMs;; std::this_thread::sleep_for (std::chrono::milliseconds (50)))
        {
            if (condition())
                return true;

            if (juce::Time::getMillisecondCounter() >= end)
                return false;
        }
    }

    bool waitForCatalogueRequests (int count)
    {
        return waitFor ([count]
                        { return server().requests ("/products/owned/").size() >= count; },
                        20000);
    }

    /** An unattended run of the account to its end; its exit code, or -2 when it did not end. */
    int runUnattended (const juce::String& name, const juce::String& password = {})
    {
        juce::StringArray arguments { "--username", "ada@example.com", "--install_all" };

        if (password.isNotEmpty())
            arguments.addArray ({ "--password", password });

        Program run (arguments, root.getChildFile (name + ".err"));
        return run.waitForExit (120000).value_or (-2);
    }

    /** The log of the latest run only. */
    juce::String readLastLog() const
    {
        auto files = appFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false);
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getFileName() < b.getFileName(); });
        return files.isEmpty() ? juce::String() : files.getLast().loadFileAsString();
    }

    juce::File libraryFolder (const juce::String& family) const
    {
        const auto settings = juce::JSON::parse (home.getChildFile ("Documents/Sorvan").getChildFile (family).getChildFile ("settings.json"));
        return juce::File (settings["library_folder"].toString());
    }

    struct ListedFile
    {
        juce::int64 size = 0;
        juce::uint32 crc = 0;
    };

    /** Every file the server listed for the products, by where it belongs on disk, as the
        products' details documents (kept in the cache) give them. */
    std::map<juce::String, ListedFile> listedFiles (std::initializer_list<int> ids) const
    {
        std::map<juce::String, ListedFile> files;

        for (const auto id : ids)
        {
            const auto document = juce::JSON::parse (appFolder().getChildFile ("cache/products/" + juce::String (id) + ".json"));

            if (const auto* list = document["files"].getArray())
            {
                for (const auto& file : *list)
                {
                    const auto name = file["NAME"].toString();

                    // Installers go to the temporary folder and are gone after their run.
                    if (name.startsWith ("$tmp$"))
                        continue;

                    const auto family = name.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
                    const auto path = libraryFolder (family).getChildFile (name.fromFirstOccurrenceOf ("/", false, false));
                    files[path.getFullPathName()] = { (juce::int64) file["SIZE"], (juce::uint32) (juce::int64) file["CRC32C"] };
                }
            }
        }

        return files;
    }

    /** The file holds what the server listed: its size and CRC-32C. */
    static void expectListedContent (const juce::File& file, const ListedFile& listed)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << "not installed: " << file.getFullPathName();
        EXPECT_EQ ((juce::int64) bytes.getSize(), listed.size);
        EXPECT_EQ (crc32cOfBlock (bytes), listed.crc);
    }

    /** Every file below the families' libraries is one the server listed, with its size and
        CRC-32C, and every listed file of the products is there. */
    void expectInstalled (std::initializer_list<int> ids, std::initializer_list<int> catalogue = { 1001, 1002, 1003, 2001 })
    {
        const auto listed = listedFiles (catalogue);
        auto missing = listedFiles (ids);
        ASSERT_FALSE (missing.empty());

        for (const auto& family : { "mirava", "brennet" })
        {
            for (const auto& file : libraryFolder (family).findChildFiles (juce::File::findFiles, true))
            {
                SCOPED_TRACE (file.getFullPathName());
                const auto found = listed.find (file.getFullPathName());
                ASSERT_NE (found, listed.end());

                expectListedContent (file, found->second);
                missing.erase (file.getFullPathName());
            }
        }

        for (const auto& [path, file] : missing)
            ADD_FAILURE() << "not installed: " << path;
    }

    /** The default catalogue's Mirava family, without pictures: Tide with its further catalogue
        keys (a "fields" member with a trailing comma), then more expansions (members of the
        expansion array, each with a leading comma). */
    static juce::String miravaCatalogue (const juce::String& tideFields, const juce::String& moreExpansions = {})
    {
        return R"({"families": [
            { "key": "MIRAVA", "name": "Mirava", "categories": {
                "main": [ { "id": 1001, "name": "Mirava", "version": "2.4.1", "lastModification": "2026-11-02 10:00:00",
                            "files": [ { "name": "$mirava$/Presets/Init.fxp", "size": 2048, "seed": 1 },
                                       { "name": "$mirava$/Samples/Core.mvs", "size": 65536, "seed": 2 } ] } ],
                "exp": [ { "id": 1002, "name": "Mirava_Dusk", "version": "1.0.0", "lastModification": "2026-10-01 09:30:00",
                           "requirements": [1001], "parents": [1001],
                           "files": [ { "name": "$mirava$/Expansions/Dusk/Dusk.mvs", "size": 32768, "seed": 3 } ] },
                         { "id": 1003, "name": "Mirava_Tide", "version": "1.1.0", "lastModification": "2026-09-15 08:00:00",
                           "requirements": [1001], "parents": [1001], )"
               + tideFields + R"(
                           "files": [ { "name": "$mirava$/Expansions/Tide/Tide.mvs", "size": 16384, "seed": 4 } ] })"
               + moreExpansions + " ] } } ]}";
    }

    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("e2e", {});
    const juce::File home = root.getChildFile ("home");
    const juce::File runtime = root.getChildFile ("runtime");
    const juce::File temporary = root.getChildFile ("tmp");
    halvane::test::ScopedEnvironment environment;
};
} // namespace halvane::test

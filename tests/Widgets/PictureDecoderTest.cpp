// Pictures from outside are read in a decoder process of their own: pixels of exactly the size
// asked for come back, and a process that crashes, spins, answers out of form, runs out of
// memory or tries to leave its sandbox costs one picture and one warning, nothing more.

#include "PictureDecoders.h"

#include <CheckedJPEGFormat.h>
#include <Logging.h>
#include <PictureDecoder.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace halvane::test;
using Kind = Sorvan::PictureRequest::Kind;

namespace
{
juce::MemoryBlock encoded (int width, int height, juce::Colour colour, juce::ImageFileFormat&& format)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** A GIF of one red pixel: a palette of two colours and the pixel's LZW codes (clear, 0, end). */
juce::MemoryBlock gifOfOneRedPixel()
{
    const unsigned char bytes[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';' };
    return { bytes, sizeof (bytes) };
}

Sorvan::PictureRequest requestFor (Kind kind, int width, int height, bool fillBox = false)
{
    Sorvan::PictureRequest request;
    request.kind = kind;
    request.boxWidth = width;
    request.boxHeight = height;
    request.fillBox = fillBox;
    return request;
}

int warningsNaming (const juce::String& source)
{
    int count = 0;

    for (const auto& entry : Sorvan::Logging::getInstance()->getEntries())
        count += entry.level == Sorvan::LogLevel::warning && entry.text.contains (source) ? 1 : 0;

    return count;
}

juce::String lastWarning()
{
    const auto entries = Sorvan::Logging::getInstance()->getEntries();

    for (int i = entries.size(); --i >= 0;)
        if (entries[i].level == Sorvan::LogLevel::warning)
            return entries[i].text;

    return {};
}

/** The processes whose parent is this process. */
std::vector<pid_t> childrenOfThisProcess()
{
    std::vector<pid_t> children;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " ", ""))
            if (child.isNotEmpty())
                children.push_back ((pid_t) child.getIntValue());

    return children;
}

/** Whether the process has ended and was not reaped. */
bool isZombie (pid_t process)
{
    const auto stat = juce::File ("/proc/" + juce::String (process) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

/** Children of this process that have ended and were not reaped. */
int zombieChildren()
{
    int zombies = 0;

    for (const auto child : childrenOfThisProcess())
        zombies += isZombie (child) ? 1 : 0;

    return zombies;
}

const auto red = juce::Colour (0xffff0000);
} // namespace

TEST (PictureDecoder, PicturesOfEachKindComeBackAtExactlyTheSizeAskedFromOneProcess)
{
    Sorvan::PictureDecoder decoder (decoderOptions (builtPictureDecoder()));
    const auto svg = bytesOf (R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#ff0000"/></svg>)");

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        Sorvan::PictureRequest request;
        juce::Rectangle<int> size;
        bool transparent;
    } cases[] = {
        { "PNG, fitted, never larger than its pixels", encoded (200, 100, red, juce::PNGImageFormat()), requestFor (Kind::raster, 50, 50), { 50, 25 }, true },
        { "PNG smaller than the box", encoded (20, 10, red, juce::PNGImageFormat()), requestFor (Kind::raster, 50, 50), { 20, 10 }, true },
        { "JPEG, without transparency", encoded (64, 64, red, Sorvan::CheckedJPEGFormat()), requestFor (Kind::raster, 32, 32), { 32, 32 }, false },
        { "GIF, read only in the decoder's process", gifOfOneRedPixel(), requestFor (Kind::raster, 4, 4), { 1, 1 }, false },
        { "SVG, fitted and scaled up", svg, requestFor (Kind::svg, 100, 100), { 100, 50 }, true },
        { "SVG, filling its box", svg, requestFor (Kind::svg, 216, 216, true), { 216, 216 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = decoder.decode (c.bytes.getData(), c.bytes.getSize(), c.request, c.name);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getBounds(), c.size);
        EXPECT_EQ (image.hasAlphaChannel(), c.transparent);
        const auto centre = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
        EXPECT_GT (centre.getRed(), 240);
        EXPECT_LT (centre.getGreen(), 16);
    }

    EXPECT_EQ (decoder.getProcessesStarted(), 1);
}

// The decoder built for the tests also serves requests that take its process down in each way
// a hostile picture could: each costs that picture, with one warning naming it, and the next
// picture is drawn by a new process. None is left behind unreaped.
TEST (PictureDecoder, AProcessThatCrashesSpinsOrAnswersOutOfFormCostsOnePicture)
{
    Sorvan::PictureDecoder decoder (decoderOptions (testPictureDecoder()));
    const auto png = encoded (30, 30, red, juce::PNGImageFormat());

    const struct
    {
        const char* name;
        Kind kind;
        const char* warning;
    } cases[] = {
        // The sanitizers' run-time reports a crash and exits instead of dying of the signal.
        { "a crash", Kind::crash, "the decoding process ended" },
        // Stopped by its processor time: a decoder that works is given its CPU time however
        // long the clock takes on a busy machine.
        { "a spin", Kind::spin, "s of processor time" },
        { "an answer out of form", Kind::garbage, "out of form" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = juce::String ("hostile-") + c.name;

        // A process is running, and takes the hostile picture.
        ASSERT_TRUE (decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 30, 30), "before").isValid());
        const auto started = decoder.getProcessesStarted();

        auto timedOut = true;
        EXPECT_TRUE (decoder.decode (png.getData(), png.getSize(), requestFor (c.kind, 30, 30), source, {}, &timedOut).isNull());

        // Refused for what the picture did, not for the clock: it is not read again.
        EXPECT_FALSE (timedOut);
        EXPECT_EQ (warningsNaming (source), 1);
        EXPECT_TRUE (lastWarning().contains (c.warning)) << lastWarning();

        // The next picture is drawn, by a new process.
        EXPECT_TRUE (decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 30, 30), "next").isValid());
        EXPECT_EQ (decoder.getProcessesStarted(), started + 1);
        EXPECT_EQ (zombieChildren(), 0);
    }
}

// On a busy machine a decoder gets little of a core: one that works, however slowly, is waited
// for past the few seconds a stopped one is given; a picture refused for the clock alone says
// so, and the next is drawn by a new process.
TEST (PictureDecoder, ADecoderThatWorksSlowlyIsWaitedForAndAStoppedOneGivenUp)
{
    const auto options = decoderOptions (testPictureDecoder());
    Sorvan::PictureDecoder decoder (options);
    const auto png = encoded (30, 30, red, juce::PNGImageFormat());
    auto timedOut = true;

    // Slivers of work between pauses: longer on the clock than the stall bound, a fraction of
    // the CPU time a picture may take.
    const auto slow = decoder.decode (png.getData(), png.getSize(), requestFor (Kind::slowRaster, 30, 30), "slow", {}, &timedOut);
    EXPECT_EQ (slow.getBounds(), juce::Rectangle<int> (30, 30));
    EXPECT_FALSE (timedOut);
    EXPECT_EQ (warningsNaming ("slow"), 0) << lastWarning();

    {
        const StoppedPictureDecoders stopped;
        ASSERT_EQ (stopped.count(), 1u);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE (decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 30, 30), "stopped", {}, &timedOut).isNull());
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count();

        EXPECT_TRUE (timedOut);
        EXPECT_EQ (warningsNaming ("stopped"), 1);
        EXPECT_TRUE (lastWarning().contains ("made no progress for 2.0 s")) << lastWarning();
        EXPECT_LT (seconds, options.wallMsPerPicture / 2000.0) << "given up at the stall bound, long before the wall clock's";
    }

    EXPECT_TRUE (decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 30, 30), "next").isValid());
    EXPECT_EQ (decoder.getProcessesStarted(), 2);
    EXPECT_EQ (zombieChildren(), 0);
}

// A picture that took the decoder over can signal no other process, map no code of its own and
// take no memory outside its bound, nor make writable what was mapped before; nor can it read
// the program's secrets from its environment (into a refusal's reason, which is logged).
TEST (PictureDecoder, ItsProcessOpensNoFileMakesNoSocketAndRunsNothing)
{
    ::setenv ("HALVANE_TEST_SECRET", "secret", 1);
    Sorvan::PictureDecoder decoder (decoderOptions (testPictureDecoder()));
    EXPECT_TRUE (decoder.decode ("", 0, requestFor (Kind::tryEscape, 1, 1), "escape").isNull());
    ::unsetenv ("HALVANE_TEST_SECRET");

    const auto text = lastWarning();
    EXPECT_EQ (text.upToFirstOccurrenceOf (" environment:", false, false),
               "open:refused socket:refused execve:refused fork:refused kill:refused mmap-exec:refused mmap-shared:refused mprotect-exec:refused "
               "mprotect-write:refused mmap-fixed:"
#if defined(__SANITIZE_ADDRESS__)
               // The sanitizers' allocator maps in place: their build lets a mapping take a place.
               "allowed "
#else
               "refused "
#endif
               "mmap-growsdown:refused setrlimit:refused prctl:refused");

    const juce::StringArray kept { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "JUCE_FONT_PATH", "LANG", "LC_ALL", "LC_CTYPE", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" };

    for (const auto& name : juce::StringArray::fromTokens (text.fromFirstOccurrenceOf (" environment:", false, false), ",", ""))
        EXPECT_TRUE (kept.contains (name)) << name.toStdString() << " given to the decoder";
}

TEST (PictureDecoder, ItsProcessTakesNoMoreThanItsMemoryBound)
{
    // Filling the memory takes page faults that a busy machine serves slowly: the time bounds,
    // which other tests prove, are far from this one's way.
    auto options = decoderOptions (testPictureDecoder());
    options.cpuSecondsPerPicture = 20.0;
    options.wallMsPerPicture = 120000;
    Sorvan::PictureDecoder decoder (options);
    EXPECT_TRUE (decoder.decode ("", 0, requestFor (Kind::exhaustMemory, 1, 1), "memory").isNull());

    const auto text = lastWarning();
    ASSERT_TRUE (text.startsWith ("allocated:")) << text;
    const auto megabytes = text.fromFirstOccurrenceOf (":", false, false).getIntValue();
    EXPECT_GE (megabytes, 128);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LE (megabytes, 1100);
#else
    EXPECT_LE (megabytes, 300);
#endif
}

// A worker being stopped gives its picture up at once, without a warning; a decoder program
// that cannot be run refuses every picture, each with its warning.
TEST (PictureDecoder, AStoppedRequestIsAbandonedAndAMissingProgramRefuses)
{
    {
        Sorvan::PictureDecoder decoder (decoderOptions (testPictureDecoder()));
        const auto before = std::chrono::steady_clock::now();
        const auto image = decoder.decode ("", 0, requestFor (Kind::spin, 1, 1), "abandoned", [before]
                                           { return std::chrono::steady_clock::now() - before > std::chrono::milliseconds (100); });
        EXPECT_TRUE (image.isNull());
        // Waited out, the picture would end at its bound with a warning; the clock only has to
        // allow a busy machine.
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count(), 5.0);
        EXPECT_EQ (warningsNaming ("abandoned"), 0);
    }

    EXPECT_EQ (zombieChildren(), 0);

    Sorvan::PictureDecoder missing (decoderOptions (juce::File ("/nonexistent/halvane-picture-decoder")));
    const auto png = encoded (3, 3, red, juce::PNGImageFormat());
    EXPECT_TRUE (missing.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 3, 3), "no-decoder").isNull());
    EXPECT_EQ (warningsNaming ("no-decoder"), 1);
}

// A program killed (by the user, or by a crash) while its decoder is busy leaves no process
// decoding on for ever: the decoder ends within its own bound, without the program to kill it.
TEST (PictureDecoder, ADecoderWhoseProgramWasKilledEndsWithinItsOwnBound)
{
    // The decoder left behind becomes this process's child, so that it can be seen and reaped.
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto before = childrenOfThisProcess();
    const auto program = ::fork();
    ASSERT_GE (program, 0);

    if (program == 0)
    {
        Sorvan::PictureDecoder decoder (decoderOptions (testPictureDecoder()));
        const auto started = std::chrono::steady_clock::now();
        decoder.decode ("", 0, requestFor (Kind::spin, 1, 1), "killed", [started]
                        {
                            if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds (200))
                                ::kill (::getpid(), SIGKILL);

                            return false; });
        ::_exit (1);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (program, &status, 0), program);
    EXPECT_TRUE (WIFSIGNALED (status));

    std::vector<pid_t> left;

    for (const auto child : childrenOfThisProcess())
        if (std::find (before.begin(), before.end(), child) == before.end())
            left.push_back (child);

    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ (left.size(), 1u) << "the decoder the killed program started";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    auto ended = true;

    for (const auto decoder : left)
    {
        while (::waitpid (decoder, &status, WNOHANG) != decoder)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ended = false;
                ::kill (decoder, SIGKILL);
                ::waitpid (decoder, &status, 0);
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    EXPECT_TRUE (ended) << "the decoder still ran 10 s after its program was killed";
}

// A decoder that ended while it had nothing to do (killed by the user or by the system) is
// replaced before the next picture: that picture is drawn, not refused for the process's end.
TEST (PictureDecoder, ADecoderKilledWhileIdleIsReplacedBeforeTheNextPicture)
{
    Sorvan::PictureDecoder decoder (decoderOptions (testPictureDecoder()));
    const auto png = encoded (30, 30, red, juce::PNGImageFormat());
    const auto before = childrenOfThisProcess();
    ASSERT_TRUE (decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 30, 30), "before").isValid());

    std::vector<pid_t> killed;

    for (const auto child : childrenOfThisProcess())
        if (std::find (before.begin(), before.end(), child) == before.end() && ::kill (child, SIGKILL) == 0)
            killed.push_back (child);

    // Ended, not only signalled: a busy machine can take a while to end a process.
    ASSERT_EQ (killed.size(), 1u);
    for (int waited = 0; ! isZombie (killed.front()) && waited < 30000; waited += 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    ASSERT_TRUE (isZombie (killed.front()));

    EXPECT_TRUE (decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 30, 30), "innocent").isValid());
    EXPECT_EQ (warningsNaming ("innocent"), 0) << lastWarning();
    EXPECT_EQ (decoder.getProcessesStarted(), 2);
    EXPECT_EQ (zombieChildren(), 0);
}

// The kernel ends a decoder with the thread that started it (PR_SET_PDEATHSIG takes that thread
// for its parent): pictures are read on pool threads that come and go, and a decoder started by
// one that ended serves the next picture, from any thread, undisturbed.
TEST (PictureDecoder, ADecoderOutlivesTheThreadThatStartedIt)
{
    Sorvan::PictureDecoder decoder (decoderOptions (builtPictureDecoder()));
    const auto png = encoded (30, 30, red, juce::PNGImageFormat());
    const auto draws = [&]
    { return decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 30, 30), "from-a-thread").isValid(); };

    bool drawnOnThread = false;
    std::thread ([&]
                 { drawnOnThread = draws(); })
        .join();
    ASSERT_TRUE (drawnOnThread);

    EXPECT_TRUE (draws());
    EXPECT_EQ (decoder.getProcessesStarted(), 1);
}

// A decoder's whole CPU time is bounded by the kernel, whatever runs inside it: one that spins
// past it is killed, costing that picture, and the next picture is drawn by a new process.
// Before a picture could take a process there, the pool replaces it, so that no picture pays.
TEST (PictureDecoder, ItsProcessesCpuTimeIsBoundedInAllAndReachingItCostsNoInnocentPicture)
{
    auto options = decoderOptions (testPictureDecoder());
    options.cpuSecondsPerProcess = 1;
    const auto png = encoded (30, 30, red, juce::PNGImageFormat());

    {
        // Only the kernel's bound can stop this spin.
        options.cpuSecondsPerPicture = 60.0;
        options.wallMsPerPicture = 300000;
        Sorvan::PictureDecoder decoder (options);
        EXPECT_TRUE (decoder.decode ("", 0, requestFor (Kind::spin, 1, 1), "spinning").isNull());
        EXPECT_TRUE (lastWarning().contains ("ended by signal " + juce::String (SIGKILL))) << lastWarning();

        EXPECT_TRUE (decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 30, 30), "after-the-spin").isValid());
        EXPECT_EQ (decoder.getProcessesStarted(), 2);
    }

    // Each picture spends a little CPU time; a process that has spent 0.1 s could not be given
    // one that may take 0.8 s more. The pictures cost well over what one process may spend.
    options.cpuSecondsPerPicture = 0.8;
    options.wallMsPerPicture = 300000;
    Sorvan::PictureDecoder decoder (options);
    const auto large = encoded (2048, 2048, red, juce::PNGImageFormat());
    int pictures = 0;

    for (; pictures < 300 && decoder.getProcessesStarted() < 3; ++pictures)
        ASSERT_TRUE (decoder.decode (large.getData(), large.getSize(), requestFor (Kind::raster, 32, 32), "innocent").isValid()) << "picture " << pictures;

    EXPECT_EQ (decoder.getProcessesStarted(), 3) << pictures << " pictures";
    EXPECT_EQ (warningsNaming ("innocent"), 0) << lastWarning();
}

// Several workers decode at once, each on a process of the small pool.
TEST (PictureDecoder, SeveralThreadsDecodeAtOnce)
{
    Sorvan::PictureDecoder decoder (decoderOptions (builtPictureDecoder()));
    const auto png = encoded (64, 64, red, juce::PNGImageFormat());
    std::atomic<int> drawn { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([&]
                              {
                                  for (int i = 0; i < 20; ++i)
                                      if (decoder.decode (png.getData(), png.getSize(), requestFor (Kind::raster, 32, 32), "pool").getWidth() == 32)
                                          ++drawn; });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (drawn.load(), 120);
    EXPECT_LE (decoder.getProcessesStarted(), 3);
}

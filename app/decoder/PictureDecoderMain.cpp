// The picture decoder: a process of its own that reads pictures from outside for the program.
// It loads what it needs, shuts itself in, then answers requests on its standard input and
// output until its input ends. See Sorvan::PictureDecoder for the program's side.

#include <CheckedGIFFormat.h>
#include <ImageFormatList.h>
#include <Logging.h>
#include <LookAndFeel.h>
#include <PictureRendering.h>
#include <TypefaceFiles.h>
#include <WEBPImageFormat.h>
#include <platform/ProcessSandbox.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#if HALVANE_PICTURE_TEST_REQUESTS
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;
#endif

#if defined(__SANITIZE_ADDRESS__)
// An allocation past the memory bound fails as it does in the optimised build, instead of ending
// the process with a report.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace
{
// What the decoding of one picture may take beyond what the process holds once loaded.
constexpr std::uint64_t memoryBound = 256ull * 1024 * 1024
#if defined(__SANITIZE_ADDRESS__)
                                      // The sanitizer keeps freed blocks in a quarantine of 256 MB.
                                      + 768ull * 1024 * 1024
#endif
    ;

// What one picture may cost of this process's CPU time before the process ends by itself: the
// program gives a picture up well before, but a program that was killed can no longer.
constexpr int ownCpuSecondsPerPicture = 3;

// What the typefaces for letters Inter lacks may take of the memory bound, in bytes of their files.
constexpr std::uint64_t fallbackTypefaceBytes = 64ull * 1024 * 1024;

// Mapped before the process shuts itself in; read by the framework's typeface fallback after.
std::unique_ptr<Sorvan::TypefaceFiles> typefaceFiles;

// The fontconfig setup the framework's fallback matches letters against.
FcConfig* frameworkFontSetup = nullptr;

/** Text in Inter whatever family a picture names, as in the program's own pages; letters Inter
    lacks come from the machine's typefaces through the framework's fallback. */
class DecoderLookAndFeel final : public Sorvan::LookAndFeel
{
public:
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
    {
        if (auto inter = getTypefaceForWeight (font.isBold() ? 700 : 400))
            return inter;

        return LookAndFeel::getTypefaceForFont (font);
    }
};

/** Ends the process (by SIGPROF, whose default is to end it) once it spends the given CPU time;
    0 clears the bound. */
void boundCpuTime (int seconds)
{
    const itimerval bound { {}, { seconds, 0 } };
    ::setitimer (ITIMER_PROF, &bound, nullptr);
}

bool readAll (void* data, size_t size)
{
    auto* bytes = static_cast<char*> (data);

    while (size > 0)
    {
        const auto got = ::read (STDIN_FILENO, bytes, size);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        bytes += got;
        size -= (size_t) got;
    }

    return true;
}

/** Writes every byte of the parts, in order, in as few calls as the socket takes. */
bool writeAll (std::vector<iovec> parts)
{
    size_t first = 0;

    for (;;)
    {
        while (first < parts.size() && parts[first].iov_len == 0)
            ++first;

        if (first == parts.size())
            return true;

        const auto written = ::writev (STDOUT_FILENO, parts.data() + first, (int) std::min<size_t> (parts.size() - first, IOV_MAX));

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        for (auto left = (size_t) written; left > 0; ++first)
        {
            auto& part = parts[first];
            const auto taken = std::min (left, part.iov_len);
            part.iov_base = static_cast<char*> (part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;

            if (part.iov_len > 0)
                break;
        }
    }
}

bool writeAll (const void* data, size_t size)
{
    return writeAll ({ { const_cast<void*> (data), size } });
}

/** Looks for the next request for a while before the process sleeps in a read: the program
    usually sends it within a millisecond or two (it makes a card's images in between), and
    waking a sleeping process costs about as much as a small picture. */
void awaitNextRequest()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (2);

    do
    {
        pollfd entry { STDIN_FILENO, POLLIN, 0 };

        if (::poll (&entry, 1, 0) != 0)
            return;

        sched_yield();
    } while (std::chrono::steady_clock::now() < end);
}

/** Draws a picture of each kind once, so that everything drawing needs besides the picture (the
    typefaces, the shaper, the decoders' tables) is loaded before the process is shut in. */
void warmUp()
{
    const juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
                             "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#123\"/><stop offset=\"1\" stop-color=\"#abc\"/></linearGradient></defs>"
                             "<rect width=\"64\" height=\"64\" fill=\"url(#g)\" stroke=\"#000\" stroke-dasharray=\"2 1\"/>"
                             "<text x=\"4\" y=\"30\" font-size=\"12\">Warm</text>"
                             "<text x=\"4\" y=\"50\" font-size=\"12\" font-weight=\"bold\" font-family=\"serif\">up</text></svg>";
    Sorvan::PictureRequest request;
    request.kind = Sorvan::PictureRequest::Kind::svg;
    request.boxWidth = request.boxHeight = 32;
    Sorvan::renderPicture (svg.toRawUTF8(), svg.getNumBytesAsUTF8(), request, "warm-up");

    juce::Image image (juce::Image::ARGB, 8, 8, true);
    request.kind = Sorvan::PictureRequest::Kind::raster;

    const auto& formats = Sorvan::getImageFormatList();

    for (int i = 0; i < formats.size(); ++i)
    {
        juce::MemoryOutputStream bytes;

        if (formats.getFormat (i)->writeImageToStream (image, bytes))
            Sorvan::renderPicture (bytes.getData(), bytes.getDataSize(), request, "warm-up");
    }
}

#if HALVANE_PICTURE_TEST_REQUESTS
/** What a picture that took the process over could try, and what it got. */
juce::String tryToEscape()
{
    const auto outcome = [] (const char* name, long result)
    { return juce::String (name) + (result >= 0 ? ":allowed " : (errno == EPERM ? ":refused " : ":failed ")); };

    juce::String text;
    text << outcome ("open", ::open ("/etc/hostname", O_RDONLY));
    text << outcome ("socket", ::socket (AF_INET, SOCK_STREAM, 0));
    char* const arguments[] = { const_cast<char*> ("/bin/true"), nullptr };
    text << outcome ("execve", ::execve ("/bin/true", arguments, nullptr));
    const auto child = ::fork();

    if (child == 0)
        ::_exit (0);

    text << outcome ("fork", child);

    // Signal 0 to the first process: only whether another process may be signalled at all.
    text << outcome ("kill", ::syscall (SYS_tgkill, 1, 1, 0));

    const auto mapped = [] (int protection, int flags, size_t size, void* place = nullptr)
    {
        auto* address = ::mmap (place, size, protection, flags | MAP_ANONYMOUS, -1, 0);
        return address == MAP_FAILED ? -1L : 0L;
    };

    // Shared memory would lie outside the bound on the process's data.
    text << outcome ("mmap-exec", mapped (PROT_READ | PROT_EXEC, MAP_PRIVATE, 4096));
    text << outcome ("mmap-shared", mapped (PROT_READ | PROT_WRITE, MAP_SHARED, 1ul << 30));
    auto* page = ::mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    text << outcome ("mprotect-exec", page == MAP_FAILED ? -1L : (long) ::mprotect (page, 4096, PROT_READ | PROT_EXEC));

    // What lies in the address space already (the typefaces among it) would escape the bound on
    // the data, made writable or replaced by writable memory.
    auto* readOnly = ::mmap (nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    text << outcome ("mprotect-write", readOnly == MAP_FAILED ? -1L : (long) ::mprotect (readOnly, 4096, PROT_READ | PROT_WRITE));
    text << outcome ("mmap-fixed", readOnly == MAP_FAILED ? -1L : mapped (PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, 4096, readOnly));

    // Memory the kernel would count as stack, and the bounds themselves.
    text << outcome ("mmap-growsdown", mapped (PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_GROWSDOWN, 4096));
    const rlimit unbounded { RLIM_INFINITY, RLIM_INFINITY };
    text << outcome ("setrlimit", ::setrlimit (RLIMIT_CPU, &unbounded));
    text << outcome ("prctl", ::prctl (PR_SET_PDEATHSIG, 0, 0, 0, 0));

    // What the process was given to run with: names only.
    text << "environment:";

    for (auto** variable = environ; *variable != nullptr; ++variable)
        text << juce::String (*variable).upToFirstOccurrenceOf ("=", false, false) << ",";

    return text.trim().trimCharactersAtEnd (",");
}

juce::String exhaustMemory()
{
    // Its page faults are served slowly on a busy machine: the process's own bound on the time,
    // which other requests prove, is kept far from what this one is about.
    boundCpuTime (60);

    std::vector<char*> blocks;
    size_t megabytes = 0;

    for (; megabytes < 4096; megabytes += 16)
    {
        auto* block = static_cast<char*> (std::malloc (16 * 1024 * 1024));

        if (block == nullptr)
            break;

        std::memset (block, 1, 16 * 1024 * 1024);
        blocks.push_back (block);
    }

    for (auto* block : blocks)
        std::free (block);

    return "allocated:" + juce::String ((int) megabytes);
}

/** Spends CPU time in slivers with pauses between, as a process given little of a core does:
    0.4 s of CPU time over at least 2.4 s on the clock, its CPU time rising all along. */
void workSlowly()
{
    const auto cpuMs = []
    {
        timespec spent {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &spent);
        return (double) spent.tv_sec * 1000.0 + (double) spent.tv_nsec / 1.0e6;
    };

    for (int sliver = 0; sliver < 40; ++sliver)
    {
        for (const auto start = cpuMs(); cpuMs() < start + 10.0;)
        {
        }

        const timespec pause { 0, 50'000'000 };
        ::nanosleep (&pause, nullptr);
    }
}

/** Serves the requests only the tests send; false for any other, or for one to be answered as
    the raster request it has become. */
bool serveTestRequest (Sorvan::PictureRequest& request)
{
    using Kind = Sorvan::PictureRequest::Kind;

    switch (request.kind)
    {
        case Kind::crash:
            std::raise (SIGSEGV);
            return true;

        case Kind::spin:
            for (std::atomic<unsigned long> turns { 0 };; ++turns)
            {
            }

        case Kind::garbage:
            writeAll ("garbage!garbage!garbage!", 24);
            return true;

        case Kind::tryEscape:
        case Kind::exhaustMemory:
        {
            const auto text = (request.kind == Kind::tryEscape ? tryToEscape() : exhaustMemory()).toStdString();
            Sorvan::PictureRequest::ReplyHeader reply;
            reply.status = Sorvan::PictureRequest::refused;
            reply.reasonLength = (std::uint32_t) text.size();
            writeAll (&reply, sizeof (reply));
            writeAll (text.data(), text.size());
            return true;
        }

        case Kind::slowRaster:
            workSlowly();
            request.kind = Kind::raster;
            return false;

        case Kind::raster:
        case Kind::svg:
            break;
    }

    return false;
}
#endif

/** The warnings logged since the given count: why a picture was refused. */
juce::String warningsSince (int count)
{
    juce::String text;
    const auto entries = Sorvan::Logging::getInstance()->getEntries();

    for (int i = count; i < entries.size(); ++i)
        if (entries[i].level >= Sorvan::LogLevel::warning)
            text = entries[i].text;

    return text;
}

bool answer (const Sorvan::PictureRequest& request, const std::vector<char>& data, const juce::String& source)
{
    const auto logged = Sorvan::Logging::getInstance()->getEntries().size();
    Sorvan::RenderedPicture picture;

    try
    {
        picture = Sorvan::renderPicture (data.data(), data.size(), request, source);
    }
    catch (const std::bad_alloc&)
    {
        Sorvan::Logging::logMessage ("Picture too costly to decode (out of memory), not shown: " + source, Sorvan::LogLevel::warning);
    }

    Sorvan::PictureRequest::ReplyHeader reply;

    if (! picture.image.isValid())
    {
        const auto reason = warningsSince (logged).toStdString().substr (0, Sorvan::PictureRequest::largestReason);
        reply.status = Sorvan::PictureRequest::refused;
        reply.reasonLength = (std::uint32_t) reason.size();
        return writeAll ({ { &reply, sizeof (reply) }, { const_cast<char*> (reason.data()), reason.size() } });
    }

    reply.naturalWidth = (std::uint32_t) picture.naturalWidth;
    reply.naturalHeight = (std::uint32_t) picture.naturalHeight;
    reply.argb = picture.image.hasAlphaChannel() ? 1 : 0;

    // Converted onto cleared pixels: the framework's conversion blends an opaque picture over
    // memory it never set, which changes no value but leaves no checker able to tell.
    auto pixels = picture.image;

    if (pixels.getFormat() != juce::Image::ARGB)
    {
        pixels = juce::Image (juce::Image::ARGB, picture.image.getWidth(), picture.image.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics (pixels).drawImageAt (picture.image, 0, 0);
    }

    const juce::Image::BitmapData bitmap (pixels, juce::Image::BitmapData::readOnly);

    // One write for the whole answer, straight from the pixels: a write per row would wake the
    // program once per row, and a copy would cost as much as the writing.
    const auto rowBytes = (size_t) pixels.getWidth() * 4;
    const auto contiguous = bitmap.lineStride == (int) rowBytes;
    std::vector<iovec> parts { { &reply, sizeof (reply) } };

    for (int y = 0; y < (contiguous ? 1 : pixels.getHeight()); ++y)
        parts.push_back ({ bitmap.getLinePointer (y), contiguous ? rowBytes * (size_t) pixels.getHeight() : rowBytes });

    return writeAll (std::move (parts));
}

/** What the program says when it starts this process: "--parent <its id>" and "--cpu-seconds
    <what the process may spend in all>". Nothing when either is missing or out of form. */
std::optional<Sorvan::platform::SandboxBounds> boundsFromArguments (int argc, char** argv)
{
    Sorvan::platform::SandboxBounds bounds;
    bounds.memoryBytes = memoryBound;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const auto value = juce::String (argv[i + 1]);

        if (value.isEmpty() || value.length() > 9 || ! value.containsOnly ("0123456789"))
            return {};

        if (std::strcmp (argv[i], "--parent") == 0)
            bounds.parent = (pid_t) value.getIntValue();
        else if (std::strcmp (argv[i], "--cpu-seconds") == 0)
            bounds.cpuSeconds = value.getIntValue();
    }

    if (bounds.parent <= 0 || bounds.cpuSeconds <= 0)
        return {};

    return bounds;
}
} // namespace

// The framework opens every typeface file by its path (this program is linked with
// --wrap=FT_New_Face): once the process is shut in, it reads the file's mapping instead.
extern "C" FT_Error __real_FT_New_Face (FT_Library library, const char* path, FT_Long faceIndex, FT_Face* face);

extern "C" FT_Error __wrap_FT_New_Face (FT_Library library, const char* path, FT_Long faceIndex, FT_Face* face)
{
    if (typefaceFiles != nullptr)
        return typefaceFiles->openFace (library, path, faceIndex, face);

    return __real_FT_New_Face (library, path, faceIndex, face);
}

// The files mapped are those of the framework's own fontconfig setup (--wrap as well): the
// fallback finds them all, and the process does not load a second setup at every start.
extern "C" FcConfig* __real_FcInitLoadConfigAndFonts();

extern "C" FcConfig* __wrap_FcInitLoadConfigAndFonts()
{
    auto* setup = __real_FcInitLoadConfigAndFonts();

    if (frameworkFontSetup == nullptr && setup != nullptr)
        frameworkFontSetup = FcConfigReference (setup);

    return setup;
}

int main (int argc, char** argv)
{
    const auto bounds = boundsFromArguments (argc, argv);

    if (! bounds.has_value())
        ::_exit (3);

    // This thread is the message thread: drawables are built on it.
    juce::MessageManager::getInstance();

    DecoderLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
    Sorvan::registerImageFileFormat (std::make_unique<gin::WEBPImageFormat>());

    // Only here, shut in: the framework's GIF decoder trusts what it reads.
    Sorvan::registerImageFileFormat (std::make_unique<Sorvan::CheckedGIFFormat>());

    Sorvan::Logging::getInstance();
    warmUp();
    typefaceFiles = std::make_unique<Sorvan::TypefaceFiles> (Sorvan::TypefaceFiles::listMachineTypefaces (frameworkFontSetup), fallbackTypefaceBytes);

    if (! Sorvan::platform::enterSandbox (*bounds))
        ::_exit (3);

    const auto ready = Sorvan::PictureRequest::readyMagic;

    if (! writeAll (&ready, sizeof (ready)))
        ::_exit (0);

    for (;;)
    {
        Sorvan::PictureRequest::Header header;
        awaitNextRequest();

        // The program closed its end: nothing more to do. No exit handlers: they would try what
        // the filter refuses.
        if (! readAll (&header, sizeof (header)))
            ::_exit (0);

        auto request = Sorvan::PictureRequest::fromHeader (header);

        if (! request.has_value())
            ::_exit (2);

        std::string sourceText (header.sourceLength, '\0');
        std::vector<char> data (header.dataLength);

        if (! readAll (sourceText.data(), sourceText.size()) || ! readAll (data.data(), data.size()))
            ::_exit (0);

        boundCpuTime (ownCpuSecondsPerPicture);

#if HALVANE_PICTURE_TEST_REQUESTS
        if (serveTestRequest (*request))
            continue;
#endif

        if (! answer (*request, data, juce::String::fromUTF8 (sourceText.data(), (int) sourceText.size())))
            ::_exit (0);

        boundCpuTime (0);
    }
}

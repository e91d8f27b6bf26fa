#include "PictureDecoder.h"

#include <Logging.h>
#include <Utilities.h>
#include <platform/WorkerProcess.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace Sorvan
{
using platform::WorkerProcess;

struct PictureDecoder::Slot
{
    std::unique_ptr<WorkerProcess> process;
    double cpuSecondsWhenReady = 0.0; // the process's own, once it said it was shut in
    bool busy = false;
};

namespace
{
juce::String describe (WorkerProcess::Outcome outcome, const PictureDecoder::Options& options, const WorkerProcess& process)
{
    switch (outcome)
    {
        case WorkerProcess::Outcome::overCpu:
            return "its decoding took more than " + juce::String (options.cpuSecondsPerPicture, 1) + " s of processor time";
        case WorkerProcess::Outcome::overTime:
            return "its decoding took more than " + juce::String (options.wallMsPerPicture / 1000.0, 1) + " s";
        case WorkerProcess::Outcome::stalled:
            return "its decoding made no progress for " + juce::String (options.stallMsPerPicture / 1000.0, 1) + " s";
        case WorkerProcess::Outcome::ended:
        {
            const auto code = process.getExitCode();
            return code > 128 ? "the decoding process ended by signal " + juce::String (code - 128) : juce::String ("the decoding process ended");
        }
        case WorkerProcess::Outcome::stopped:
            return "abandoned";
        case WorkerProcess::Outcome::done:
        case WorkerProcess::Outcome::failed:
            break;
    }

    return "the decoding process could not be reached";
}

/** What the process may spend from now on, by the limits of the options. */
WorkerProcess::Bounds boundsOf (const PictureDecoder::Options& limits, double cpuSecondsNow, const PictureDecoder::StopTest& shouldStop)
{
    return { std::chrono::steady_clock::now() + std::chrono::milliseconds (limits.wallMsPerPicture),
             cpuSecondsNow + limits.cpuSecondsPerPicture,
             shouldStop,
             std::chrono::milliseconds (limits.stallMsPerPicture) };
}

/** Whether the process was given up for the clock alone: the picture is not known to be costly. */
bool tookTooLong (WorkerProcess::Outcome outcome)
{
    return outcome == WorkerProcess::Outcome::overTime || outcome == WorkerProcess::Outcome::stalled;
}

/** A reason the decoder gave: its own warning, as text that cannot disturb the log. */
juce::String readableReason (const std::vector<char>& bytes)
{
    auto text = textFromStrictUtf8 (bytes.data(), bytes.size()).value_or (juce::String());
    juce::String clean;

    for (auto c : text)
        clean += juce::String::charToString (c < 0x20 || c == 0x7f ? (juce::juce_wchar) ' ' : c);

    return clean.trim();
}

juce::File programBesideThisOne()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink ("/proc/self/exe", error);

    if (error)
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (pictureDecoderName);

    return juce::File (juce::String (self.string())).getSiblingFile (pictureDecoderName);
}

// Made on first use: the program may be set from a static initialiser of another unit.
std::mutex& defaultLock()
{
    static std::mutex mutex;
    return mutex;
}

juce::File& defaultProgram() // guarded by defaultLock
{
    static juce::File program;
    return program;
}
} // namespace

//==============================================================================
PictureDecoder::PictureDecoder (Options optionsToUse)
    : options (std::move (optionsToUse))
{
}

PictureDecoder::~PictureDecoder() = default;

PictureDecoder::Slot* PictureDecoder::takeSlot (const StopTest& shouldStop)
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
            return nullptr;

        for (auto& slot : slots)
        {
            if (! slot->busy)
            {
                slot->busy = true;
                return slot.get();
            }
        }

        if ((int) slots.size() < juce::jmax (1, options.processes))
        {
            slots.push_back (std::make_unique<Slot>());
            slots.back()->busy = true;
            return slots.back().get();
        }

        // Woken when a slot is given back; asks the stop test now and then meanwhile.
        slotFreed.wait_for (guard, std::chrono::milliseconds (20));
    }
}

void PictureDecoder::giveBack (Slot& slot)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        slot.busy = false;
    }

    slotFreed.notify_one();
}

juce::Image PictureDecoder::decode (const void* data, size_t size, const PictureRequest& request, const juce::String& source, const StopTest& shouldStop, bool* timedOut)
{
    juce::String refusal;
    juce::Image image;
    bool tookTooLong = false;

    if (size > PictureRequest::largestPictureBytes)
    {
        refusal = "Picture too large to read, not shown: " + source;
    }
    else
    {
        if (auto* slot = takeSlot (shouldStop))
        {
            image = exchange (*slot, data, size, request, source, shouldStop, refusal, tookTooLong);
            giveBack (*slot);
        }
    }

    if (timedOut != nullptr)
        *timedOut = tookTooLong;

    if (! image.isValid() && ! (shouldStop != nullptr && shouldStop()))
        Logging::logMessage (refusal.isNotEmpty() ? refusal : "Picture not shown: " + source, LogLevel::warning);

    return image;
}

juce::Image PictureDecoder::decode (const juce::File& file, const PictureRequest& request, const StopTest& shouldStop, bool* timedOut)
{
    if (timedOut != nullptr)
        *timedOut = false;

    if (file == juce::File() || ! file.existsAsFile())
        return {};

    if (file.getSize() > largestFile)
    {
        Logging::logMessage ("Picture too large to read, not shown: " + file.getFullPathName(), LogLevel::warning);
        return {};
    }

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return {};

    return decode (bytes.getData(), bytes.getSize(), request, file.getFullPathName(), shouldStop, timedOut);
}

juce::Image PictureDecoder::exchange (Slot& slot, const void* data, size_t size, const PictureRequest& request, const juce::String& source, const StopTest& shouldStop, juce::String& refusal, bool& timedOut)
{
    // A process forked from this one (a test's bounded child) starts decoders of its own.
    if (slot.process != nullptr && ! slot.process->isOwnedByThisProcess())
    {
        slot.process->forgetInForkedProcess();
        slot.process.reset();
    }

    // One that ended while idle (killed from outside) would cost this picture, which is no cause.
    if (slot.process != nullptr && ! slot.process->isQuiet())
    {
        slot.process->kill();
        slot.process.reset();
    }

    // Nor would one the kernel kills at its CPU bound while it decodes this picture: it is
    // replaced while a picture could still take it there. The bound is set on whole seconds at
    // least this far from when it was ready; the margin covers how often its time is read.
    auto cpuSeconds = slot.process != nullptr ? slot.process->getCpuSeconds() : 0.0;

    if (slot.process != nullptr && cpuSeconds - slot.cpuSecondsWhenReady + options.cpuSecondsPerPicture + 0.1 >= options.cpuSecondsPerProcess)
        slot.process.reset();

    if (slot.process == nullptr)
    {
        // What finding the fonts needs, and the sanitizers' options in their build.
        static const std::vector<std::string> keptVariables { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "JUCE_FONT_PATH", "LANG", "LC_ALL", "LC_CTYPE", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" };
        // It ends with this process, and checks that it was this one that started it.
        const std::vector<std::string> arguments { "--parent", std::to_string (::getpid()), "--cpu-seconds", std::to_string (options.cpuSecondsPerProcess) };
        slot.process = WorkerProcess::start (options.program.getFullPathName().toStdString(), arguments, keptVariables);

        if (slot.process == nullptr)
        {
            refusal = "Picture not shown (the decoding process could not be started from " + options.program.getFullPathName() + "): " + source;
            return {};
        }

        ++processesStarted;

        // It says when it has loaded what it needs and shut itself in. Loading reads files, which
        // a busy disk can hold up for a while without the process spending any CPU time.
        auto start = options;
        start.cpuSecondsPerPicture = options.startMs / 1000.0;
        start.stallMsPerPicture = options.startMs;
        start.wallMsPerPicture = juce::jmax (options.startMs, options.wallMsPerPicture);

        std::uint32_t ready = 0;
        const auto outcome = slot.process->receive (&ready, sizeof (ready), boundsOf (start, slot.process->getCpuSeconds(), shouldStop));

        if (outcome != WorkerProcess::Outcome::done || ready != PictureRequest::readyMagic)
        {
            refusal = "Picture not shown (the decoding process did not start: " + describe (outcome, start, *slot.process) + "): " + source;
            timedOut = tookTooLong (outcome);
            slot.process.reset();
            return {};
        }

        cpuSeconds = slot.cpuSecondsWhenReady = slot.process->getCpuSeconds();
    }

    auto& process = *slot.process;
    const auto fail = [&] (WorkerProcess::Outcome outcome)
    {
        // One that ended by itself is given a moment, so that the log can say how it ended.
        if (outcome == WorkerProcess::Outcome::ended)
            process.endAfterClose (200);
        else
            process.kill();

        timedOut = tookTooLong (outcome);

        refusal = "Picture not shown (" + describe (outcome, options, process) + "): " + source;
        slot.process.reset();
        return juce::Image();
    };
    const auto outOfForm = [&]
    {
        process.kill();
        slot.process.reset();
        refusal = "Picture not shown (the decoding process answered out of form): " + source;
        return juce::Image();
    };

    const auto sourceText = source.toStdString().substr (0, PictureRequest::largestSourceName);
    const auto header = request.toHeader ((std::uint32_t) sourceText.size(), (std::uint32_t) size);
    const auto bounds = boundsOf (options, cpuSeconds, shouldStop);

    for (const auto& [bytes, length] : { std::pair<const void*, size_t> { &header, sizeof (header) },
                                         std::pair<const void*, size_t> { sourceText.data(), sourceText.size() },
                                         std::pair<const void*, size_t> { data, size } })
        if (const auto outcome = process.send (bytes, length, bounds); outcome != WorkerProcess::Outcome::done)
            return fail (outcome);

    PictureRequest::ReplyHeader reply;

    if (const auto outcome = process.receive (&reply, sizeof (reply), bounds); outcome != WorkerProcess::Outcome::done)
        return fail (outcome);

    if (reply.magic != PictureRequest::replyMagic)
        return outOfForm();

    if (reply.status == PictureRequest::refused)
    {
        if (reply.reasonLength > PictureRequest::largestReason)
            return outOfForm();

        std::vector<char> reason (reply.reasonLength);

        if (const auto outcome = process.receive (reason.data(), reason.size(), bounds); outcome != WorkerProcess::Outcome::done)
            return fail (outcome);

        refusal = readableReason (reason);
        return {};
    }

    const auto naturalFits = [] (std::uint32_t side)
    { return side >= 1 && side <= (std::uint32_t) PictureRequest::largestNaturalSide; };

    if (reply.status != PictureRequest::ok || ! naturalFits (reply.naturalWidth) || ! naturalFits (reply.naturalHeight) || reply.argb > 1 || reply.reasonLength != 0)
        return outOfForm();

    // Exactly the pixels asked for, whatever the answer claims besides.
    const auto pixels = request.pixelSizeFor ((int) reply.naturalWidth, (int) reply.naturalHeight);
    juce::Image image (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), false, juce::SoftwareImageType());

    {
        juce::Image::BitmapData target (image, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) pixels.getWidth() * 4;

        // Rows without padding arrive in one go.
        const auto rows = target.lineStride == (int) rowBytes ? 1 : pixels.getHeight();
        const auto chunk = rows == 1 ? rowBytes * (size_t) pixels.getHeight() : rowBytes;

        for (int y = 0; y < rows; ++y)
            if (const auto outcome = process.receive (target.getLinePointer (y), chunk, bounds); outcome != WorkerProcess::Outcome::done)
                return fail (outcome);
    }

    return reply.argb == 1 ? image : image.convertedToFormat (juce::Image::RGB);
}

//==============================================================================
PictureDecoder& getPictureDecoder()
{
    static PictureDecoder decoder ([]
                                   {
        PictureDecoder::Options options;
        const std::lock_guard<std::mutex> guard (defaultLock());
        options.program = defaultProgram() != juce::File() ? defaultProgram() : programBesideThisOne();
        return options; }());

    return decoder;
}

void setPictureDecoderProgram (const juce::File& program)
{
    const std::lock_guard<std::mutex> guard (defaultLock());
    defaultProgram() = program;
}
} // namespace Sorvan

#include "Logging.h"
#include "Utilities.h"

#include "platform/SystemInfo.h"

#include <algorithm>
#include <utility>

namespace Sorvan
{
namespace
{
/** Who may use the instance. Building and destroying are flagged so that a line logged meanwhile
    (from the constructor or destructor path, or from another thread during destruction) is
    dropped instead of reaching a half-made object or building a second one. */
struct InstanceState
{
    // Re-entrant: the building and destroying thread may log again while holding it.
    juce::CriticalSection lock;
    Logging* instance = nullptr;
    bool building = false;
    bool destroying = false;
};

InstanceState& getInstanceState()
{
    // Never destroyed: threads and static destructors may still log while the process exits.
    static auto* state = new InstanceState();
    return *state;
}

const char* const lineEnd = "\r\n";

juce::String dashLine()
{
    return juce::String::repeatedString ("-", 78) + lineEnd + lineEnd;
}

/** Oldest first. Creation times on this system are whole seconds, so files made within one
    second tie; their names decide, which for log files named after their time is their age. */
void sortByCreationTime (juce::Array<juce::File>& files)
{
    std::vector<std::pair<juce::int64, juce::File>> keyed;
    keyed.reserve ((size_t) files.size());

    for (const auto& file : files)
        keyed.emplace_back (file.getCreationTime().toMilliseconds(), file);

    std::sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b)
    {
        if (a.first != b.first)
            return a.first < b.first;

        const auto nameOrder = a.second.getFileName().compare (b.second.getFileName());

        if (nameOrder != 0)
            return nameOrder < 0;

        return a.second.getFullPathName() < b.second.getFullPathName();
    });

    files.clearQuick();

    for (const auto& entry : keyed)
        files.add (entry.second);
}
} // namespace

Logging::Logging()
    : lock (getInstanceState().lock)
{
    // The weak reference's shared state is made lazily and without a lock; make it here, before
    // any other thread can see this object, so logging threads only ever copy it.
    masterReference.getSharedPointer (this);
}

Logging::~Logging()
{
    auto& state = getInstanceState();

    {
        // Waits for a line being written by another thread; afterwards no thread can reach us.
        const juce::ScopedLock sl (state.lock);

        if (state.instance == this) // destroyed by the framework's shutdown clean-up
        {
            state.instance = nullptr;
            state.destroying = true;
        }
    }

    masterReference.clear();

    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger (nullptr);

    listeners.clear();
    windowHost.reset();
    logFile.reset();
    entries.clear();

    const juce::ScopedLock sl (state.lock);
    state.destroying = false;
}

Logging* Logging::getInstance()
{
    auto& state = getInstanceState();
    const juce::ScopedLock sl (state.lock);

    if (state.instance == nullptr && ! state.building && ! state.destroying)
    {
        state.building = true;
        const juce::ScopeGuard endBuilding { [&state] { state.building = false; } };

        // Owned from here on by deleteInstance() or the framework's DeletedAtShutdown clean-up.
        state.instance = new Logging();
    }

    return state.instance;
}

void Logging::deleteInstance()
{
    std::unique_ptr<Logging> doomed;

    {
        auto& state = getInstanceState();
        const juce::ScopedLock sl (state.lock);

        if (state.instance == nullptr)
            return;

        // Detached under the lock, so no thread is inside logMessage on it and none can reach it
        // again. The slow part (window, file) then runs without holding up the logging threads;
        // their lines are dropped until it ends.
        doomed.reset (std::exchange (state.instance, nullptr));
        state.destroying = true;
    }
}

void Logging::logMessage (const juce::String& text, LogLevel level)
{
    auto& state = getInstanceState();
    const juce::ScopedLock sl (state.lock);

    if (auto* logger = getInstance())
        logger->addEntry (text, level);
}

void Logging::logMessage (const juce::String& message)
{
    logMessage (message, LogLevel::info);
}

void Logging::addEntry (const juce::String& text, LogLevel level)
{
    // Lines carry the server's names, paths and messages, and the log window lays them out.
    const Entry entry { juce::Time::currentTimeMillis() / 1000, withoutControlCharacters (text, true), level };
    entries.add (entry);

    triggerAsyncUpdate();

    const auto line = getLogLine (entry);

    if (logFile != nullptr)
    {
        // The stream is unbuffered, so every line reaches the kernel at once and the file is
        // complete even when the process dies right after. No flush: on Linux it is an fsync,
        // milliseconds per line under the process-wide lock.
        logFile->writeText (line + lineEnd, false, false, nullptr);
        firstUnwrittenEntry = entries.size();
    }

    juce::Logger::outputDebugString (line);

    juce::MessageManager::callAsync ([logger = juce::WeakReference<Logging> (this), entry]
    {
        if (auto* target = logger.get())
            target->listeners.call ([&entry] (Listener& listener) { listener.logEntryAdded (entry); });
    });
}

void Logging::setLogFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);

    if (folder == juce::File())
    {
        logFile.reset();
    }
    else
    {
        folder.createDirectory();

        auto files = folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
        sortByCreationTime (files);

        // Keeps the 3 files made last; with the new one the folder then holds at most 4. Files
        // that cannot be deleted stay.
        while (files.size() > 3)
        {
            files.getReference (0).deleteFile();
            files.remove (0);
        }

        const auto name = juce::Time::getCurrentTime().toISO8601 (false) + ".txt";
        logFile.reset();
        logFile = std::make_unique<juce::FileOutputStream> (folder.getChildFile (name), 0);

        // What was logged before the folder was known (the start-up lines among it) belongs to
        // this run's file too.
        for (int i = firstUnwrittenEntry; i < entries.size(); ++i)
            logFile->writeText (getLogLine (entries.getReference (i)) + lineEnd, false, false, nullptr);

        firstUnwrittenEntry = entries.size();
    }

    logFolder = folder;
}

juce::String Logging::getSupportInfo()
{
    bool hasLogFile = false;

    {
        const juce::ScopedLock sl (lock);
        hasLogFile = logFile != nullptr;
    }

    auto info = writeSupportInfoHeader();

    if (hasLogFile)
        info << readOlderLogFiles();

    for (const auto& entry : getEntries())
        info << getLogLine (entry) << lineEnd;

    return info;
}

juce::String Logging::writeSupportInfoHeader()
{
    using Stats = juce::SystemStats;
    juce::String header;

    if (creator.isNotEmpty())
        header << "Creator:   " << creator << lineEnd;

    header << "Location:  " << juce::File::getSpecialLocation (juce::File::currentApplicationFile).getFullPathName() << lineEnd
           << "Timestamp: " << juce::Time::getCurrentTime().toString (true, true, true, true) << lineEnd << lineEnd
           << "Computer:  " << Stats::getComputerName() << lineEnd
           << "OS:        " << Stats::getOperatingSystemName() << lineEnd
           << "Device:    " << (Stats::getDeviceManufacturer() + " " + Stats::getDeviceDescription()).trim() << lineEnd
           << "Admin:     " << (platform::isRunningAsAdministrator() ? "Yes" : "No") << lineEnd << lineEnd
           << "CPU:       " << Stats::getCpuVendor() << " " << Stats::getCpuModel() << " " << Stats::getCpuSpeedInMegahertz() << " MHz" << lineEnd
           << "Cores:     " << Stats::getNumPhysicalCpus() << " / " << Stats::getNumCpus() << lineEnd
           << "Memory:    " << juce::roundToInt ((double) Stats::getMemorySizeInMegabytes() / 1024.0) << " GB" << lineEnd;

    if (windowHost != nullptr)
    {
        for (const auto& display : windowHost->getDisplays())
        {
            header << "Display:   " << juce::roundToInt (display.width * display.scale)
                   << " x " << juce::roundToInt (display.height * display.scale)
                   << " @ " << juce::roundToInt (display.scale * 100.0) << "%" << lineEnd;
        }
    }

    if (extraSupportInfo)
        header << extraSupportInfo();

    return header + dashLine();
}

juce::String Logging::readOlderLogFiles() const
{
    juce::File folder;

    {
        const juce::ScopedLock sl (lock);
        folder = logFolder;
    }

    if (folder == juce::File())
        return {};

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    sortByCreationTime (files);

    // The newest file is this run's own, whose lines follow as entries.
    juce::String text;

    for (int i = 0; i < files.size() - 1; ++i)
        text << files.getReference (i).loadFileAsString() << dashLine();

    return text;
}

juce::Array<Logging::Entry> Logging::getEntries() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

void Logging::setWindowHost (std::unique_ptr<WindowHost> newHost)
{
    windowHost = std::move (newHost);
}

void Logging::handleAsyncUpdate()
{
    if (windowHost != nullptr)
        windowHost->refreshWindow();
}

juce::String Logging::getLevelTag (LogLevel level)
{
    switch (level)
    {
        case LogLevel::debug:
            return "DLOG";
        case LogLevel::standard:
            return "LOG ";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warning:
            return "WARN";
        case LogLevel::error:
            return "ERR ";
    }

    return "   ";
}

juce::String Logging::formatTimeOfDay (juce::int64 secondsSince1970)
{
    return juce::Time (secondsSince1970 * 1000).formatted ("%T");
}

juce::String Logging::getLogLine (const Entry& entry)
{
    return formatTimeOfDay (entry.seconds) + ": " + getLevelTag (entry.level) + " - " + entry.text;
}
} // namespace Sorvan

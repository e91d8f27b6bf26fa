/*
 * Named events between one user's processes, each a file in a private signal folder.
 * encodeSignalName turns a name into a file name. set() writes a pulse of pid and time to a
 * temporary file and renames it into place, isSet() judges the file's text with isLivePulse, and
 * reset() deletes it. wait() polls an inotify watch on the folder together with a StopEvent, and
 * the watch is kept in the object between waits.
 */
#include "NamedEvent.h"

#include "Folders.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sorvan::platform
{
namespace
{
// The bytes an encoded name keeps as they are; every other byte becomes a %XX escape.
bool isPlainNameByte (unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Parses "<digits>" into value; false on anything else or overflow.
bool parseDecimal (const std::string& text, juce::int64& value)
{
    // At most 18 digits keeps value below 10^18, so it cannot overflow a 64-bit integer; refusing
    // the empty string keeps "" from reading as 0.
    if (text.empty() || text.size() > 18)
        return false;

    value = 0;

    for (auto c : text)
    {
        if (c < '0' || c > '9')
            return false;

        value = value * 10 + (c - '0');
    }

    return true;
}

bool processExists (pid_t pid)
{
    // EPERM: the process exists but belongs to someone else.
    return ::kill (pid, 0) == 0 || errno == EPERM;
}

// The temporary names that set() writes before renaming carry a "~", which encoded names never
// hold, so watchers and other names never mistake one for a pulse.
constexpr const char* temporarySeparator = "~";
} // namespace

juce::File locateSignalFolder()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");

    // An empty or relative value is ignored, so the folder never depends on the working folder.
    if (runtime != nullptr && runtime[0] == '/')
        return juce::File (juce::String::fromUTF8 (runtime)).getChildFile ("sorvan-signals");

    return juce::File ("/tmp/sorvan-signals-" + juce::String ((juce::int64) ::geteuid()));
}

juce::File prepareSignalFolder (const juce::File& folder)
{
    if (folder == juce::File())
        return {};

    const auto path = folder.getFullPathName();

    // The umask may only narrow 0700; chmod puts back what it took, on our own new folder only.
    if (::mkdir (path.toRawUTF8(), 0700) == 0)
        ::chmod (path.toRawUTF8(), 0700);

    // mkdir fails on a folder that already exists, which is then checked as it is; a new or old
    // folder is returned only when isPrivateFolder accepts it.
    return isPrivateFolder (folder) ? folder : juce::File();
}

juce::File getSignalFolder()
{
    return prepareSignalFolder (locateSignalFolder());
}

juce::String encodeSignalName (const juce::String& name)
{
    const std::string bytes (name.toRawUTF8());

    // Both are plain bytes and would otherwise pass through unchanged, naming the folder itself or
    // its parent.
    if (bytes == ".")
        return "%2E";

    if (bytes == "..")
        return "%2E%2E";

    static const char* hex = "0123456789ABCDEF";
    std::string encoded;

    for (auto c : bytes)
    {
        const auto byte = (unsigned char) c;

        if (isPlainNameByte (byte))
        {
            encoded += (char) byte;
        }
        else
        {
            // A byte is split into two hex digits: a space (0x20) gives "%20", so "a b" encodes as
            // "a%20b".
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }

    // Each byte can grow to three characters, so 81 bytes that need escapes give 243 characters
    // and are refused.
    if (encoded.empty() || encoded.size() > (size_t) NamedEvent::maxEncodedNameLength)
        return {};

    return juce::String (encoded);
}

bool NamedEvent::isLivePulse (const juce::String& content, juce::int64 nowMs)
{
    auto text = content.toStdString();

    if (! text.empty() && text.back() == '\n')
        text.pop_back();

    const auto space = text.find (' ');

    if (space == std::string::npos)
        return false;

    juce::int64 pid = 0, setAtMs = 0;

    if (! parseDecimal (text.substr (0, space), pid) || ! parseDecimal (text.substr (space + 1), setAtMs))
        return false;

    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;

    const auto age = nowMs - setAtMs;

    // Age is checked both ways: with nowMs 10000, a pulse set at 7500 is stale, while one set at
    // 11500 is still live.
    if (age > pulseLifetimeMs || age < -pulseLifetimeMs)
        return false;

    return processExists ((pid_t) pid);
}

NamedEvent::NamedEvent (const juce::String& signalName)
    : encodedName (encodeSignalName (signalName))
{
    if (encodedName.isEmpty())
        return;

    const auto folder = getSignalFolder();

    if (folder != juce::File())
        file = folder.getChildFile (encodedName);
}

NamedEvent::~NamedEvent()
{
    if (inotifyDescriptor >= 0)
        ::close (inotifyDescriptor);
}

bool NamedEvent::set()
{
    if (! isValid())
        return false;

    const auto folder = prepareSignalFolder (file.getParentDirectory());

    if (folder == juce::File())
        return false;

    // mkostemp replaces the six Xs with a unique suffix and creates the file exclusively; the "~"
    // keeps it from matching any encoded name.
    auto temporary = folder.getChildFile (encodedName + temporarySeparator + "XXXXXX").getFullPathName().toStdString();
    const int descriptor = ::mkostemp (temporary.data(), O_CLOEXEC);

    if (descriptor < 0)
        return false;

    const auto content = juce::String ((juce::int64) ::getpid()) + " " + juce::String (juce::Time::currentTimeMillis()) + "\n";
    const auto length = (ssize_t) content.getNumBytesAsUTF8();
    const bool written = ::write (descriptor, content.toRawUTF8(), (size_t) length) == length;

    // The descriptor is always closed; renaming a finished file over the event's file means
    // readers never see a partial pulse.
    if (::close (descriptor) != 0 || ! written
        || ::rename (temporary.c_str(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporary.c_str());
        return false;
    }

    return true;
}

bool NamedEvent::reset()
{
    if (! isValid())
        return false;

    return ::unlink (file.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT;
}

bool NamedEvent::isSet() const
{
    if (! isValid())
        return false;

    // Non-blocking and no links: only a plain file of our own folder can hold a pulse.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    struct stat info {};
    char buffer[64] {};
    ssize_t length = -1;

    // Only a regular file is read, so a FIFO or device under the name yields false; 63 bytes hold
    // any pulse.
    if (::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode))
        length = ::read (descriptor, buffer, sizeof (buffer) - 1);

    ::close (descriptor);

    if (length <= 0)
        return false;

    return isLivePulse (juce::String (juce::CharPointer_UTF8 (buffer), (size_t) length), juce::Time::currentTimeMillis());
}

bool NamedEvent::watchFolder()
{
    // The inotify instance is made once and kept; a call after IN_IGNORED only adds a new watch to
    // it.
    if (inotifyDescriptor < 0)
        inotifyDescriptor = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);

    if (inotifyDescriptor < 0)
        return false;

    const auto folder = prepareSignalFolder (file.getParentDirectory());

    if (folder == juce::File())
        return false;

    // Created or renamed into place, or written in place by a sender that does not rename.
    watchDescriptor = ::inotify_add_watch (inotifyDescriptor,
                                           folder.getFullPathName().toRawUTF8(),
                                           IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW);
    return watchDescriptor >= 0;
}

NamedEvent::WaitResult NamedEvent::wait (StopEvent& stop)
{
    if (! isValid() || ! stop.isValid())
        return WaitResult::failed;

    // The watch comes before the first look, so a pulse set in between still wakes us.
    if (watchDescriptor < 0 && ! watchFolder())
        return WaitResult::failed;

    const auto name = encodedName.toStdString();
    // True while the file may have changed since the last look; starting true checks it once
    // before polling.
    bool lookAgain = true;

    for (;;)
    {
        if (lookAgain && isSet())
            return WaitResult::signalled;

        lookAgain = false;

        pollfd entries[2] = { { inotifyDescriptor, POLLIN, 0 }, { stop.getDescriptor(), POLLIN, 0 } };

        if (::poll (entries, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return WaitResult::failed;
        }

        // The stop descriptor is tested first, so a stop wins when both are ready; when consume
        // reports nothing, the loop carries on.
        if ((entries[1].revents & POLLIN) != 0 && stop.consume())
            return WaitResult::stopped;

        if ((entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return WaitResult::failed;

        if ((entries[0].revents & POLLIN) == 0)
            continue;

        alignas (inotify_event) char buffer[4096];

        for (;;)
        {
            const auto length = ::read (inotifyDescriptor, buffer, sizeof (buffer));

            if (length <= 0)
                break;

            for (ssize_t offset = 0; offset < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                // Events vary in length: each header is followed by len bytes of NUL-padded name,
                // so the next event starts after both.
                offset += (ssize_t) (sizeof (inotify_event) + event->len);

                // An overflowed queue has lost events, so the file is looked at anyway; temporary
                // names never equal name.
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    lookAgain = true;
                else if (event->len > 0 && name == event->name)
                    lookAgain = true;

                // The folder went away (a cleaner of /tmp): make it again and watch it anew.
                if ((event->mask & IN_IGNORED) != 0)
                {
                    watchDescriptor = -1;

                    if (! watchFolder())
                        return WaitResult::failed;

                    lookAgain = true;
                }
            }
        }
    }
}
} // namespace Sorvan::platform

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Readers for what comes from outside: JSON documents (replies, the files kept from them, any
    JSON file on disk) and the size bound of a reply. Any thread. */
namespace Sorvan
{
/** Whether the bytes are UTF-8 through and through, without a zero: every sequence complete, its
    continuation bytes marked as such, and no overlong form, surrogate or value past U+10FFFF.
    The one rule for text from outside, the framework's own check (made strict in patches/juce). */
bool isStrictUtf8 (const juce::uint8* bytes, size_t size);

/** The deepest nesting of arrays and objects a document may have. Real documents nest a handful
    of levels; the framework's reader recurses once per level and would overflow the stack. */
inline constexpr int maxJsonNesting = 128;

/** The most members one object may have. Real documents hold a few dozen; the framework's
    reader looks each member up among the ones before it, so an object of n members costs n²/2
    steps (200,000 took 30 s). */
inline constexpr int maxJsonMembers = 1000;

/** The most different member names one document may use. Real documents use a few dozen; the
    framework keeps every name in one sorted list and moves the list's tail for each new one, so
    n names cost n²/2 moves, however the objects are shaped. */
inline constexpr int maxJsonNames = 10000;

/** Asked now and then by a long reading; true ends it with a failure. */
using JsonStop = std::function<bool()>;

/** Counts the steps of a long reading (the JSON readers', and those who read what they built) and
    asks its JsonStop once every few thousand values' worth, so that a stop waits a few
    milliseconds whatever is being read. */
class ReadingStop
{
public:
    explicit ReadingStop (const JsonStop& stop)
        : shouldStop (stop)
    {
    }

    /** count more steps (a value read, or work of about that cost each); true when the reading
        must end. */
    bool step (size_t count = 1)
    {
        const auto before = steps;
        steps += count;
        return before / stepsPerQuestion != steps / stepsPerQuestion && shouldStop && shouldStop();
    }

private:
    static constexpr size_t stepsPerQuestion = 4096;

    const JsonStop& shouldStop;
    size_t steps = 0;
};

/** Scans the text against the JSON grammar (RFC 8259) without building anything: one object or
    array with nothing but white space around it, strings of strict UTF-8 without control
    characters or broken escapes, at most maxJsonNesting levels, at most maxJsonMembers members
    an object and maxJsonNames names a document, and every number within the range of a 64-bit
    integer (its whole part too, whatever follows it), finite as a double, with an exponent of
    at most four digits, and one the framework reads as the value written (it reads
    0.000000000000000000001 as 0). The failure says why and at which byte.

    ownReaderMember names a member of the top-level object whose object a reader of its own
    reads (the file list's "urls"): in the first such object the members are not bounded and
    their names not counted; what they hold is. */
juce::Result checkJson (const juce::String& text, const char* ownReaderMember = nullptr, const JsonStop& shouldStop = {});

/** The one way a JSON document from outside is read: checkJson, then the framework's reader.
    result is void on failure. */
juce::Result parseJson (const juce::String& text, juce::var& result);

/** parseJson for a reading that must end when asked (a thread that is being stopped): the same
    check, then a reader that builds what the framework's reader builds (the same strings,
    numbers, members and elements), asking shouldStop between values. A stopped reading fails
    and result is void. Any thread. */
juce::Result parseJson (const juce::String& text, juce::var& result, const JsonStop& shouldStop);

/** parseJson, a refusal of a text that is not empty logged at level ERR as
    "Refused the " + what + ": " + the reason. Void when refused or empty. */
juce::var parseJsonOrRefuse (const juce::String& text, const juce::String& what);

/** Logs at level ERR: "Refused the " + what + ": " + reason. */
void logRefusedReply (const juce::String& what, const juce::String& reason);

/** A kind of reply: how the log names it and how long its body may be. A body longer than
    maxBytes (declared or arriving) is refused. */
struct ReplyKind
{
    juce::String name;
    juce::int64 maxBytes = 0; // 0: no bound (only for tests of other things)
};

/** The reason given for a body over the bound. */
juce::String describeTooLarge (juce::int64 maxBytes);
} // namespace Sorvan

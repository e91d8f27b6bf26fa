#pragma once

#include <string>
#include <vector>

namespace halvane::test
{
/** Pieces of bytes that are not UTF-8, as outside text brings them: replies, names on disk,
    headers, the command line. Each is meant to go where the text ends as well as inside it. */
struct BrokenUtf8
{
    const char* what;
    std::string bytes;
};

inline const std::vector<BrokenUtf8>& brokenUtf8Pieces()
{
    static const std::vector<BrokenUtf8> pieces {
        { "a lead with one continuation byte, repeated", "\xe0\xbf\x41\xe0\xbf\x41\xe0\xbf\x41\xe0\xbf\x41" },
        { "a lead without its continuation bytes", "\xe0\x41" },
        { "an overlong zero", "\xc0\x80" },
        { "a surrogate", "\xed\xa0\x80" },
        { "past U+10FFFF", "\xf4\x90\x80\x80" },
        { "a five-byte lead", "\xf8\x88\x80\x80\x80" },
        { "a six-byte lead", "\xfc\x84\x80\x80\x80\x80" },
        { "lone continuation bytes", "\x80\xbf" },
        { "Latin-1", "caf\xe9" },
        { "a sequence cut at the end", "\xf0\x9f\x98" },
    };

    return pieces;
}

/** What the framework reads a text ending in a cut sequence as, for names and headers: every
    broken piece is U+FFFD and the text stays whole. */
inline bool holdsReplacementCharacter (const std::string& utf8)
{
    return utf8.find ("\xef\xbf\xbd") != std::string::npos;
}
} // namespace halvane::test

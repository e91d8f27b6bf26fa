/*
 * Makes the text one single-quoted sh word, closing, escaping and reopening the quote at each
 * single quote: it's becomes 'it'\''s'.
 */
#include "ShellQuote.h"

namespace Sorvan::platform
{
std::optional<std::string> quoteForShell (std::string_view text)
{
    if (text.empty() || text.find ('\0') != std::string_view::npos)
        return std::nullopt;

    std::string quoted;
    quoted.reserve (text.size() + 2);
    quoted += '\'';

    for (auto c : text)
    {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }

    quoted += '\'';
    return quoted;
}
} // namespace Sorvan::platform

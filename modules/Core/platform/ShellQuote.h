#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Sorvan::platform
{
/** The text as one sh word that the shell takes literally: wrapped in single quotes, each
    single quote inside written as '\''. Nothing else needs escaping there, newlines included.
    Empty when the text cannot be such a word: it is empty, or it holds a NUL byte (which a
    path handed to the kernel cannot contain, so the text is not the path it claims to be). */
std::optional<std::string> quoteForShell (std::string_view text);
} // namespace Sorvan::platform

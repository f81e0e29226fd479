// Paths made from the program's text. Every path the program holds as text is
// UTF-8, but a std::filesystem::path built from `char` text is decoded in the
// C library's locale on Windows (Latin-1 in the "C" locale), while .string()
// gives UTF-8 back: a name with a non-ASCII character would come out
// double-encoded. Built from char8_t text, a path reads UTF-8 on Windows and
// keeps the bytes as they are on POSIX. Going back, .string() is UTF-8 on both.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvex::support {

// The path that the UTF-8 text `text` names, the same file on every system.
std::filesystem::path Utf8Path(std::string_view text);

}  // namespace quorvex::support

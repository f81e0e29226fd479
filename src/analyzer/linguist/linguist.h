// Programming-language classification of files by name and content, and the
// path rules (vendored code, documentation, tests) of the language data in
// data.h. Every call is safe from several threads at once.
#pragma once

#include <span>
#include <string_view>

namespace quorvex::linguist {

// How many bytes of the content the binary sniff looks at.
inline constexpr size_t kBinarySniffBytes = 8000;

// True when the content looks binary: a NUL byte among its first bytes.
bool IsBinary(std::string_view content);

// The language of a file from its base name and content: the languages its
// exact name, else its interpreter line ("#!"), else its extension names; one
// candidate decides; several are narrowed by the extension's content
// heuristics, and the alphabetically first of what is left wins. Empty for
// binary content or a file no rule names.
std::string_view LanguageOf(std::string_view fileName, std::string_view content);

// True when the file's name or extension names a language; a file for which
// it is false can only get one from its interpreter line.
bool NamedByFileName(std::string_view fileName);

// The languages of the file name's longest extension that names any (names
// compared in lower case), sorted by name; empty when none does.
std::span<const uint16_t> LanguageIdsByExtension(std::string_view fileName);

// The first of those, or empty.
std::string_view FirstLanguageByExtension(std::string_view fileName);

// The name of a language id.
std::string_view LanguageName(uint16_t id);

// The verdict of the vendor and documentation rules on a relative path ("/"
// between elements).
struct PathVerdict {
  bool vendor = false;
  bool documentation = false;
};
PathVerdict ClassifyPath(std::string_view path);

// True when a vendor or documentation rule covers the folder `dir` whole:
// every path below it matches one, whatever its name.
bool CoversFolder(std::string_view dir);

// True when one of the test-path rules of the language data finds a match in
// the relative path.
bool IsTestPath(std::string_view path);

}  // namespace quorvex::linguist

// The patterns of one ignore file read exactly as git reads them, matched
// against paths relative to the folder that holds the file ("/" between
// elements). A pattern without a "/" (a trailing one aside) matches an
// entry's name at any depth; one with a "/" is anchored to that folder. A
// trailing "/" limits a pattern to folders, "!" re-includes, and the last
// pattern that matches decides; the pattern syntax is support/wildmatch.h's.
// A line that is not a well-formed pattern matches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::support {

class IgnoreRules {
 public:
  // The patterns of an ignore file's text. Blank lines and "#" comments are
  // left out; a byte-order mark, a "\r" before a line break and unescaped
  // trailing blanks are dropped.
  static IgnoreRules Parse(std::string_view text);

  // Whether the entry is ignored: it is, or a folder above it is (a folder
  // that is ignored hides everything in it, whatever later patterns say).
  bool Ignored(std::string_view path, bool isDir) const;

  // The entry alone, the folders above it not consulted: true when the last
  // matching pattern ignores it, false when it re-includes it, nothing when
  // no pattern matches.
  std::optional<bool> Decide(std::string_view path, bool isDir) const;

 private:
  struct Pattern {
    std::string text;       // without "!", a leading "/" and a trailing "/"
    size_t literalLen = 0;  // bytes before the first wildcard
    bool anchored = false;  // matched against the whole path, else against the last element
    bool negate = false;
    bool dirOnly = false;
  };
  static bool Matches(const Pattern& p, std::string_view path, std::string_view name);
  std::vector<Pattern> patterns_;
};

}  // namespace quorvex::support

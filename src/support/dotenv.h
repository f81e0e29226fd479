// Reader of dotenv files: KEY=VALUE lines with comments and quoted values.
//
//   # a comment
//   export NAME=value        # "export " is allowed and ignored
//   PLAIN = some text        # blanks around the key and the value are dropped
//   DOUBLE="line\nnext"      # \n \r \t \" \\ are unescaped; may span lines
//   SINGLE='kept $as is'     # taken literally; may span lines
//
// Values are never expanded: "$OTHER" stays as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::support {

struct DotenvEntry {
  std::string key;
  std::string value;
};

// The entries of a dotenv text in file order (a repeated key appears twice;
// the later one is meant to win). A malformed line is an error naming it.
Result<std::vector<DotenvEntry>> ParseDotenv(std::string_view text);

// The largest dotenv file read; such files hold a few settings or secrets.
inline constexpr uint64_t kMaxDotenvFileBytes = 1 << 20;

// The entries of every line that parses; each line that does not is skipped
// and named in `problems` ("dotenv line N: <reason>", never the line's text,
// which may hold a secret).
struct DotenvLines {
  std::vector<DotenvEntry> entries;
  std::vector<std::string> problems;
};
DotenvLines ParseDotenvLines(std::string_view text);

// Reads and parses the dotenv file at `path`, which must be a regular file of
// at most kMaxDotenvFileBytes.
Result<std::vector<DotenvEntry>> ReadDotenvFile(const std::string& path);

}  // namespace quorvex::support

// Glob matching of paths: "*" and "?" within one path element, character
// classes ("[abc]", "[a-z]", "[!x]" or "[^x]"), a backslash escape (not when
// the separator is a backslash), and "**" as a whole element matching any
// number of elements, none included ("a/**/b" matches "a/b" and "a/x/y/b").
#pragma once

#include <string_view>

#include "support/result.h"

namespace quorvex::support {

// The error every malformed pattern gives (compare with support::Is).
extern const error ErrBadPattern;

// True when `path` matches `pattern`; ErrBadPattern (wrapped, naming the
// pattern) when the pattern is not well formed, whatever the path.
Result<bool> GlobMatch(std::string_view pattern, std::string_view path, char separator = '/');

// True when the pattern is well formed.
bool ValidGlob(std::string_view pattern, char separator = '/');

}  // namespace quorvex::support

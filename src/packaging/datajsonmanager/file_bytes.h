// Whole-file reads of the builder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::datajsonmanager {

// The bytes of the regular file `path` leads to.
support::Result<std::string> ReadFileBytes(const std::string& path);

// A 64-bit FNV-1a digest, in hex: enough to tell whether a file still holds
// what the builder wrote.
std::string Digest(std::string_view bytes);

}  // namespace quorvex::datajsonmanager

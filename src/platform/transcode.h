// Turning text in a legacy character set into UTF-8 with the system's own
// converter. The caller names the character set by its canonical name of the
// Encoding Standard ("windows-1252", "Shift_JIS", ...); UTF-8 and UTF-16 are
// not this layer's business, since every system reads them the same way.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::platform {

// `bytes` converted from `encoding` to UTF-8. An encoding the system cannot
// convert, or bytes that are not valid in it, give an error naming the encoding.
support::Result<std::string> TranscodeToUtf8(std::string_view bytes, std::string_view encoding);

}  // namespace quorvex::platform

// UUIDs read from text in their usual forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::support {

using UUID = std::array<uint8_t, 16>;

// Reads a UUID written as 36 characters with hyphens
// ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"), the same in braces, the same after
// "urn:uuid:" (any case), or as 32 hexadecimal digits. Any other length is
// "invalid UUID length: <n>"; misplaced hyphens or a character that is not a
// hexadecimal digit give "invalid UUID format".
Result<UUID> ParseUUID(std::string_view text);

// The UUID in its canonical form: 36 lower-case characters with hyphens.
std::string FormatUUID(const UUID& id);

// A new random UUID (version 4) in its canonical form.
std::string NewRandomUUID();

}  // namespace quorvex::support

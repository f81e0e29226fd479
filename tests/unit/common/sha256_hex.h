// The SHA-256 digest of a text in one call, for the digests that fake
// download servers publish beside their files.
#pragma once

#include <string>
#include <string_view>

#include "foundation/downloads/sha256.h"

namespace quorvex::testing {

inline std::string Sha256Hex(std::string_view data) {
  downloads::Sha256 sha;
  sha.Update(data);
  return sha.HexDigest();
}

}  // namespace quorvex::testing

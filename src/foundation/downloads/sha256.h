// SHA-256 digests of downloads, compared with the digest published beside
// them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::downloads {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  // The digest as 64 lowercase hex digits. Ends the computation.
  std::string HexDigest();

 private:
  void Block(const uint8_t* p);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buf_{};
  size_t bufLen_ = 0;
  uint64_t total_ = 0;
};

std::string Sha256Hex(std::string_view data);
// The digest of a file's content.
support::Result<std::string> Sha256File(const std::string& path);

// The digest a ".sha256" file publishes: its first word, which must be 64 hex
// digits (either case; returned in lower case), as sha256sum prints it.
support::Result<std::string> ParseDigestFile(std::string_view body);

}  // namespace quorvex::downloads

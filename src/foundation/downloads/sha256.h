// SHA-256 digests of downloads, compared with the digest published beside
// them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"

struct gcry_md_handle;

namespace quorvex::downloads {

// A digest computed piece by piece, by libgcrypt.
class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  // The digest as 64 lowercase hex digits. Ends the computation.
  std::string HexDigest();

 private:
  struct Close {
    void operator()(gcry_md_handle* handle) const;
  };
  std::unique_ptr<gcry_md_handle, Close> handle_;
};

// The digest a ".sha256" file publishes: its first word, which must be 64 hex
// digits (either case; returned in lower case), as sha256sum prints it.
support::Result<std::string> ParseDigestFile(std::string_view body);

}  // namespace quorvex::downloads

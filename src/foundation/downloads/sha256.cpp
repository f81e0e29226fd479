#include "foundation/downloads/sha256.h"

#include <gcrypt.h>

#include <cstdlib>
#include <mutex>

#include "support/encoding.h"

namespace quorvex::downloads {
namespace {

// libgcrypt is initialised once per process, before its first use, the way
// libssh does it when it comes first (where libssh is built on it), so
// whichever of the two starts first leaves the library as the other expects.
void InitialiseLibgcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) return;
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INIT_SECMEM, 4096, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace

void Sha256::Close::operator()(gcry_md_handle* handle) const {
  gcry_md_close(handle);
}

Sha256::Sha256() {
  InitialiseLibgcrypt();
  gcry_md_hd_t handle = nullptr;
  // Opening a digest the library carries fails only when it is out of
  // memory, which the program does not outlive anyway.
  if (gcry_md_open(&handle, GCRY_MD_SHA256, 0) != 0) std::abort();
  handle_.reset(handle);
}

void Sha256::Update(std::string_view data) {
  gcry_md_write(handle_.get(), data.data(), data.size());
}

std::string Sha256::HexDigest() {
  const unsigned char* digest = gcry_md_read(handle_.get(), GCRY_MD_SHA256);
  return support::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), 32));
}

support::Result<std::string> ParseDigestFile(std::string_view body) {
  size_t b = 0;
  while (b < body.size() && (body[b] == ' ' || body[b] == '\t' || body[b] == '\r' || body[b] == '\n')) ++b;
  size_t e = b;
  while (e < body.size() && body[e] != ' ' && body[e] != '\t' && body[e] != '\r' && body[e] != '\n') ++e;
  std::string word(body.substr(b, e - b));
  if (word.size() != 64) return support::New("published digest is not a SHA-256 digest");
  for (char& c : word) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return support::New("published digest is not a SHA-256 digest");
  }
  return word;
}

}  // namespace quorvex::downloads

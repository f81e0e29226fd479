// A private temporary folder that cleans up after itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "support/result.h"

namespace quorvex::platform {

// A folder made with mkdtemp (mode 0700, unique name) and removed with all it
// holds when the owner is destroyed, unless Release()d. Move-only.
class TempFolder {
 public:
  // Makes `<parent>/<prefix>XXXXXX`; `parent` empty means the system
  // temporary folder.
  static support::Result<TempFolder> Make(std::string_view prefix, std::string_view parent = "");

  TempFolder(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  // Empty after Release() or a move.
  const std::string& path() const { return path_; }
  // Gives up ownership: the folder stays on disk; returns its path.
  std::string Release();

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  void Remove();
  std::string path_;
};

}  // namespace quorvex::platform

// Owned files for reading at any offset from several threads, and for writing
// a new file front to back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_tree.h"
#include "support/result.h"

namespace quorvex::platform {

// A file open for reading. ReadAt may be called from several threads at
// once. Move-only; closed on destruction.
class InputFile {
 public:
  // Opens what `path` leads to (links followed).
  static support::Result<InputFile> Open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to `n` bytes from `offset`; fewer only at the end of the file
  // (0 at or past it).
  support::Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) const;
  // The open file's facts (its size, mode and time).
  support::Result<FileInfo> Info() const;

  const std::string& path() const { return path_; }

 private:
  InputFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void Close();
  std::string path_;
  intptr_t handle_ = -1;  // file descriptor here, HANDLE on Windows
};

// A file written front to back. Move-only; closed on destruction (Close
// reports the error a late write may have).
class OutputFile {
 public:
  // Creates `path`, or empties it when it exists, for writing. A symbolic
  // link at `path` is refused rather than followed, and the permission bits
  // `mode` are set on the open file, so an existing file gets them too
  // (Windows: no such bits).
  static support::Result<OutputFile> Create(const std::string& path, unsigned mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  support::error Write(std::string_view data);
  support::error Close();

  const std::string& path() const { return path_; }

 private:
  OutputFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_ = -1;
};

}  // namespace quorvex::platform

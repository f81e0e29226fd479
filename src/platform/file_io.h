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

// What OutputFile::Open does with a file already at the path.
enum class ExistingFile {
  Replace,          // emptied, and given `mode` like a new file
  ReplaceKeepMode,  // emptied; its permission bits stay as they are
  Append,           // written at its end; its permission bits stay as they are
};

// A file written front to back: the one way the program creates or writes a
// file in a folder it does not own. A symbolic link at the file's own name is
// refused, never followed, so nothing planted there can redirect the write;
// only a regular file is written (a FIFO or device at the name is refused
// rather than waited on); the permission bits are set on the open file, never
// through the path. Move-only; closed on destruction (Close reports the error
// a late write may have).
class OutputFile {
 public:
  // Opens `path` for writing, making it with `mode` when nothing is there.
  // Windows has no such bits: there an owner-only mode (0600) gives the file
  // an access list for the current user alone (a new file from its creation,
  // an existing one when Replace empties it), and other modes mean nothing.
  static support::Result<OutputFile> Open(const std::string& path, unsigned mode, ExistingFile existing);
  // Open with ExistingFile::Replace.
  static support::Result<OutputFile> Create(const std::string& path, unsigned mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  support::error Write(std::string_view data);
  support::error Close();
  // Sets the permission bits of the open file (Windows: nothing).
  support::error SetMode(unsigned mode);

 private:
  OutputFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  intptr_t handle_ = -1;
};

}  // namespace quorvex::platform

// Reading a whole file that comes from outside the program's control (the
// settings file, `.env`, the hosts file) without letting it hang or flood the
// process: only a regular file is read, and only up to a size limit. A FIFO
// would block the read for ever and a link to a device would never end.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "support/result.h"

namespace quorvex::platform {

// Why a file was not read.
enum class ReadFailure {
  NotFound,    // nothing at the path
  Folder,      // a folder
  NotRegular,  // a FIFO, device or socket
  TooLarge,    // more bytes than allowed
  Unreadable,  // the system refused to open or read it
};

struct ReadFileError {
  ReadFailure kind;
  std::string text;    // names the path: "<path> is not a regular file"
  std::string reason;  // without the path: "not a regular file"
  std::string Error() const { return text; }
};

// The content of the regular file at `path` (a link to a regular file is
// followed), when it holds at most `maxBytes` bytes. Errors are ReadFileError
// values whose text names the path.
support::Result<std::string> ReadRegularFile(const std::string& path, size_t maxBytes);

namespace detail {

// The error of either system's reader: "<path> is <reason>" for what the file
// is, "<path>: <reason>" for what happened to it.
inline support::error ReadFailed(ReadFailure kind, const std::string& path, std::string reason) {
  const bool whatItIs = kind == ReadFailure::Folder || kind == ReadFailure::NotRegular || kind == ReadFailure::TooLarge;
  std::string text = path + (whatItIs ? " is " : ": ") + reason;
  return ReadFileError{kind, std::move(text), std::move(reason)};
}

}  // namespace detail

}  // namespace quorvex::platform

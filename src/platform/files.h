// File operations whose form differs between operating systems.
#pragma once

#include <string>

#include "support/error.h"

namespace quorvex::platform {

// Atomically replaces `target` with `source`, which must be in the same
// folder: rename here, MoveFileExW on Windows. `target` may be the running
// executable.
support::error ReplaceFile(const std::string& source, const std::string& target);

// Flushes what the system holds of the file at `path` to the storage device
// (fsync here, FlushFileBuffers on Windows).
support::error SyncFile(const std::string& path);

// Makes the folder `path` and any missing folders above it. Each new folder
// is at most 0755 whatever the process's creation mask allows (a stricter mask
// still narrows it); folders that exist stay as they are.
support::error MakeFolders(const std::string& path);

// True when `fd` is a terminal (isatty).
bool IsTerminal(int fd);

// Prepares the console behind `fd` for ANSI colour sequences and tells
// whether they may be written: a terminal here; on Windows the console is
// switched to virtual-terminal mode.
bool EnableAnsiColors(int fd);

}  // namespace quorvex::platform

// Reading a job file's bytes. A job file is a few kilobytes; one larger than
// the limit (or a folder, a pipe, a device) is refused rather than read.
#pragma once

#include <cstdint>
#include <string>

#include "support/result.h"

namespace quorvex::yamlconfigmanager {

inline constexpr std::uintmax_t kMaxJobFileBytes = 16u << 20;

// The whole of a regular file of at most kMaxJobFileBytes; errors read
// "open <path>: ...", "read <path>: ...".
support::Result<std::string> ReadJobFileBytes(const std::string& path);

// The job file entry ("quorvex.yaml") of the zip archive at `archivePath`,
// read as --use-zip reads it. An archive with two such entries is refused.
support::Result<std::string> ReadJobFileFromArchive(const std::string& archivePath);

// True when the file at `path` begins as a zip archive does; no YAML text can
// (its first bytes are control characters).
bool IsZipArchive(const std::string& path);

// The folder of a job file, where the paths it names start from; "." for a
// bare file name.
std::string DirectoryOf(const std::string& path);

}  // namespace quorvex::yamlconfigmanager

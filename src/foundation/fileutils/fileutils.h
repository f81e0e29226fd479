// Copying files, checking paths without following links, creating files and
// folders on demand, finding files by extension, and keeping paths built from
// outside input inside their folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvex::fileutils {

// Copies `source` into `destination` (created or emptied; a new one gets mode
// 0644), flushes it, and with `keepMode` gives it the permission bits of the
// file copied (the link's target when the source is a link, never the link's
// own rwx-for-all bits). A failure to close the destination wins over an
// earlier failure; otherwise the first failure is returned.
support::error CopyFile(const std::string& source, const std::string& destination, bool keepMode);

// (exists, error) by the path itself, links not followed: false without error
// when it is not there, an error for any other failure.
support::Result<bool> CheckIfExists(const std::string& path);

// True when the path exists and is not a folder (false when it cannot be
// examined).
bool FileExists(const std::string& path);

// Every entry below `root` (folders included, root itself too), in lexical
// walk order, whose name's extension (from the last dot of the last element,
// the dot included) equals `ext` exactly. A walk error ends the walk and is
// returned alone.
support::Result<std::vector<std::string>> FindFilesWithExt(const std::string& root, std::string_view ext);

// Leaves an existing path alone. A missing folder is made with its parents; a
// missing file gets its parent folders and is created empty (0644). New
// folders are 0755 at most: never writable by group or others.
support::error CreateIfNotExists(const std::string& path, bool isFolder);

// The path of `relative` inside `folder`, refused with an error (and nothing
// touched) when it is absolute, holds a NUL, a backslash or a ".." element,
// or would otherwise lie outside `folder`. "/" separates its elements; "."
// and empty elements are dropped. The one check for every name that comes
// from outside the program: service answers (link paths after decoding, blob
// and archive names), job-file names, task and test IDs, request bodies.
support::Result<std::string> JoinInside(const std::string& folder, std::string_view relative);

// The most bytes one element of a path may hold: the limit of the usual
// file systems here, and never more than Windows' 255 UTF-16 units.
inline constexpr size_t kMaxNameBytes = 255;

// The one name for a file (or "/"-separated path) made from the service's
// text: an artifact's or report's link path, a blob's or test's name, a stage
// log's name. Each control and bidirectional character becomes "-", so
// that no escape, line break or reordering reaches a file name or a listing
// of it. An element longer than kMaxNameBytes is shortened to fit: its
// start (cut between characters), "~" and 16 hex digits of the SHA-256 of
// the whole element, then its extension (from its last ".", up to 32
// bytes), so that the file keeps its type and two long names that begin
// alike stay two files. An element that this system would not keep as
// written (on Windows: a drive, a device name such as "con.log", a trailing
// dot or blank) is refused; other systems keep every name. "/" and ".." are
// left to JoinInside, which the name goes through next. A name that comes
// out of it is its own result.
support::Result<std::string> NameFromService(std::string_view name);

// The most bytes of a file's name that the name of a file staged beside it
// repeats.
inline constexpr size_t kMaxStagedNameBytes = 200;

// The start of the name of a file staged beside `fileName` until it is
// renamed over it: ".", the file's name (its first kMaxStagedNameBytes, cut
// between characters) and `tag`, leaving room for the unique ending that
// the file's creation adds.
std::string StagingPrefix(std::string_view fileName, std::string_view tag);

// JoinInside, and then the path with the links of its existing part resolved
// must still lie inside `folder` (itself resolved): a name that reaches
// outside through a link ("link/data.json" with "link" pointing elsewhere)
// is refused as "../" is. Returns the joined path, not the resolved one.
support::Result<std::string> ResolveInside(const std::string& folder, std::string_view relative);

// Nil when `path`, with the links of its existing part resolved, lies inside
// `folder` (itself resolved) or is that folder; else an error naming both.
support::error CheckResolvedInside(const std::string& folder, const std::string& path);

// Checks that a folder may be deleted or moved: refuses the project root, the
// target directory itself, and anything that is not strictly inside the
// target directory (after resolving "." and ".." and links of the existing
// part). Nil when the removal may go ahead.
support::error CheckRemovable(const std::string& projectRoot, const std::string& targetDir, const std::string& path);

// Writes `content` as the whole file at `path` with the permission bits
// `mode`: the bytes go to a new file beside it, reach the disk, and are then
// renamed over the path in one step. A link at the path is replaced, never
// followed, and a failure leaves the path as it was.
support::error WriteFileReplacing(const std::string& path, std::string_view content, unsigned mode);

}  // namespace quorvex::fileutils

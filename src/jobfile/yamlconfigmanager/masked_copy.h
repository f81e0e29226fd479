// The job file as the user wrote it, with its secrets hidden: the copy that
// the job's page shows. The caller uploads it and removes it afterwards.
#pragma once

#include <string>
#include <string_view>

#include "platform/staged_files.h"
#include "support/result.h"

namespace quorvex::yamlconfigmanager {

// The masked copy's file name: the prefix, the job ID, the suffix.
inline constexpr std::string_view kMaskedCopyPrefix = "mask-";
inline constexpr std::string_view kMaskedCopySuffix = ".yaml";

// Writes "mask-<jobID>.yaml" beside the job file at `path` and returns its
// path. When `path` is a ready-made payload archive, the job file is its
// "quorvex.yaml" entry and the copy is written beside the archive. The copy holds the file's mappings with keys in
// ascending order (comments and layout are not kept) and each value as the job reads it: a text field's value as its
// text (quoted where a reader would take it for another type; a null that the field reads as the empty text is that
// text), a typed value (a number, a boolean, a null) plain, as the user typed it where every reader reads that alike
// and else in a spelling that they do ("yes" in a boolean field as "true"), and a key the job does not read as
// written; so the copy loads into the same job. "********" stands in place of the access key and of every password,
// token, secret or key field at any depth, and of the user information of every URL. It is written with mode 0600, in
// one step, and not at all when the file cannot be read or decoded. A decoding failure is also printed on the standard
// output as "error unmasking yaml " and the decoder's text (never the file's content). The copy is staged
// (platform/staged_files.h) from before it is written, and goes with the object returned, whatever became of its
// upload.
support::Result<platform::StagedFile> GetMaskedYamlFile(const std::string& path, const std::string& jobID);

// Whether a file's base name is that of a masked copy ("mask-<job ID>.yaml",
// the job ID a UUID as the service gives it): one that a killed run left
// behind must never travel in a later run's payload.
bool IsMaskedCopyName(std::string_view name);

}  // namespace quorvex::yamlconfigmanager

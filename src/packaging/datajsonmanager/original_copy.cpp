/*
 * Keeps and puts back the user's data file around a build. Keep copies the bytes, then records the
 * file's relative path and the digest of the built content; PutBack, in this run or a later one,
 * takes the folder's lock and lets Restore write the bytes back while the file still matches that
 * digest.
 */
#include "packaging/datajsonmanager/original_copy.h"

#include <filesystem>

#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "packaging/datajsonmanager/file_bytes.h"
#include "platform/file_tree.h"
#include "support/json_data.h"
#include "support/utf8_path.h"

namespace quorvex::datajsonmanager {

namespace {

std::string Folder(const std::string& targetDir) {
  return (support::Utf8Path(targetDir) / support::Utf8Path(global::WorkDirName) / "datajson").string();
}

// A string member of the record, or an empty string when the member is missing or not a string.
std::string Text(const support::JsonData& record, std::string_view key) {
  const support::JsonData* value = record.Find(key);
  return value != nullptr && value->kind == support::JsonData::Kind::String ? value->text : std::string();
}

}  // namespace

OriginalCopy::OriginalCopy(std::string targetDir, lumber::Logger& logger)
    : targetDir_(std::move(targetDir)), logger_(logger) {}

std::string OriginalCopy::BytesPath() const {
  return Folder(targetDir_) + "/original";
}

std::string OriginalCopy::RecordPath() const {
  return Folder(targetDir_) + "/original.record";
}

std::string OriginalCopy::LockPath() const {
  return Folder(targetDir_) + "/lock";
}

support::error OriginalCopy::Keep(const std::string& relative, const std::string& built) {
  QVX_TRY_ASSIGN(auto dataFile, fileutils::ResolveInside(targetDir_, relative));
  QVX_TRY(fileutils::CreateIfNotExists(Folder(targetDir_), true));
  // A second Keep in this run reuses the lock it already holds; TryAcquire yields no lock while
  // another run holds it.
  if (!lock_) {
    QVX_TRY_ASSIGN(auto lock, platform::FileLock::TryAcquire(LockPath()));
    if (!lock) return support::New("another run in this folder is building its data json file");
    lock_ = std::move(lock);
  }
  // The bytes are copied before the record is written, so a record never points at a missing copy.
  QVX_TRY(fileutils::CopyFile(dataFile, BytesPath(), true));
  support::JsonData record = support::JsonData::Object();
  record.members["path"] = support::JsonData::String(relative);
  record.members["built"] = support::JsonData::String(Digest(built));
  return fileutils::WriteFileReplacing(RecordPath(), support::EncodeJsonDataIndented(record), 0600);
}

void OriginalCopy::Discard() {
  (void)platform::RemoveFile(RecordPath());
  (void)platform::RemoveFile(BytesPath());
  lock_.reset();
}

// With no record there is nothing to restore, and any lock still held from Keep is let go.
support::error OriginalCopy::PutBack() {
  QVX_TRY_ASSIGN(bool kept, fileutils::CheckIfExists(RecordPath()));
  if (!kept) {
    lock_.reset();
    return nullptr;
  }
  if (!lock_) {
    QVX_TRY_ASSIGN(auto lock, platform::FileLock::TryAcquire(LockPath()));
    // The copy of a run that is still going is that run's to put back.
    if (!lock) return nullptr;
    lock_ = std::move(lock);
  }
  // The lock is released whether Restore succeeds or not; a failed write leaves the record, so a
  // later PutBack tries again.
  support::error err = Restore();
  lock_.reset();
  return err;
}

support::error OriginalCopy::Restore() {
  QVX_TRY_ASSIGN(auto recordText, ReadFileBytes(RecordPath()));
  QVX_TRY_ASSIGN(auto record, support::ParseJsonData(recordText));
  QVX_TRY_ASSIGN(auto dataFile, fileutils::ResolveInside(targetDir_, Text(record, "path")));
  QVX_TRY_ASSIGN(auto original, ReadFileBytes(BytesPath()));
  QVX_TRY_ASSIGN(auto info, platform::Stat(BytesPath()));

  // Someone changed the file since the builder wrote it: their version wins.
  auto current = ReadFileBytes(dataFile);
  // A data file that cannot be read is not treated as changed: the kept bytes are written back
  // over its path.
  if (current.ok() && Digest(*current) != Text(record, "built")) {
    logger_.Warnf(
        "The data file %s changed after it was built for the run; it is left as it is, and its earlier "
        "content is kept at %s",
        dataFile, BytesPath());
    return platform::RemoveFile(RecordPath());
  }
  QVX_TRY(fileutils::WriteFileReplacing(dataFile, original, info.mode & 0777));
  // The record goes first and the bytes second, so a kill in between leaves bytes without a
  // record, which PutBack treats as nothing to do.
  QVX_TRY(platform::RemoveFile(RecordPath()));
  (void)platform::RemoveFile(BytesPath());
  return nullptr;
}

}  // namespace quorvex::datajsonmanager

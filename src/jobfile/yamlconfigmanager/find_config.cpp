// Choosing the job file, reading its bytes (from disk or from a ready-made
// archive) and the pre-pass that reads `vars`, `strict` and `base` before any
// substitution.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <variant>
#include <vector>

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "jobfile/models/yaml_schema.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "jobfile/yamlconfigmanager/yaml_config_manager.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::yamlconfigmanager {

namespace fs = std::filesystem;

namespace {

// Fills the product name into the log lines about the job file name.
constexpr std::string_view kProduct = "quorvex";

enum class StatOutcome { Exists, Missing, Failed };

struct Stat {
  StatOutcome outcome;
  // Null only for Exists.
  support::error err;  // for Missing and Failed: "stat <path>: <reason>"
};

// Only the error code of the status call matters: any success is Exists, whether the path names a
// file or a folder. No-such-file is Missing, and every other error, such as a permission denial,
// is Failed.
Stat StatPath(const std::string& path) {
  std::error_code ec;
  (void)fs::status(support::Utf8Path(path), ec);
  if (!ec) return {StatOutcome::Exists, nullptr};
  auto err = support::Errorf("stat %s: %s", path, ec.message());
  if (ec == std::errc::no_such_file_or_directory) return {StatOutcome::Missing, err};
  return {StatOutcome::Failed, err};
}

// "Unable read from io.Reader. <detail>" with the note that names the job file.
errs::Err IoReadError(const support::error& cause) {
  errs::Err err = errs::ErrIoRead(cause);
  // The note goes into the error's extras, so it is reported alongside the wrapped cause.
  err.Extras = {"Unable to read quorvex yaml config."};
  return err;
}

struct ArchiveCloser {
  // zip_discard frees the archive without writing anything back, which is all an archive opened
  // read-only needs.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipEntry = std::unique_ptr<zip_file_t, EntryCloser>;

// Turns a libzip error code from zip_open or zip_fclose into its message through a temporary
// zip_error_t, which is released before returning.
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

support::Result<std::string> YamlConfigManager::findConfigFilePath(const std::string& targetDir) {
  // An explicit job file path wins over both the archive and the search. Only a missing path is
  // refused here, so a path whose status fails for another reason is still returned and fails
  // later when read.
  if (!cfg_.YamlConfigFile.empty()) {
    const std::string& path = cfg_.YamlConfigFile;
    logger_.Debugf("Custom location for .%s.yaml specified. Using: %s", kProduct, path);
    if (StatPath(path).outcome == StatOutcome::Missing) {
      return errs::ErrNoZry({support::Sprintf("No file found at location %s", path)});
    }
    return path;
  }
  // The archive path itself is returned as the job file path; readJobFile later takes the entry
  // out of the archive.
  if (!cfg_.UseZip.empty()) {
    const std::string& path = cfg_.UseZip;
    logger_.Infof("Using location for .%s.yaml from already created zip folder: %s", kProduct, path);
    if (StatPath(path).outcome == StatOutcome::Missing) {
      return errs::ErrNoZry({support::Sprintf("No zip file found at location %s", path)});
    }
    return path;
  }
  support::error last;
  // Candidates are tried in order, and the first whose status succeeds is taken. Each failed one
  // replaces `last`, so the final error wraps only the last name's stat failure.
  for (std::string_view name : kCandidateNames) {
    const std::string path = (support::Utf8Path(targetDir) / support::Utf8Path(name)).string();
    logger_.Debugf("Trying config: %s", path);
    Stat stat = StatPath(path);
    if (stat.outcome == StatOutcome::Exists) return path;
    if (stat.outcome == StatOutcome::Missing) logger_.Debugf("Config not found %s", path);
    last = stat.err;
  }
  // The stat of the last name alone leaves a first-time user guessing which
  // names count, and where: the line after it says.
  const std::vector<std::string> names(kCandidateNames.begin(), kCandidateNames.end());
  // %w wraps that last stat error; the target folder and the full comma-separated list of names
  // follow on a new line.
  return support::Errorf("%w\nNo job file in %s: looked for %s; --config names one of another name or place", last,
                         targetDir, support::Join(names, ", "));
}

support::Result<std::string> YamlConfigManager::readJobFile(const std::string& path) {
  // With an archive configured, the `path` argument is ignored and the job file comes from the
  // archive instead.
  if (!cfg_.UseZip.empty()) return readFromZip(cfg_.UseZip);
  auto bytes = ReadJobFileBytes(path);
  if (!bytes.ok()) {
    // The fuller error with its note is logged through RecordsOnly, while the caller receives the
    // shorter ErrReadZrYaml built from the cause.
    lumber::RecordsOnly(logger_).Errorf("%s", IoReadError(bytes.err()).Error());
    return errs::ErrReadZrYaml(bytes.err().Error());
  }
  return bytes;
}

namespace {

// A failure of reading the archive, with the line the manager logs for it
// (none for the failures it only returns).
struct ZipFailure {
  support::error err;
  // Null for the failures that are returned without a log line.
  const char* logged = nullptr;
};

// The job file entry of an open archive, read up to kMaxJobFileBytes.
std::variant<std::string, ZipFailure> ReadJobEntry(zip_t* archive) {
  std::string content;
  bool found = false;
  // Every entry is scanned rather than stopping at the first match, so a duplicate job file entry
  // is caught.
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // Names are compared raw and exactly, so an entry of the same name in another folder or in
    // another case does not match.
    if (name == nullptr || std::string_view(name) != kZipEntryName) continue;
    // A second entry of the name would mix its keys into the first's, the
    // second's winning silently.
    if (found) {
      return ZipFailure{errs::ErrReadZrYaml(support::Sprintf(
                            "the archive holds two %s entries; it may hold only one job file", kZipEntryName)),
                        "Two job files in the zip folder"};
    }
    found = true;
    ZipEntry entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0));
    if (!entry) {
      return ZipFailure{
          errs::ErrZipOpen(support::Errorf("open %s: %s", kZipEntryName, zip_error_strerror(zip_get_error(archive)))),
          "Unable to open quorvex.yaml config file from zip folder"};
    }
    char buffer[64 * 1024];
    zip_int64_t got = 0;
    // The loop stops after the first chunk that takes the content past the limit. So at most one
    // 64 KiB chunk beyond kMaxJobFileBytes is held before the check below rejects it. got is 0 at
    // a clean end and negative on a read error.
    while ((got = zip_fread(entry.get(), buffer, sizeof buffer)) > 0 && content.size() <= kMaxJobFileBytes) {
      content.append(buffer, static_cast<size_t>(got));
    }
    if (got < 0 || content.size() > kMaxJobFileBytes) {
      const std::string why = got < 0 ? std::string(zip_error_strerror(zip_file_get_error(entry.get())))
                                      : support::Sprintf("the entry is larger than %d MiB", kMaxJobFileBytes >> 20);
      return ZipFailure{errs::ErrReadZrYaml(support::Sprintf("read %s: %s", kZipEntryName, why)),
                        "Error reading from file in zip folder"};
    }
    // release hands the handle to zip_fclose, so the ZipEntry deleter cannot close it a second
    // time. A non-zero close code fails the read without a log line.
    if (int closed = zip_fclose(entry.release()); closed != 0) {
      return ZipFailure{errs::ErrReadZrYaml(support::Sprintf("close %s: %s", kZipEntryName, ZipErrorText(closed)))};
    }
  }
  // An archive without the entry gives ErrNoZry and logs nothing.
  if (!found) return ZipFailure{errs::ErrNoZry()};
  return content;
}

// The job file entry of the archive at `archivePath`.
std::variant<std::string, ZipFailure> ReadJobEntryAt(const std::string& archivePath) {
  int code = 0;
  // The archive is opened read-only; when zip_open fails it leaves its reason in `code`.
  Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    return ZipFailure{errs::ErrZipOpen(support::Errorf("open %s: %s", archivePath, ZipErrorText(code))),
                      "Unable to open the zip file path"};
  }
  return ReadJobEntry(archive.get());
}

}  // namespace

support::Result<std::string> ReadJobFileFromArchive(const std::string& archivePath) {
  auto read = ReadJobEntryAt(archivePath);
  // Returns the failure without logging; readFromZip below is the variant that logs.
  if (auto* failure = std::get_if<ZipFailure>(&read)) return failure->err;
  return std::move(std::get<std::string>(read));
}

bool IsZipArchive(const std::string& path) {
  std::ifstream in(support::Utf8Path(path), std::ios::binary);
  char head[4] = {};
  // A file that cannot be opened, or that is shorter than four bytes, counts as not an archive.
  if (!in.read(head, sizeof head)) return false;
  const std::string_view bytes(head, sizeof head);
  // Only the first four bytes are examined, compared against the two four-byte signatures spelled
  // out here.
  return bytes == std::string_view("PK\x03\x04", 4) || bytes == std::string_view("PK\x05\x06", 4);
}

support::Result<std::string> YamlConfigManager::readFromZip(const std::string& archivePath) {
  auto read = ReadJobEntryAt(archivePath);
  if (auto* failure = std::get_if<ZipFailure>(&read)) {
    // The log line is written only for failures that carry one; the error is returned either way.
    if (failure->logged) lumber::RecordsOnly(logger_).ErrorPrettyf(failure->err, failure->logged);
    return failure->err;
  }
  return std::move(std::get<std::string>(read));
}

support::Result<models::YamlPreProcessPayload> PreProcess(std::string_view raw, lumber::Logger& logger) {
  models::YamlPreProcessPayload payload;
  // A YAML error is wrapped as ErrParZrYaml, logged through RecordsOnly, and returned to the
  // caller.
  if (auto err = support::FromYaml(raw, payload)) {
    support::error parse = errs::ErrParZrYaml(err.Error());
    lumber::RecordsOnly(logger).Errorf("%s", parse.Error());
    return parse;
  }
  return payload;
}

support::Result<models::YamlPreProcessPayload> readYamlFile(const std::string& path, lumber::Logger& logger) {
  // A missing base file gives ErrBaseZry naming the path. Other status failures go on to the read,
  // which reports its own error.
  if (StatPath(path).outcome == StatOutcome::Missing) return errs::ErrBaseZry(path);
  auto bytes = ReadJobFileBytes(path);
  if (!bytes.ok()) {
    lumber::RecordsOnly(logger).Errorf("%s", IoReadError(bytes.err()).Error());
    return errs::ErrReadZrYaml(bytes.err().Error());
  }
  return PreProcess(*bytes, logger);
}

}  // namespace quorvex::yamlconfigmanager

#include "foundation/lumber/rotating_writer.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/file.h"
#include "platform/file_tree.h"
#include "platform/files.h"
#include "support/defer.h"
#include "support/format.h"
#include "support/start_thread.h"
#include "support/result.h"
#include "support/utf8_path.h"

namespace quorvex::lumber {
namespace fs = std::filesystem;
namespace {

using platform::File;

constexpr unsigned kFileMode = 0644;
constexpr std::string_view kGzSuffix = ".gz";
constexpr const char* kBackupTimeFormat = "%04d-%02d-%02dT%02d-%02d-%02d.%03d";

// Creates the folder and its parents with 0755, never wider.
support::error MakeDirs(const fs::path& dir) {
  if (dir.empty()) return nullptr;
  return platform::MakeFolders(dir.string());
}

// Only a regular file that is there itself (not through a link) is the log
// file to write, rotate or compress; anything else at its name belongs to
// someone else.
bool IsPlainFile(const std::string& path) {
  auto info = platform::Lstat(path);
  return info.ok() && info->type == platform::FileType::Regular;
}

std::string FormatBackupTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  const int month = static_cast<int>(static_cast<unsigned>(date.month()));
  const int mday = static_cast<int>(static_cast<unsigned>(date.day()));
  char buf[64];
  std::snprintf(buf, sizeof buf, kBackupTimeFormat, static_cast<int>(date.year()), month, mday,
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buf;
}

// The time in a backup's name; false when the text is not one. Fields out of
// their range carry over into the next larger one.
bool ParseBackupTime(std::string_view text, std::chrono::system_clock::time_point& out) {
  using namespace std::chrono;
  if (text.size() != 23) return false;
  int year, mon, day, hour, min, sec, millis;
  char tail;
  const std::string s(text);
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &year, &mon, &day, &hour, &min, &sec, &millis, &tail) !=
      7) {
    return false;
  }
  const year_month firstMonth = std::chrono::year{year} / January + months{mon - 1};
  out = sys_days{firstMonth / 1} + days{day - 1} + hours{hour} + minutes{min} + seconds{sec} + milliseconds{millis};
  return true;
}

// Streams `in` through gzip into `out`.
support::error Compress(File& in, File& out) {
  z_stream zs{};
  if (::deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return support::New("can't start compressing " + out.path());
  }
  support::Defer end([&] { ::deflateEnd(&zs); });
  std::vector<char> plain(64 * 1024), packed(64 * 1024);
  for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
    QVX_TRY_ASSIGN(const size_t n, in.Read(plain));
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(plain.data());
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(packed.data());
      zs.avail_out = static_cast<uInt>(packed.size());
      if (::deflate(&zs, flush) == Z_STREAM_ERROR) return support::New("can't compress into " + out.path());
      QVX_TRY(out.Write(std::string_view(packed.data(), packed.size() - zs.avail_out)));
    } while (zs.avail_out == 0);
  }
  return nullptr;
}

}  // namespace

support::error GzipFile(const std::string& source, const std::string& target) {
  QVX_TRY_ASSIGN(File in, File::Open(source, File::Access::Read));
  QVX_TRY_ASSIGN(File out, File::Open(target, File::Access::Create, kFileMode));
  support::error err = Compress(in, out);
  out.Close();
  if (err) (void)platform::RemoveFile(target);
  return err;
}

RotatingWriter::RotatingWriter(std::string path, RotationOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
  // Without a thread to spare the backups wait, as they are, for a later run
  // to compress and prune them.
  if (auto mill = support::StartThread([this] { MillLoop(); }); mill.ok()) mill_ = std::move(*mill);
}

RotatingWriter::~RotatingWriter() {
  {
    std::lock_guard<std::mutex> lock(millMu_);
    stopping_ = true;
  }
  millCv_.notify_all();
  if (mill_.joinable()) mill_.join();
  std::lock_guard<std::mutex> lock(mu_);
  CloseLocked();
}

std::shared_ptr<RotatingWriter> RotatingWriter::Shared(const std::string& path, RotationOptions options) {
  // The one piece of process-wide state of the log file: which writer owns
  // which path. Writers live as long as a logger holds them.
  static std::mutex registryMu;
  static std::map<std::string, std::weak_ptr<RotatingWriter>> registry;

  std::error_code ec;
  fs::path key = fs::absolute(support::Utf8Path(path), ec);
  if (!ec) key = fs::weakly_canonical(key, ec);
  const std::string name = ec ? path : key.lexically_normal().string();

  std::lock_guard<std::mutex> lock(registryMu);
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  if (auto existing = registry[name].lock()) return existing;
  auto writer = std::make_shared<RotatingWriter>(path, std::move(options));
  registry[name] = writer;
  return writer;
}

std::string RotatingWriter::BackupName(std::chrono::system_clock::time_point when) const {
  const fs::path p = support::Utf8Path(path_);
  const std::string ext = p.extension().string();
  const std::string stem = p.filename().string().substr(0, p.filename().string().size() - ext.size());
  return (p.parent_path() / support::Utf8Path(stem + "-" + FormatBackupTime(when) + ext)).string();
}

support::error RotatingWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  if (data.size() > options_.maxBytes) {
    return support::Errorf("write length %d exceeds maximum file size %d", data.size(), options_.maxBytes);
  }
  if (!file_.IsOpen()) {
    QVX_TRY(OpenExistingOrNewLocked(data.size()));
  } else if (size_ + data.size() > options_.maxBytes) {
    CloseLocked();
    QVX_TRY(OpenNewLocked());
    RequestMill();
  }
  auto err = file_.Write(data);
  size_ += data.size();
  return err;
}

support::error RotatingWriter::OpenExistingOrNewLocked(uint64_t writeLen) {
  RequestMill();
  auto info = platform::Lstat(path_);
  if (!info.ok()) return OpenNewLocked();
  // A link, a folder or anything else at the log file's name is not ours:
  // it is neither written through nor moved aside.
  if (info->type != platform::FileType::Regular) return NotOurs();
  // Unusable: move it aside and start afresh.
  auto existing = File::Open(path_, File::Access::Append);
  if (!existing.ok()) return OpenNewLocked();
  auto size = existing->Size();
  if (!size.ok()) return OpenNewLocked();
  if (*size + writeLen >= options_.maxBytes) {
    existing->Close();
    auto err = OpenNewLocked();
    RequestMill();
    return err;
  }
  file_ = std::move(*existing);
  size_ = *size;
  return nullptr;
}

support::error RotatingWriter::OpenNewLocked() {
  QVX_TRY(MakeDirs(support::Utf8Path(path_).parent_path()));
  std::error_code ec;
  if (platform::Lstat(path_).ok()) {
    if (!IsPlainFile(path_)) return NotOurs();
    // Two rotations within one millisecond must not overwrite a backup.
    auto when = options_.now();
    std::string backup = BackupName(when);
    while (platform::Lstat(backup).ok() || platform::Lstat(backup + std::string(kGzSuffix)).ok()) {
      when += std::chrono::milliseconds(1);
      backup = BackupName(when);
    }
    fs::rename(support::Utf8Path(path_), support::Utf8Path(backup), ec);
    if (ec) return support::Errorf("can't rotate log file %s: %s", path_, ec.message());
  }
  QVX_TRY_ASSIGN(file_, File::Open(path_, File::Access::Create, kFileMode));
  size_ = 0;
  return nullptr;
}

support::error RotatingWriter::NotOurs() const {
  return support::Errorf("log file %s is not a regular file; it is left as it is", path_);
}

void RotatingWriter::CloseLocked() {
  file_.Close();
}

void RotatingWriter::RequestMill() {
  {
    std::lock_guard<std::mutex> lock(millMu_);
    millRequested_ = true;
  }
  millCv_.notify_all();
}

void RotatingWriter::MillLoop() {
  std::unique_lock<std::mutex> lock(millMu_);
  for (;;) {
    millCv_.wait(lock, [this] { return millRequested_ || stopping_; });
    if (millRequested_) {
      millRequested_ = false;
      lock.unlock();
      MillOnce();
      lock.lock();
      continue;
    }
    if (stopping_) return;
  }
}

// Deletes backups past the age limit, then compresses the rest that are
// still plain.
void RotatingWriter::MillOnce() {
  const fs::path p = support::Utf8Path(path_);
  const std::string ext = p.extension().string();
  const std::string filename = p.filename().string();
  const std::string prefix = filename.substr(0, filename.size() - ext.size()) + "-";
  fs::path dir = p.parent_path();
  if (dir.empty()) dir = ".";

  const auto cutoff = options_.now() - options_.maxAge;
  std::vector<std::string> plain;
  std::error_code ec;
  // Stepped with error codes: this runs on the writer's own task, where an
  // exception would end the program.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entryEc;
    // A link named like a backup points elsewhere: never read or removed.
    if (entry.symlink_status(entryEc).type() != fs::file_type::regular) continue;
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    const bool compressed = rest.ends_with(ext + std::string(kGzSuffix));
    if (compressed) {
      rest.remove_suffix(ext.size() + kGzSuffix.size());
    } else if (rest.ends_with(ext)) {
      rest.remove_suffix(ext.size());
    } else {
      continue;
    }
    std::chrono::system_clock::time_point when;
    if (!ParseBackupTime(rest, when)) continue;
    if (options_.maxAge.count() > 0 && when < cutoff) {
      fs::remove(entry.path(), entryEc);
      continue;
    }
    if (!compressed) plain.push_back(entry.path().string());
  }
  if (!options_.compress) return;
  for (const auto& file : plain) {
    if (!GzipFile(file, file + std::string(kGzSuffix))) (void)platform::RemoveFile(file);
  }
}

}  // namespace quorvex::lumber

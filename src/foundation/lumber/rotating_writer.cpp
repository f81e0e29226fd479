#include "foundation/lumber/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <vector>

#include "support/format.h"

namespace quorvex::lumber {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;
constexpr std::string_view kGzSuffix = ".gz";
constexpr const char* kBackupTimeFormat = "%04d-%02d-%02dT%02d-%02d-%02d.%03d";

support::error ErrnoError(std::string_view what, const std::string& path) {
  return support::New(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// Creates the folder and its parents with 0755, never wider.
support::error MakeDirs(const fs::path& dir) {
  if (dir.empty()) return nullptr;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return nullptr;
  if (auto err = MakeDirs(dir.parent_path())) return err;
  if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) return ErrnoError("can't make folder", dir.string());
  return nullptr;
}

std::string FormatBackupTime(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, kBackupTimeFormat, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, millis);
  return buf;
}

// The time in a backup's name; false when the text is not one.
bool ParseBackupTime(std::string_view text, std::chrono::system_clock::time_point& out) {
  if (text.size() != 23) return false;
  int year, mon, day, hour, min, sec, millis;
  char tail;
  const std::string s(text);
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &year, &mon, &day, &hour, &min, &sec, &millis,
                  &tail) != 7) {
    return false;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  out = std::chrono::system_clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(millis);
  return true;
}

support::error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return support::New(std::string("can't write log file: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

}  // namespace

support::error GzipFile(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoError("can't open", source);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (out < 0) {
    auto err = ErrnoError("can't create", target);
    ::close(in);
    return err;
  }
  gzFile gz = ::gzdopen(out, "wb");
  support::error err;
  if (gz == nullptr) {
    ::close(out);
    err = support::New("can't start compressing " + target);
  } else {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = ErrnoError("can't read", source);
        break;
      }
      if (n == 0) break;
      if (::gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
        err = support::New("can't compress into " + target);
        break;
      }
    }
    if (::gzclose(gz) != Z_OK && !err) err = support::New("can't finish compressing " + target);
  }
  ::close(in);
  if (err) ::unlink(target.c_str());
  return err;
}

RotatingWriter::RotatingWriter(std::string path, RotationOptions options)
    : path_(std::move(path)), options_(std::move(options)), mill_([this] { MillLoop(); }) {}

RotatingWriter::~RotatingWriter() {
  {
    std::lock_guard<std::mutex> lock(millMu_);
    stopping_ = true;
  }
  millCv_.notify_all();
  mill_.join();
  std::lock_guard<std::mutex> lock(mu_);
  CloseLocked();
}

std::shared_ptr<RotatingWriter> RotatingWriter::Shared(const std::string& path, RotationOptions options) {
  // The one piece of process-wide state of the log file: which writer owns
  // which path. Writers live as long as a logger holds them.
  static std::mutex registryMu;
  static std::map<std::string, std::weak_ptr<RotatingWriter>> registry;

  std::error_code ec;
  fs::path key = fs::absolute(path, ec);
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
  const fs::path p(path_);
  const std::string ext = p.extension().string();
  const std::string stem = p.filename().string().substr(0, p.filename().string().size() - ext.size());
  return (p.parent_path() / (stem + "-" + FormatBackupTime(when) + ext)).string();
}

support::error RotatingWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  if (data.size() > options_.maxBytes) {
    return support::Errorf("write length %d exceeds maximum file size %d", data.size(), options_.maxBytes);
  }
  if (fd_ < 0) {
    if (auto err = OpenExistingOrNewLocked(data.size())) return err;
  } else if (size_ + data.size() > options_.maxBytes) {
    CloseLocked();
    if (auto err = OpenNewLocked()) return err;
    RequestMill();
  }
  auto err = WriteAll(fd_, data);
  size_ += data.size();
  return err;
}

support::error RotatingWriter::Rotate() {
  std::lock_guard<std::mutex> lock(mu_);
  CloseLocked();
  auto err = OpenNewLocked();
  RequestMill();
  return err;
}

support::error RotatingWriter::OpenExistingOrNewLocked(uint64_t writeLen) {
  RequestMill();
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0) return OpenNewLocked();
  if (static_cast<uint64_t>(st.st_size) + writeLen >= options_.maxBytes) {
    auto err = OpenNewLocked();
    RequestMill();
    return err;
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) return OpenNewLocked();  // unusable: move it aside and start afresh
  size_ = static_cast<uint64_t>(st.st_size);
  return nullptr;
}

support::error RotatingWriter::OpenNewLocked() {
  if (auto err = MakeDirs(fs::path(path_).parent_path())) return err;
  std::error_code ec;
  if (fs::exists(path_, ec)) {
    // Two rotations within one millisecond must not overwrite a backup.
    auto when = options_.now();
    std::string backup = BackupName(when);
    while (fs::exists(backup, ec) || fs::exists(backup + std::string(kGzSuffix), ec)) {
      when += std::chrono::milliseconds(1);
      backup = BackupName(when);
    }
    if (::rename(path_.c_str(), backup.c_str()) != 0) return ErrnoError("can't rotate log file", path_);
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, kFileMode);
  if (fd_ < 0) return ErrnoError("can't open new log file", path_);
  size_ = 0;
  return nullptr;
}

void RotatingWriter::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
  const fs::path p(path_);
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
    if (!entry.is_regular_file(entryEc)) continue;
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
    if (!GzipFile(file, file + std::string(kGzSuffix))) ::unlink(file.c_str());
  }
}

}  // namespace quorvex::lumber

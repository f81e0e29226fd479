#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "foundation/lumber/lumber.h"
#include "lumber_test_support.h"

namespace quorvex::lumber {
namespace {

namespace fs = std::filesystem;
using quorvex::testing::Gunzip;
using quorvex::testing::ListNames;
using quorvex::testing::ReadAll;
using quorvex::testing::SplitLines;
using quorvex::testing::TempFolder;
using Clock = std::chrono::system_clock;

// 2026-12-14T10:20:30.456 UTC
const Clock::time_point kNow = Clock::from_time_t(1797243630) + std::chrono::milliseconds(456);

LoggerOptions Quiet(RotationOptions rotation) {
  LoggerOptions options;
  options.rotation = std::move(rotation);
  return options;
}

LoggingConfig FileOnly(const fs::path& file) {
  LoggingConfig config;
  config.EnableConsole = false;
  config.FileLocation = file.string();
  return config;
}

TEST(LumberRotation, BackupNameCarriesTheUtcTimeBeforeTheExtension) {
  EXPECT_EQ(RotatingWriter("/var/log/quorvex-cli.log").BackupName(kNow),
            "/var/log/quorvex-cli-2026-12-14T10-20-30.456.log");
  EXPECT_EQ(RotatingWriter("logs/noext").BackupName(kNow), "logs/noext-2026-12-14T10-20-30.456");
}

// With the product's limits: a log just under 25 MB rotates at the next line
// into a compressed backup holding the old content; the new file has only the
// new line; a backup older than 28 days goes, a younger one stays.
TEST(LumberRotation, FullLogRotatesIntoGzipBackupAndOldBackupsGo) {
  TempFolder dir;
  const fs::path log = dir.path() / "quorvex-cli.log";
  const uint64_t limit = 25ull * 1024 * 1024;
  std::string old = "{\"msg\":\"old line\"}\n";
  old.resize(limit - 10, 'o');
  { std::ofstream(log, std::ios::binary) << old; }
  const fs::path stale = dir.path() / "quorvex-cli-2026-11-15T10-20-30.455.log.gz";   // 29 days before
  const fs::path recent = dir.path() / "quorvex-cli-2026-11-17T10-20-30.456.log.gz";  // 27 days before
  const fs::path unrelated = dir.path() / "other-2020-01-01T00-00-00.000.log";
  for (const auto& p : {stale, recent, unrelated}) std::ofstream(p) << "x";

  RotationOptions rotation;
  rotation.now = [] { return kNow; };
  {
    auto logger = NewStructuredLogger(FileOnly(log), false, Quiet(rotation));
    logger->Infof("the first new line");
  }  // the writer finishes its compression before it goes

  const fs::path backup = dir.path() / "quorvex-cli-2026-12-14T10-20-30.456.log.gz";
  EXPECT_EQ(ListNames(dir.path()),
            (std::vector<std::string>{"other-2020-01-01T00-00-00.000.log", recent.filename().string(),
                                      backup.filename().string(), "quorvex-cli.log"}));
  EXPECT_TRUE(Gunzip(backup) == old);
  const auto lines = SplitLines(ReadAll(log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"msg\":\"the first new line\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);
}

// The limit holds per write: a line that would pass it goes to a new file;
// one that fits exactly does not rotate.
TEST(LumberRotation, RotatesBeforeTheLineThatWouldPassTheLimit) {
  TempFolder dir;
  const fs::path log = dir.path() / "w.log";
  RotationOptions rotation;
  rotation.maxBytes = 100;
  rotation.compress = false;
  rotation.now = [] { return kNow; };
  {
    RotatingWriter writer(log.string(), rotation);
    ASSERT_FALSE(writer.Write(std::string(40, 'a')));
    ASSERT_FALSE(writer.Write(std::string(60, 'b')));  // exactly 100
    EXPECT_EQ(ReadAll(log).size(), 100u);
    ASSERT_FALSE(writer.Write("c"));
    EXPECT_EQ(ReadAll(log), "c");
    EXPECT_TRUE(writer.Write(std::string(101, 'd')));  // never fits
    EXPECT_EQ(ReadAll(log), "c");
  }
  EXPECT_EQ(ReadAll(dir.path() / "w-2026-12-14T10-20-30.456.log"), std::string(40, 'a') + std::string(60, 'b'));
}

// Two loggers of one run name the same path and share its writer, so lines
// from both, written at once across many rotations, all survive exactly once.
TEST(LumberRotation, TwoLoggersOnOnePathKeepEveryLine) {
  TempFolder dir;
  const fs::path log = dir.path() / "shared.log";
  RotationOptions rotation;
  rotation.maxBytes = 2048;
  std::atomic<int64_t> tick{0};
  rotation.now = [&tick] { return kNow + std::chrono::milliseconds(tick++); };
  constexpr int kLines = 400;
  {
    auto first = NewStructuredLogger(FileOnly(log), false, Quiet(rotation));
    auto second = NewStructuredLogger(FileOnly(log), false, Quiet(rotation));
    std::thread a([&] {
      for (int i = 0; i < kLines; ++i) first->Infof("first %d", i);
    });
    std::thread b([&] {
      for (int i = 0; i < kLines; ++i) second->Infof("second %d", i);
    });
    a.join();
    b.join();
  }
  std::multiset<std::string> seen;
  int backups = 0;
  for (const auto& name : ListNames(dir.path())) {
    const fs::path p = dir.path() / name;
    std::string text;
    if (name == "shared.log") {
      text = ReadAll(p);
    } else {
      ASSERT_TRUE(name.ends_with(".log.gz")) << name;
      ++backups;
      text = Gunzip(p);
      EXPECT_LE(text.size(), rotation.maxBytes);
    }
    for (const auto& line : SplitLines(text)) {
      const auto at = line.find("\"msg\":\"");
      ASSERT_NE(at, std::string::npos) << line;
      seen.insert(line.substr(at + 7, line.find('"', at + 7) - at - 7));
    }
  }
  EXPECT_GT(backups, 5);
  ASSERT_EQ(seen.size(), 2u * kLines);
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(seen.count("first " + std::to_string(i)), 1u);
    EXPECT_EQ(seen.count("second " + std::to_string(i)), 1u);
  }
}

TEST(LumberRotation, SharedWriterPerPath) {
  TempFolder dir;
  const std::string path = (dir.path() / "x.log").string();
  auto a = RotatingWriter::Shared(path);
  auto b = RotatingWriter::Shared((dir.path() / "." / "x.log").string());
  auto c = RotatingWriter::Shared((dir.path() / "y.log").string());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(LumberRotation, GzipFileRoundTripAndFailure) {
  TempFolder dir;
  const fs::path src = dir.path() / "in.txt";
  std::ofstream(src) << "hello\nworld\n";
  ASSERT_FALSE(GzipFile(src.string(), (dir.path() / "in.txt.gz").string()));
  EXPECT_EQ(Gunzip(dir.path() / "in.txt.gz"), "hello\nworld\n");
  EXPECT_TRUE(GzipFile((dir.path() / "missing").string(), (dir.path() / "m.gz").string()));
  EXPECT_FALSE(fs::exists(dir.path() / "m.gz"));
}

}  // namespace
}  // namespace quorvex::lumber

namespace quorvex::lumber {
namespace {

// A log location in a folder the program does not own may hold anything: a
// link planted at the name is never written through, a folder there is never
// moved aside, and a link named like a backup is neither read nor removed.
TEST(LumberRotation, WhatIsNotARegularFileAtTheNameIsLeftAlone) {
  TempFolder dir;
  const fs::path target = dir.path() / "users-file";
  std::ofstream(target) << "precious";
  const fs::path missing = dir.path() / "never-made";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(missing, p); }},
      {"folder",
       [&](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "inside") << "kept";
       }},
  };
  for (const auto& c : cases) {
    const fs::path log = dir.path() / (std::string(c.what) + ".log");
    c.plant(log);
    RotationOptions options;
    options.maxBytes = 10;  // every second line would rotate
    RotatingWriter writer(log.string(), options);
    for (int i = 0; i < 3; ++i) {
      auto err = writer.Write("line\n");
      ASSERT_TRUE(err) << c.what;
      EXPECT_NE(err.Error().find("is not a regular file; it is left as it is"), std::string::npos) << err.Error();
    }
    EXPECT_EQ(ReadAll(target), "precious") << c.what;
    EXPECT_FALSE(fs::exists(missing)) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(log))) << c.what << ": never moved aside";
  }
  EXPECT_EQ(ReadAll(dir.path() / "folder.log" / "inside"), "kept");
}

TEST(LumberRotation, ALinkNamedLikeABackupIsNeitherCompressedNorRemoved) {
  TempFolder dir;
  const fs::path target = dir.path() / "users-file";
  std::ofstream(target) << "precious";
  const fs::path fake = dir.path() / "quorvex-cli-2026-12-14T10-20-29.000.log";
  fs::create_symlink(target, fake);
  RotationOptions options;
  options.now = [] { return kNow; };
  options.maxBytes = 8;  // the second line rotates
  {
    RotatingWriter writer((dir.path() / "quorvex-cli.log").string(), options);
    ASSERT_FALSE(writer.Write("line\n"));
    ASSERT_FALSE(writer.Write("line\n"));
  }  // the writer's task has finished its clean-up when it is gone
  EXPECT_TRUE(fs::is_symlink(fake));
  EXPECT_FALSE(fs::exists(dir.path() / "quorvex-cli-2026-12-14T10-20-29.000.log.gz"));
  EXPECT_EQ(ReadAll(target), "precious");
}

}  // namespace
}  // namespace quorvex::lumber

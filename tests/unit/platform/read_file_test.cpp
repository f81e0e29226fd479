// Files read at start-up: only a regular file of bounded size is read, and
// nothing that is not one can make the read hang or run away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/read_file.h"
#include "platform/temp_folder.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

// Reads the failure kind out of a result's error; callers use it only on results that failed.
ReadFailure KindOf(const support::Result<std::string>& r) {
  return support::As<ReadFileError>(r.err())->kind;
}

TEST(ReadRegularFile, ReadsARegularFileOrALinkToOne) {
  auto dir = TempFolder::Make("qvx-read-");
  ASSERT_TRUE(dir.ok());
  const fs::path file = fs::path(dir->path()) / "settings.json";
  std::ofstream(file) << "{\"a\": 1}";
  fs::create_symlink(file, fs::path(dir->path()) / "link.json");
  // The same text comes back through the file and through the link, so a link to a regular file is
  // followed and accepted.
  for (const auto& path : {file, fs::path(dir->path()) / "link.json"}) {
    auto text = ReadRegularFile(path.string(), 100);
    ASSERT_TRUE(text.ok()) << text.err().Error();
    EXPECT_EQ(*text, "{\"a\": 1}");
  }
  // The text is 8 bytes, so a limit of 8 succeeding shows that the limit is inclusive.
  auto exact = ReadRegularFile(file.string(), 8);
  EXPECT_TRUE(exact.ok()) << "a file exactly at the limit is read";
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFileOfBoundedSize) {
  auto dir = TempFolder::Make("qvx-read-");
  ASSERT_TRUE(dir.ok());
  const fs::path base(dir->path());
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  // Through a link, /dev/zero is still a device that never ends a read, so it must be refused as
  // not regular.
  fs::create_symlink("/dev/zero", base / "zero");
  fs::create_directory(base / "folder");
  // 101 bytes is one over the limit of 100 passed below.
  std::ofstream(base / "big") << std::string(101, 'x');

  // Taken before any case, so a single blocking open would exceed the bound checked after the
  // loop.
  const auto started = std::chrono::steady_clock::now();
  const std::tuple<std::string, ReadFailure, std::string> cases[] = {
      {"fifo", ReadFailure::NotRegular, "/fifo is not a regular file"},
      {"zero", ReadFailure::NotRegular, "/zero is not a regular file"},
      {"folder", ReadFailure::Folder, "/folder is a folder"},
      {"big", ReadFailure::TooLarge, "/big is larger than 100 bytes"},
      {"missing", ReadFailure::NotFound, "/missing: no such file"},
  };
  for (const auto& [name, kind, text] : cases) {
    auto got = ReadRegularFile((base / name).string(), 100);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(KindOf(got), kind) << name;
    // Only the suffix is compared because each message begins with the temporary folder's path,
    // which differs on every run.
    EXPECT_TRUE(got.err().Error().ends_with(text)) << got.err().Error();
  }
  // A FIFO without a writer would block an ordinary open for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quorvex::platform

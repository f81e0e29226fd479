// Files written with an owner-only mode (0600) are private on Windows too:
// every guarded open gives them an access list that names the current user
// alone and takes nothing from the folder, read back here from the system.
// Other modes leave the folder's list alone.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "common/private_file.h"
#include "platform/win_util_windows.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/platform_test_support.h"
#include "platform/temp_folder.h"
#include "platform/write_file.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;
using quorvex::testing::WhyNotPrivate;
using testing::ReadAll;

class OwnerOnlyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempFolder::Make("qvx-owner-only-");
    ASSERT_TRUE(made.ok()) << made.err().Error();
    folder_.emplace(std::move(*made));
  }
  std::string Path(const std::string& name) const { return (fs::path(folder_->path()) / name).string(); }
  // A file the way any other program makes one: the folder's list applies.
  std::string Plain(const std::string& name) const {
    std::ofstream(Path(name)) << "before";
    return Path(name);
  }

  std::optional<TempFolder> folder_;
};

bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Writes "secret" to `path` with `mode` through one of the guarded opens.
using Writer = std::function<support::error(const std::string& path, unsigned mode)>;

support::error ThroughFile(const std::string& path, unsigned mode) {
  QVX_TRY_ASSIGN(auto file, File::Open(path, File::Access::Create, mode));
  return file.Write("secret");
}

support::error ThroughOutputFile(const std::string& path, unsigned mode) {
  QVX_TRY_ASSIGN(auto file, OutputFile::Create(path, mode));
  QVX_TRY(file.Write("secret"));
  return file.Close();
}

support::error ThroughWholeFile(const std::string& path, unsigned mode) {
  return WriteFileNoFollow(path, "secret", mode);
}

// Written under a name of its own, then renamed over the file's name.
support::error ThroughDurableFile(const std::string& path, unsigned mode) {
  QVX_TRY_ASSIGN(auto file, DurableFile::CreateUnique(fs::path(path).parent_path().string(), ".staged.", mode));
  QVX_TRY(file.Write("secret"));
  QVX_TRY(file.SyncAndClose());
  return ReplaceFile(file.path(), path);
}

struct WriterCase {
  const char* name;
  Writer write;
};

const WriterCase kWriters[] = {
    {"File::Open", ThroughFile},
    {"OutputFile::Create", ThroughOutputFile},
    {"WriteFileNoFollow", ThroughWholeFile},
    {"DurableFile then ReplaceFile", ThroughDurableFile},
};

TEST_F(OwnerOnlyFiles, ANewFileWrittenOwnerOnlyNamesTheCurrentUserAlone) {
  for (const auto& c : kWriters) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("new-" + std::to_string(&c - kWriters));
    ASSERT_FALSE(c.write(path, 0600));
    EXPECT_EQ(WhyNotPrivate(path), "");
    EXPECT_EQ(ReadAll(path), "secret") << "its owner still reads it";
  }
}

TEST_F(OwnerOnlyFiles, OtherModesKeepTheFoldersList) {
  for (const auto& c : kWriters) {
    SCOPED_TRACE(c.name);
    for (unsigned mode : {0644u, 0640u, 0604u}) {
      const std::string path = Path("shared-" + std::to_string(&c - kWriters) + "-" + std::to_string(mode));
      ASSERT_FALSE(c.write(path, mode));
      EXPECT_NE(WhyNotPrivate(path), "") << "mode " << std::oct << mode;
    }
  }
}

// An existing file that is emptied and given the mode becomes private; one
// that keeps its mode (an append, or File's Create, as on POSIX) keeps its
// list; the staged file renamed over it brings its own list.
TEST_F(OwnerOnlyFiles, AnExistingFileBecomesPrivateWhenItsModeIsReplaced) {
  struct Existing {
    const char* name;
    Writer write;
    bool private_after;
  };
  const Existing cases[] = {
      {"OutputFile::Create", ThroughOutputFile, true},
      {"WriteFileNoFollow", ThroughWholeFile, true},
      {"DurableFile then ReplaceFile", ThroughDurableFile, true},
      {"File::Open keeps the mode", ThroughFile, false},
      {"OutputFile appends",
       [](const std::string& path, unsigned mode) -> support::error {
         QVX_TRY_ASSIGN(auto file, OutputFile::Open(path, mode, ExistingFile::Append));
         return file.Close();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine keeps no list of its own: it maps a new list onto the file's Unix
    // bits and leaves the other users' bits of an existing file as they were.
    if (c.private_after && RunningUnderWine() && std::string(c.name) != "DurableFile then ReplaceFile") continue;
    const std::string path = Plain("existing-" + std::to_string(&c - cases));
    ASSERT_NE(WhyNotPrivate(path), "") << "the folder's list is not private to begin with";
    ASSERT_FALSE(c.write(path, 0600));
    EXPECT_EQ(WhyNotPrivate(path) == "", c.private_after) << WhyNotPrivate(path);
  }
}

}  // namespace
}  // namespace quorvex::platform

#endif  // _WIN32

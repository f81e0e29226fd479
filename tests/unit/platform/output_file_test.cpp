// The one way files are written into folders the program does not own: a
// link planted at the name never redirects the write, nothing but a regular
// file is written, and the permission bits are exactly the ones asked for,
// whatever the creation mask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/platform_test_support.h"
#include "platform/temp_folder.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;

// Uses lstat, so a symbolic link reports its own bits rather than its target's. A failing call is
// a test failure.
unsigned OutputModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The creation mask of the process, set for one test and put back.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class OutputFileTest : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return fs::path(folder_.path()) / name; }
  // Each test gets a fresh folder, removed with the fixture.
  TempFolder folder_ = std::move(*TempFolder::Make("qvx-out-"));
};

TEST_F(OutputFileTest, ALinkAtTheNameIsRefusedAndItsTargetUntouched) {
  std::ofstream(Path("target")) << "user's data";
  ::chmod(Path("target").c_str(), 0600);
  fs::create_symlink(Path("target"), Path("log"));
  fs::create_symlink(Path("not-yet"), Path("dangling"));
  // Three ways of treating an existing file, tried over a link to a file and over a dangling link:
  // six refusals, each with the same explanation.
  for (auto how : {ExistingFile::Replace, ExistingFile::ReplaceKeepMode, ExistingFile::Append}) {
    for (const char* name : {"log", "dangling"}) {
      auto file = OutputFile::Open(Path(name).string(), 0644, how);
      ASSERT_FALSE(file.ok()) << name;
      EXPECT_NE(file.err().Error().find("a symbolic link stands at that name"), std::string::npos)
          << file.err().Error();
    }
  }
  EXPECT_EQ(ReadAll(Path("target").string()), "user's data");
  EXPECT_EQ(OutputModeOf(Path("target")), 0600u);
  EXPECT_FALSE(fs::exists(Path("not-yet"))) << "a dangling link must not create its target";
}

TEST_F(OutputFileTest, NothingButARegularFileIsWritten) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("folder"));
  const auto started = std::chrono::steady_clock::now();
  for (const char* name : {"fifo", "folder"}) {
    auto file = OutputFile::Open(Path(name).string(), 0644, ExistingFile::Append);
    ASSERT_FALSE(file.ok()) << name;
  }
  // Opening a FIFO for writing with no reader could block, so finishing well inside 5 s shows the
  // open did not wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "a FIFO is not waited on";
  EXPECT_TRUE(fs::is_directory(Path("folder")));
}

TEST_F(OutputFileTest, ModesAreExactUnderAnyMaskAndExistingFilesAsAsked) {
  // A mask of 0 removes nothing from the bits, while 077 below would remove the group and other
  // bits. Both files must still end with exactly the mode asked for.
  ScopedUmask open(0);
  {
    auto file = OutputFile::Open(Path("new").string(), 0644, ExistingFile::Append);
    ASSERT_TRUE(file.ok()) << file.err().Error();
    ASSERT_FALSE(file->Write("one\n"));
  }
  EXPECT_EQ(OutputModeOf(Path("new")), 0644u) << "not widened by an open mask";
  {
    ScopedUmask strict(077);
    auto file = OutputFile::Open(Path("private").string(), 0600, ExistingFile::Replace);
    ASSERT_TRUE(file.ok());
  }
  EXPECT_EQ(OutputModeOf(Path("private")), 0600u);

  ::chmod(Path("new").c_str(), 0600);
  {
    // The existing file keeps its 0600 and its 4 bytes although 0644 is asked for, and the write
    // goes after them.
    auto file = OutputFile::Open(Path("new").string(), 0644, ExistingFile::Append);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(fs::file_size(Path("new")), 4u);
    ASSERT_FALSE(file->Write("two\n"));
  }
  EXPECT_EQ(ReadAll(Path("new").string()), "one\ntwo\n");
  EXPECT_EQ(OutputModeOf(Path("new")), 0600u) << "an appended file keeps its bits";
  {
    // ReplaceKeepMode empties the file but, like Append, keeps the 0600 it had.
    auto file = OutputFile::Open(Path("new").string(), 0644, ExistingFile::ReplaceKeepMode);
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file->Write("fresh"));
  }
  EXPECT_EQ(ReadAll(Path("new").string()), "fresh");
  EXPECT_EQ(OutputModeOf(Path("new")), 0600u);
  {
    // Create empties the existing file to 0 bytes, and SetMode through the open file then leaves
    // 0700, whatever Create applied.
    auto file = OutputFile::Create(Path("new").string(), 0755);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(fs::file_size(Path("new")), 0u);
    ASSERT_FALSE(file->SetMode(0700));
  }
  EXPECT_EQ(OutputModeOf(Path("new")), 0700u) << "the mode is set on the open file";
}

TEST_F(OutputFileTest, NewFoldersAreAtMost0755UnderAnyMask) {
  ScopedUmask open(0);
  fs::create_directory(Path("mine"));
  ::chmod(Path("mine").c_str(), 0700);
  // Three new levels under a 0700 folder: each new one is 0755 although the mask is 0, and the
  // existing folder keeps its 0700.
  ASSERT_FALSE(MakeFolders(Path("mine/a/b/c").string()));
  EXPECT_EQ(OutputModeOf(Path("mine")), 0700u) << "an existing folder stays as it is";
  for (const char* level : {"mine/a", "mine/a/b", "mine/a/b/c"}) EXPECT_EQ(OutputModeOf(Path(level)), 0755u) << level;
  EXPECT_FALSE(MakeFolders(Path("mine/a/b/c").string())) << "a folder that exists is no error";
  std::ofstream(Path("file")) << "x";
  // A regular file at the name, or anywhere on the way to it, is an error.
  EXPECT_TRUE(MakeFolders(Path("file").string()));
  EXPECT_TRUE(MakeFolders(Path("file/sub").string()));
}

}  // namespace
}  // namespace quorvex::platform

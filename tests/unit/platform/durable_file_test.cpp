/*
 * Tests DurableFile, a file created under a unique name in a given folder. It gets exactly the
 * mode asked for, and its content is whole once SyncAndClose returns. Write and SyncAndClose
 * return an error value that tests false on success. So ASSERT_FALSE marks a call that worked, and
 * EXPECT_TRUE marks a call refused on a closed or moved-from owner. Each test runs in a fresh
 * temporary folder made in SetUp.
 */
#include "platform/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/temp_folder.h"
#include "platform_test_support.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

using testing::ReadAll;

// Masks with 07777 so the setuid, setgid and sticky bits count along with the permissions; a
// failed stat gives 0, which never equals any mode asked for here.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class DurableFileTest : public ::testing::Test {
 protected:
  // An ASSERT failure here ends the test before its body runs, so no test ever sees a null dir_.
  void SetUp() override {
    auto dir = TempFolder::Make("durable-file-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<TempFolder>(std::move(*dir));
  }
  std::unique_ptr<TempFolder> dir_;
};

TEST_F(DurableFileTest, UniqueNamesInTheFolderWithTheModeAsked) {
  for (unsigned mode : {0755u, 0600u, 0644u}) {
    auto a = DurableFile::CreateUnique(dir_->path(), ".tool.part-", mode);
    auto b = DurableFile::CreateUnique(dir_->path(), ".tool.part-", mode);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->path(), b->path());
    for (const auto* f : {&*a, &*b}) {
      EXPECT_EQ(fs::path(f->path()).parent_path(), fs::path(dir_->path()));
      // rfind with start 0 only matches at position 0, so this checks that the name begins with
      // the prefix.
      EXPECT_EQ(fs::path(f->path()).filename().string().rfind(".tool.part-", 0), 0u) << f->path();
      // The bits asked for, whatever the process's umask would have given.
      EXPECT_EQ(ModeOf(f->path()), mode) << f->path();
    }
  }
}

TEST_F(DurableFileTest, WrittenContentIsWholeAfterSyncAndTheFileOutlivesItsOwner) {
  std::string path;
  {
    auto file = DurableFile::CreateUnique(dir_->path(), "x-", 0644);
    ASSERT_TRUE(file.ok());
    path = file->path();
    // 1 << 20 is 1,048,576 bytes, written in one call between a small head and an empty write.
    const std::string big(1 << 20, 'q');
    ASSERT_FALSE(file->Write("head\n"));
    ASSERT_FALSE(file->Write(big));
    ASSERT_FALSE(file->Write(""));
    ASSERT_FALSE(file->SyncAndClose());
    // Closed means closed: no second close, no writes that would be lost.
    EXPECT_TRUE(file->SyncAndClose());
    EXPECT_TRUE(file->Write("late"));
    EXPECT_EQ(ReadAll(path), "head\n" + big);
  }
  EXPECT_TRUE(fs::exists(path));  // dropping the owner closes, never deletes
}

TEST_F(DurableFileTest, MovedFileKeepsItsHandleAndRemoveDeletes) {
  auto made = DurableFile::CreateUnique(dir_->path(), "m-", 0644);
  ASSERT_TRUE(made.ok());
  DurableFile first = std::move(*made);
  ASSERT_FALSE(first.Write("one "));
  DurableFile second = std::move(first);
  ASSERT_FALSE(second.Write("two"));
  // The moved-from owner has nothing left to close or write.
  EXPECT_TRUE(first.Write("lost"));  // NOLINT(bugprone-use-after-move)

  ASSERT_FALSE(second.SyncAndClose());
  EXPECT_EQ(ReadAll(second.path()), "one two");

  const std::string path = second.path();
  second.Remove();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DurableFileTest, AMissingFolderIsAnError) {
  const std::string missing = dir_->path() + "/no/such/folder";
  auto file = DurableFile::CreateUnique(missing, "x-", 0644);
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.err().Error().find(missing), std::string::npos) << file.err().Error();
  // A failed creation leaves the parent temporary folder with no entries at all.
  EXPECT_TRUE(fs::is_empty(dir_->path()));
}

}  // namespace
}  // namespace quorvex::platform

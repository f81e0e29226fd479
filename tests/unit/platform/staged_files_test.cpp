// A staged file is removed on every way out: by the object that holds it
// when that goes, unless it was kept or moved into place, and by the
// process-wide list while the object lives, when the process has to end at
// once.
#include "platform/staged_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/temp_folder.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

class StagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempFolder::Make("staged-files-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<TempFolder>(std::move(*dir));
  }
  void TearDown() override { RemoveEveryStagedFile(); }
  std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }
  std::string Write(const std::string& name) const {
    const std::string path = Path(name);
    std::ofstream(path) << "staged";
    return path;
  }
  std::unique_ptr<TempFolder> dir_;
};

TEST_F(StagedFiles, TheFileGoesWithItsObjectUnlessKept) {
  const std::string archive = Path("quorvex-code-j.zip");
  const std::string kept = Path("kept.zip");
  {
    StagedFile staged(archive);
    Write("quorvex-code-j.zip");  // written once staged, as its maker does
    StagedFile preserved(kept);
    Write("kept.zip");
    preserved.Keep();
    EXPECT_EQ(preserved.path(), "");
    EXPECT_TRUE(fs::exists(archive));
  }
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_TRUE(fs::exists(kept));
  // Kept is off the list too: the end of the process leaves it.
  RemoveEveryStagedFile();
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(StagedFiles, AMovedObjectHandsTheFileOnAndRemovesItOnce) {
  const std::string copy = Write("mask-j.yaml");
  std::optional<StagedFile> holder;
  {
    StagedFile made(copy);
    holder = std::move(made);
    EXPECT_EQ(made.path(), "");  // moved from, it holds none
  }
  EXPECT_TRUE(fs::exists(copy)) << "the object moved from removes nothing";
  EXPECT_EQ(holder->path(), copy);
  EXPECT_FALSE(holder->Remove());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(holder->Remove()) << "once removed, it holds no file";
  // Gone from the list too: a file of that name written later stays.
  Write("mask-j.yaml");
  holder.reset();
  RemoveEveryStagedFile();
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(StagedFiles, RemovingAFileAlreadyGoneIsTheRemovalsError) {
  StagedFile staged(Path("never-written.zip"));
  EXPECT_TRUE(staged.Remove());
}

// The list behind the objects: what a process that ends at once removes.
TEST_F(StagedFiles, AllAtOnceRemovesWhatLiveObjectsHoldAndNothingElse) {
  const std::string own = Write("project-file.txt");
  StagedFile archive(Write("quorvex-code-j.zip"));
  StagedFile copy(Write("mask-j.yaml"));
  RemoveEveryStagedFile();
  EXPECT_FALSE(fs::exists(archive.path()));
  EXPECT_FALSE(fs::exists(copy.path()));
  EXPECT_TRUE(fs::exists(own));
  // The list is empty now: a file of the same name written later stays.
  Write("mask-j.yaml");
  RemoveEveryStagedFile();
  EXPECT_TRUE(fs::exists(copy.path()));
}

// A download is staged beside its destination and renamed into place once
// whole: then it is off the list, and the end of the process leaves it. A
// rename that fails removes it and leaves the destination as it was.
TEST_F(StagedFiles, ACommittedFileHasTheTargetsNameAndLeavesTheList) {
  const std::string target = Write("tool");
  {
    StagedFile staged(Path(".tool.part-1"));
    std::ofstream(staged.path()) << "new";
    EXPECT_FALSE(staged.Commit(target));
    EXPECT_EQ(staged.path(), "");
    EXPECT_TRUE(staged.Commit(target)) << "nothing is left to commit";
  }
  RemoveEveryStagedFile();
  EXPECT_FALSE(fs::exists(Path(".tool.part-1")));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

TEST_F(StagedFiles, ACommitThatFailsRemovesTheFileAndKeepsTheTarget) {
  fs::create_directories(Path("folder/inside"));
  StagedFile staged(Write(".folder.part-1"));
  EXPECT_TRUE(staged.Commit(Path("folder")));
  EXPECT_EQ(staged.path(), "");
  EXPECT_FALSE(fs::exists(Path(".folder.part-1")));
  EXPECT_TRUE(fs::is_directory(Path("folder/inside")));
}

// Two objects may hold one path (an archive made again under its name): the
// path stays listed until both have let it go.
TEST_F(StagedFiles, APathHeldTwiceStaysListedWhileOneHolderLives) {
  const std::string path = Write("quorvex-code-j.zip");
  StagedFile first(path);
  StagedFile second(path);
  first.Keep();
  RemoveEveryStagedFile();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quorvex::platform

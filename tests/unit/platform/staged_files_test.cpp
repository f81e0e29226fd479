// Files staged in the project are removed on every way out: one by one as
// their step ends, all at once when the process has to end at once.
#include "platform/staged_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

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
  std::string Write(const std::string& name) {
    const std::string path = dir_->path() + "/" + name;
    std::ofstream(path) << "staged";
    return path;
  }
  std::unique_ptr<TempFolder> dir_;
};

TEST_F(StagedFiles, AllAtOnceRemovesWhatIsListedAndKeepsWhatWasKeptOrNeverListed) {
  const std::string archive = Write("quorvex-code-j.zip");
  const std::string copy = Write("mask-j.yaml");
  const std::string kept = Write("kept.zip");
  const std::string own = Write("project-file.txt");
  for (const auto& path : {archive, copy, kept}) StageFile(path);
  StageFile(archive);  // twice is once
  KeepStagedFile(kept);

  RemoveEveryStagedFile();
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(own));
  // The list is empty now: a file of the same name written later stays.
  Write("mask-j.yaml");
  RemoveEveryStagedFile();
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(StagedFiles, OneRemovedAsItsStepEndsIsOffTheList) {
  const std::string copy = Write("mask-j.yaml");
  StageFile(copy);
  EXPECT_FALSE(RemoveStagedFile(copy));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(RemoveStagedFile(copy)) << "a file already gone is the removal's error";
  Write("mask-j.yaml");
  RemoveEveryStagedFile();
  EXPECT_TRUE(fs::exists(copy));
}

}  // namespace
}  // namespace quorvex::platform

/*
 * Exercises File, the owner of one open descriptor. Open picks Read, Create (empties an existing
 * file or makes a new one, applying the mode only when new) or Append, and refuses a symbolic link
 * or FIFO at the name with an error that names the path. Each test works in the fixture's own
 * TempFolder and checks the results from outside, through stat, ReadAll and the process's
 * descriptor table. Write returns an error that is empty on success, while Open, Size and Read
 * return results checked with ok().
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "platform_test_support.h"

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

using testing::ReadAll;

// Returns the permission bits of the file at path, keeping the setuid, setgid and sticky bits and
// dropping the type bits. It returns 0 when stat fails, which no expected mode equals.
unsigned FileModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The descriptors this process holds open right now.
size_t OpenDescriptors() {
  size_t n = 0;
  // The listing holds a descriptor of its own while it runs, so every count includes one extra
  // entry. The tests only compare counts, which cancels it out.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempFolder::Make("file-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<TempFolder>(std::move(*dir));
  }
  std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }
  std::unique_ptr<TempFolder> dir_;
};

TEST_F(FileTest, CreateEmptiesOrMakesWithTheModeAndAppendWritesAtTheEnd) {
  const std::string path = Path("log.txt");
  std::ofstream(path) << "old content";
  {
    auto created = File::Open(path, File::Access::Create, 0600);
    ASSERT_TRUE(created.ok()) << created.err().Error();
    ASSERT_FALSE(created->Write("one\n"));
  }
  EXPECT_EQ(ReadAll(path), "one\n");  // emptied, and an existing file keeps its mode
  // The existing file keeps the bits it was made with, not the 0600 passed to Create.
  EXPECT_EQ(FileModeOf(path), 0644u);

  const std::string fresh = Path("fresh.txt");
  ASSERT_TRUE(File::Open(fresh, File::Access::Create, 0600).ok());
  EXPECT_EQ(FileModeOf(fresh), 0600u);

  auto appended = File::Open(path, File::Access::Append);
  ASSERT_TRUE(appended.ok());
  auto size = appended->Size();
  ASSERT_TRUE(size.ok());
  // Opening for append leaves the file as it was: 4 bytes, the "one\n" written above.
  EXPECT_EQ(*size, 4u);
  std::ofstream(path, std::ios::app) << "two\n";  // another writer in between
  // This write lands after the other writer's "two\n", not at the offset 4 seen at open, so the
  // size becomes 4 + 4 + 6 = 14.
  ASSERT_FALSE(appended->Write("three\n"));
  EXPECT_EQ(ReadAll(path), "one\ntwo\nthree\n");
  EXPECT_EQ(*appended->Size(), 14u);
}

TEST_F(FileTest, WritingNeverFollowsALinkAtTheNameNorWaitsOnAFifo) {
  const std::string target = Path("target.txt");
  std::ofstream(target) << "theirs";
  ::chmod(target.c_str(), 0600);
  const std::string link = Path("link.txt");
  fs::create_symlink(target, link);
  const std::string dangling = Path("dangling.txt");
  fs::create_symlink(Path("made-through-link.txt"), dangling);
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  // Six opens in all, two ways of writing over three names, and each is refused with an error that
  // names the path.
  for (auto access : {File::Access::Create, File::Access::Append}) {
    for (const std::string& path : {link, dangling, fifo}) {
      auto file = File::Open(path, access, 0644);
      ASSERT_FALSE(file.ok()) << path;
      EXPECT_NE(file.err().Error().find(path), std::string::npos) << file.err().Error();
    }
  }
  EXPECT_EQ(ReadAll(target), "theirs");
  EXPECT_EQ(FileModeOf(target), 0600u);
  EXPECT_FALSE(fs::exists(Path("made-through-link.txt")));
}

TEST_F(FileTest, ReadsInPiecesUntilTheEnd) {
  const std::string path = Path("data.bin");
  const std::string content(10000, 'x');
  std::ofstream(path, std::ios::binary) << content;
  auto file = File::Open(path, File::Access::Read);
  ASSERT_TRUE(file.ok());
  std::string got;
  std::vector<char> buf(4096);
  for (;;) {
    // With 10000 bytes and a 4096-byte buffer, at least three reads (4096, 4096, 1808) come before
    // the zero that marks the end.
    auto n = file->Read(buf);
    ASSERT_TRUE(n.ok()) << n.err().Error();
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, content);
  EXPECT_TRUE(file->Write("x"));  // fails: not open for writing
}

TEST_F(FileTest, MissingFilesAreErrorsNamingThePathAndNothingIsCreated) {
  for (auto access : {File::Access::Read, File::Access::Append}) {
    const std::string path = Path("missing.txt");
    auto file = File::Open(path, access);
    ASSERT_FALSE(file.ok());
    EXPECT_NE(file.err().Error().find(path), std::string::npos) << file.err().Error();
    EXPECT_FALSE(fs::exists(path));
  }
  // Create makes the file but not the folders above it.
  EXPECT_FALSE(File::Open(Path("no/such/folder.txt"), File::Access::Create).ok());
}

TEST_F(FileTest, OneOwnerAtATimeAndClosedWhenItGoesAway) {
  const size_t before = OpenDescriptors();
  {
    auto opened = File::Open(Path("a.txt"), File::Access::Create);
    ASSERT_TRUE(opened.ok());
    File owner = std::move(*opened);
    EXPECT_FALSE(opened->IsOpen());
    EXPECT_TRUE(opened->Write("x"));  // the moved-from object holds nothing

    File other;
    EXPECT_FALSE(other.IsOpen());
    auto second = File::Open(Path("b.txt"), File::Access::Create);
    ASSERT_TRUE(second.ok());
    other = std::move(*second);
    EXPECT_EQ(OpenDescriptors(), before + 2);
    other = std::move(owner);  // closes b.txt, takes over a.txt
    EXPECT_EQ(OpenDescriptors(), before + 1);
    ASSERT_FALSE(other.Write("kept"));
    other.Close();
    // Closing twice is allowed, and the count below shows the descriptor was released.
    other.Close();
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(OpenDescriptors(), before);
    // The File inside the result is dropped at the end of this statement, so its descriptor closes
    // at once, as the count after the block confirms.
    ASSERT_TRUE(File::Open(Path("c.txt"), File::Access::Create).ok());
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(ReadAll(Path("a.txt")), "kept");
}

}  // namespace
}  // namespace quorvex::platform

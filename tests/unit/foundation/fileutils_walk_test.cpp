/*
 * Checks FileExists and FindFilesWithExt on files, folders and links made in a private temporary
 * folder. Folder makes a unique folder with mkdtemp, joins relative paths onto it and removes it
 * when it goes out of scope. If mkdtemp fails, path_ stays empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/fileutils/fileutils.h"

namespace quorvex::fileutils {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "qvx-utils-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    // Owner access is added back only on the top folder; a test that closes a subfolder reopens it
    // itself.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
  std::string str() const { return path_.string(); }
  void Write(const std::string& rel, const std::string& content = "x") const {
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel) << content;
  }

 private:
  fs::path path_;
};

TEST(Files, FileExistsFollowsLinksAndRefusesFolders) {
  Folder dir;
  dir.Write("f");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    std::string rel;
    bool exists;
  };
  // Links are followed, so "link" counts and "dangling" does not, and a folder never counts.
  for (const auto& c :
       std::vector<Case>{{"f", true}, {"d", false}, {"missing", false}, {"link", true}, {"dangling", false}}) {
    EXPECT_EQ(FileExists(dir / c.rel), c.exists) << c.rel;
  }
}

TEST(Files, FindFilesWithExtWalksInLexicalOrder) {
  Folder dir;
  // The match is case-sensitive and on the exact suffix: a.TWS and a.tws.bak are left out, while
  // ".tws" counts and subfolders are searched.
  for (const char* rel : {"b.tws", "a.TWS", "a.tws.bak", "sub/z.tws", "sub/a.tws", "A/c.tws", ".tws", "notws"})
    dir.Write(rel);
  fs::create_directory(dir / "folder.tws");
  auto got = FindFilesWithExt(dir.str(), ".tws");
  ASSERT_TRUE(got.ok()) << got.err().Error();
  // Paths are in byte order, for example ".tws" before "A/c.tws" before "b.tws", since '.' < 'A' <
  // 'b'. folder.tws, a folder, is listed too.
  const std::vector<std::string> want = {dir / ".tws",       dir / "A/c.tws",   dir / "b.tws",
                                         dir / "folder.tws", dir / "sub/a.tws", dir / "sub/z.tws"};
  EXPECT_EQ(*got, want);

  auto missing = FindFilesWithExt(dir / "nope", ".tws");
  EXPECT_FALSE(missing.ok());
}

TEST(Files, FindFilesWithExtStopsAtAnUnreadableFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Folder dir;
  dir.Write("a/x.tws");
  dir.Write("b/y.tws");
  fs::permissions(dir / "a", fs::perms::none);
  // The walk fails as a whole and does not return b/y.tws alone.
  auto got = FindFilesWithExt(dir.str(), ".tws");
  EXPECT_FALSE(got.ok());
  // Reopened so Folder's destructor can remove it.
  fs::permissions(dir / "a", fs::perms::owner_all);
}

}  // namespace
}  // namespace quorvex::fileutils

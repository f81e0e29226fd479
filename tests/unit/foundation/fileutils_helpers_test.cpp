/*
 * Runs the fileutils helpers against a fresh private folder that is made in SetUp and removed in
 * TearDown. Each test builds its files and links there through P and Write, calls one helper, and
 * reads the results back with Slurp and Mode. The helpers return a support::error, falsy on
 * success, or a result with ok(). CopyFile is checked for contents and modes, CheckIfExists and
 * CreateIfNotExists for links, errors and umask, and JoinInside and CheckRemovable for which paths
 * stay inside a base.
 */
#include "foundation/fileutils/fileutils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvex::fileutils {
namespace {

namespace fs = std::filesystem;

class FileutilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qvx-fileutils-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the string's own buffer is passed; an ASSERT here
    // stops the test before any helper runs.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing when the folder is already partly gone.
    fs::remove_all(dir_, ec);
  }
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }
  void Write(const std::string& rel, const std::string& content) const {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << content;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits. The stat result is not checked, so a missing path reads as 0.
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

TEST_F(FileutilsTest, CopyFile) {
  std::string big(100000, 'q');
  // The tail marker makes a truncated copy differ from the source.
  big += "end";
  Write("src", big);
  fs::permissions(P("src"), fs::perms(0750), fs::perm_options::replace);
  // If CopyFile did not empty the destination first, z bytes would be left after the copied data
  // and the Slurp comparison would fail.
  Write("dst", std::string(200000, 'z'));  // longer: must be emptied first

  // With false, an existing destination keeps its own mode (checked on the next line) and a new
  // file gets 0644.
  ASSERT_FALSE(CopyFile(P("src"), P("dst"), false));
  EXPECT_EQ(Slurp(P("dst")), Slurp(P("src")));
  EXPECT_NE(Mode(P("dst")), 0750u);

  ASSERT_FALSE(CopyFile(P("src"), P("new"), false));
  EXPECT_EQ(Mode(P("new")), 0644u);

  // With true, the source's 0750 is carried over to the copy.
  ASSERT_FALSE(CopyFile(P("src"), P("kept"), true));
  EXPECT_EQ(Mode(P("kept")), 0750u);

  Write("empty", "");
  ASSERT_FALSE(CopyFile(P("empty"), P("kept"), false));
  EXPECT_EQ(Slurp(P("kept")), "");

  // Through a link the copy keeps the target's bits, not the link's 0777.
  fs::create_symlink(P("src"), P("link"));
  ASSERT_FALSE(CopyFile(P("link"), P("via-link"), true));
  EXPECT_EQ(Slurp(P("via-link")), Slurp(P("src")));
  EXPECT_EQ(Mode(P("via-link")), 0750u);
}

TEST_F(FileutilsTest, CopyFileFailures) {
  // A truthy error means failure, and the destination check shows the source is opened before
  // anything is created.
  EXPECT_TRUE(CopyFile(P("missing"), P("dst"), false));
  EXPECT_FALSE(fs::exists(P("dst"))) << "a missing source must not create the destination";
  Write("src", "x");
  // Missing parent folders are not made for the destination, so this fails.
  EXPECT_TRUE(CopyFile(P("src"), P("no/such/folder/dst"), false));
}

TEST_F(FileutilsTest, CheckIfExistsLooksAtTheLinkItself) {
  Write("f", "x");
  // A dangling link still counts as existing, because the link itself is checked and not its
  // target.
  fs::create_symlink(P("nowhere"), P("dangling"));
  for (const auto& [rel, want] :
       std::vector<std::pair<std::string, bool>>{{"f", true}, {"dangling", true}, {"missing", false}}) {
    auto got = CheckIfExists(P(rel));
    ASSERT_TRUE(got.ok()) << rel;
    EXPECT_EQ(*got, want) << rel;
  }
  // A failure other than absence is an error, and the creators pass it on.
  const std::string tooLong = P(std::string(300, 'n'));
  EXPECT_FALSE(CheckIfExists(tooLong).ok());
  EXPECT_TRUE(CreateIfNotExists(tooLong, false));
  // Root ignores permission bits, so the closed-folder case runs only for other users.
  if (::geteuid() != 0) {
    fs::create_directory(P("closed"));
    fs::permissions(P("closed"), fs::perms::none);
    EXPECT_FALSE(CheckIfExists(P("closed/x")).ok());
    EXPECT_TRUE(CreateIfNotExists(P("closed/x"), false));
    // Owner access is restored so TearDown's remove_all can enter the folder.
    fs::permissions(P("closed"), fs::perms::owner_all);
  }
}

TEST_F(FileutilsTest, CreateIfNotExists) {
  ASSERT_FALSE(CreateIfNotExists(P("a/b/c"), true));
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));
  EXPECT_EQ(Mode(P("a/b")) & 0700, 0700u);

  ASSERT_FALSE(CreateIfNotExists(P("x/y/file.txt"), false));
  EXPECT_TRUE(fs::is_regular_file(P("x/y/file.txt")));
  EXPECT_EQ(fs::file_size(P("x/y/file.txt")), 0u);
  EXPECT_EQ(Mode(P("x/y/file.txt")), 0644u);

  // New folders are never writable by group or others, even under umask 0;
  // folders that were there keep their mode.
  fs::create_directories(P("open"));
  fs::permissions(P("open"), fs::perms(0777), fs::perm_options::replace);
  // With umask 0 the modes come from CreateIfNotExists alone. The old mask is restored before any
  // ASSERT, since an early return would leave umask 0 for later tests.
  const mode_t saved = ::umask(0);
  const support::error folderErr = CreateIfNotExists(P("open/m/n"), true);
  const support::error fileErr = CreateIfNotExists(P("open/p/q/file"), false);
  ::umask(saved);
  ASSERT_FALSE(folderErr);
  ASSERT_FALSE(fileErr);
  for (const char* rel : {"open/m", "open/m/n", "open/p", "open/p/q"}) EXPECT_EQ(Mode(P(rel)), 0755u) << rel;
  EXPECT_EQ(Mode(P("open")), 0777u);

  Write("keep.txt", "content");
  ASSERT_FALSE(CreateIfNotExists(P("keep.txt"), false));
  ASSERT_FALSE(CreateIfNotExists(P("keep.txt"), true));  // an existing path is left alone, whatever it is
  EXPECT_EQ(Slurp(P("keep.txt")), "content");
}

TEST_F(FileutilsTest, JoinInside) {
  struct Case {
    std::string relative;
    std::string want;  // empty: refused
  };
  // Any ".." element, a backslash, a NUL (the length of 3 keeps it), or an absolute path is
  // refused, even "a/../b.txt", which would stay under /base. "..." and "a..b" are plain names,
  // and ".", doubled and trailing slashes are dropped.
  const std::vector<Case> cases = {
      {"a/b.txt", "/base/a/b.txt"}, {"a/../b.txt", ""},   {"a/..", ""},
      {"a//b", "/base/a/b"},        {"a\\b", ""},         {"..\\x", ""},
      {std::string("a\0b", 3), ""}, {"...", "/base/..."}, {"a..b/c", "/base/a..b/c"},
      {"./x", "/base/x"},           {"a/", "/base/a"},    {"..", ""},
      {"../base2/x", ""},           {"a/../../x", ""},    {"/etc/passwd", ""},
  };
  for (const auto& c : cases) {
    auto got = JoinInside("/base", c.relative);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.relative << " -> " << *got;
      // %q escapes a backslash or a NUL, so only plain names are sought as they are.
      if (c.relative.find_first_of(std::string("\\\0", 2)) == std::string::npos) {
        EXPECT_NE(got.err().Error().find(c.relative), std::string::npos) << got.err().Error();
      }
    } else {
      ASSERT_TRUE(got.ok()) << c.relative << ": " << got.err().Error();
      EXPECT_EQ(*got, c.want) << c.relative;
    }
  }
  // A slash at the end of the base does not give a doubled slash in the result.
  auto trailing = JoinInside("/base/", "a/b");
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(*trailing, "/base/a/b");
}

TEST_F(FileutilsTest, CheckRemovable) {
  const std::string root = P("project");
  const std::string target = P("project/target");
  fs::create_directories(P("project/target/artifacts/job1"));
  fs::create_directories(P("outside"));
  // The link inside target points outside, so the link must be resolved for "escape" to be
  // refused.
  fs::create_symlink(P("outside"), P("project/target/escape"));
  struct Case {
    std::string path;
    bool allowed;
  };
  // Only paths strictly inside target are allowed, even ones that don't exist yet. The root,
  // target itself, ".." leading back up or out, outside folders, the escaping link and "/" are
  // refused.
  const std::vector<Case> cases = {
      {P("project/target/artifacts"), true},
      {P("project/target/artifacts/job1/"), true},
      {P("project/target/not-yet-there"), true},
      {root, false},
      {root + "/", false},
      {target, false},
      {P("project/target/artifacts/.."), false},
      {P("project/target/../other"), false},
      {P("outside"), false},
      {P("project/target/escape"), false},
      {"/", false},
  };
  for (const auto& c : cases) {
    const support::error err = CheckRemovable(root, target, c.path);
    EXPECT_EQ(!err, c.allowed) << c.path << ": " << err.Error();
  }
  // A target directory that is the project root leaves nothing removable at the top.
  EXPECT_TRUE(CheckRemovable(root, root, root));
  // When the target is the root, a folder directly under the root is inside it and so may be
  // removed.
  EXPECT_FALSE(CheckRemovable(root, root, P("project/target")));
}

}  // namespace
}  // namespace quorvex::fileutils

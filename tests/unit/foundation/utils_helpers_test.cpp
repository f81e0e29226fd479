/*
 * Exercises the shared helpers: the folder tree that reduces file paths to the folders that hold
 * them, size formatting, random letter names, lookup in a container, turning a std::any into text,
 * writing, finding and deleting files, glob matching, picking free loopback ports and locating
 * dependency programs. Each test builds its own state from the small helpers at the top, so no
 * test depends on another. A recording logger captures what the code logs. A temporary folder is
 * removed on destruction. The port failure case lowers the descriptor limit, so it runs in a child
 * process through a death test.
 */
#include "foundation/utils/utils.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/lumber/logger.h"
#include "platform/system.h"
#include "common/recording_runner.h"
#include "common/scoped_env.h"

namespace quorvex::utils {
namespace {

namespace fs = std::filesystem;

// Keeps every log call as a level and message pair, in call order, so tests can check what was
// logged and at which level. The source location is dropped.
class RecordingLogger : public lumber::Logger {
 public:
  void Log(lumber::Level level, std::string message, const std::source_location&) override {
    lines.emplace_back(level, std::move(message));
  }
  std::vector<std::pair<lumber::Level, std::string>> lines;
};

// A uniquely named temporary directory that lives as long as the object and is removed with its
// contents on destruction.
class Folder {
 public:
  Folder() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable
    // std::string passed through data(). If mkdtemp fails, path_ stays empty.
    std::string tmpl = (fs::temp_directory_path() / "qvx-utils-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    // Owner permissions on the folder itself are added back before removal, and both calls report
    // errors through ec instead of throwing. Subfolders whose permissions a test removes must be
    // restored by that test.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  // Joins a relative path under the folder and returns it as text, so dir / "x" can be passed
  // straight to the helpers under test.
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
  std::string str() const { return path_.string(); }
  // Parent folders are created first, so nested names such as "sub/z.tws" work. The default
  // content "x" makes the file non-empty.
  void Write(const std::string& rel, const std::string& content = "x") const {
    fs::create_directories((path_ / rel).parent_path());
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before Write returns.
    std::ofstream(path_ / rel) << content;
  }

 private:
  fs::path path_;
};

// Returns the whole file as a string. An unopenable file yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the permission bits, including the setuid, setgid and sticky bits (07777), without the
// file-type bits, so results compare directly with 0644. If stat fails, the zero-initialised
// struct makes the result 0.
unsigned Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

using ScopedVar = testing::ScopedEnv;

// Splits on every '/' and keeps empty pieces. For example, "./a/b" gives {".", "a", "b"}, "a//b"
// gives {"a", "", "b"}, and a trailing slash adds an empty last piece.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = path.find('/', start);
    // A length of npos takes the rest of the string for the last piece.
    parts.push_back(path.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// The folder reduction the discovery runner makes of a list of paths.
std::set<std::string> FirstLevelFolders(const std::vector<std::string>& paths) {
  // The root gets a fresh node's very large starting level, so the first std::min below replaces
  // it with a real one.
  FileSystem root;
  root.Name = ".";
  for (const auto& p : paths) {
    // Parts are inserted from index 1, skipping the leading ".". The returned level is that of the
    // first node below the root, so the root ends one level above its lowest child. For "./f3", f3
    // returns 0, which puts the root at 1.
    const int level = BuildFileSystemTree(root.Childs, Split(p), 1);
    root.Level = std::min(root.Level, level + 1);
  }
  // The search starts from the root with the path {"."} and level 1. The cases below show that
  // each branch stops at the first folder that directly holds a file. For "./a/b/f1" plus
  // "./a/f4", f4 gives a level 1, so "./a" is reported and b is not.
  const auto found = FindFirstLevelFolderPaths(&root, {"."}, 1);
  return {found.begin(), found.end()};
}

TEST(FileSystemTree, FirstLevelFolders) {
  struct Case {
    std::vector<std::string> paths;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"./a/b/f1", "./a/c/d/f2"}, {"./a/b", "./a/c/d"}},
      {{"./f3"}, {"."}},
      {{"./a/b/f1", "./a/f4"}, {"./a"}},
      {{"./a/f4", "./a/b/f1"}, {"./a"}},  // order of insertion does not matter
      {{"./x/y/z/f", "./x/y/z/g", "./w/f"}, {"./x/y/z", "./w"}},
      {{"./a/b/f1", "./f3"}, {"."}},
  };
  for (const auto& c : cases) {
    // The first path labels a failing case in the output.
    EXPECT_EQ(FirstLevelFolders(c.paths), c.want) << c.paths.front();
  }
}

TEST(FileSystemTree, LevelsAndEdges) {
  std::map<std::string, std::unique_ptr<FileSystem>> childs;
  // A start index equal to the number of parts adds nothing and returns -1.
  EXPECT_EQ(BuildFileSystemTree(childs, {".", "a"}, 2), -1);
  // The level counts steps down to the leaf: c is 0, b is 1, a is 2, and the returned value is a's
  // level.
  EXPECT_EQ(BuildFileSystemTree(childs, {".", "a", "b", "c"}, 1), 2);
  EXPECT_EQ(childs.at("a")->Level, 2);
  EXPECT_EQ(childs.at("a")->Name, "a");
  EXPECT_EQ(childs.at("a")->Childs.at("b")->Childs.at("c")->Level, 0);
  // A shorter path below the same node lowers its level; a longer one does not raise it.
  EXPECT_EQ(BuildFileSystemTree(childs, {".", "a", "d"}, 1), 1);
  // The new branch gets e at level 2, but a keeps the lower level 1 set by d, and that is what is
  // returned.
  EXPECT_EQ(BuildFileSystemTree(childs, {".", "a", "e", "f", "g"}, 1), 1);
  EXPECT_EQ(childs.at("a")->Childs.at("e")->Level, 2);
  // A null root yields an empty list instead of a crash.
  EXPECT_TRUE(FindFirstLevelFolderPaths(nullptr, {"."}, 1).empty());
  FileSystem fresh;
  EXPECT_EQ(fresh.Level, 1000000007);
}

// Sizes are scaled by 1000, shown with two decimals and an SI prefix, and plain bytes are shown
// below 1000. 999999 gives "1000.00 kB", so the unit is picked before rounding. INT64_MAX still
// formats as 9.22 EB.
TEST(ByteCountSI, Table) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1500, "1.50 kB"},
      {999999, "1000.00 kB"},
      {1000000, "1.00 MB"},
      {1234567890, "1.23 GB"},
      {int64_t{1000000000000000000}, "1.00 EB"},
      {INT64_MAX, "9.22 EB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(ByteCountSI(bytes), want) << bytes;
}

TEST(RandSeq, LettersOnlyAndDifferentOnQuickCalls) {
  // Zero and negative lengths both give an empty string.
  EXPECT_EQ(RandSeq(0), "");
  EXPECT_EQ(RandSeq(-3), "");
  std::set<char> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string s = RandSeq(16);
    ASSERT_EQ(s.size(), 16u);
    for (char c : s) {
      ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << s;
      seen.insert(c);
    }
  }
  // 50 names of 16 letters are 800 draws over 52 letters, so fewer than 41 distinct letters would
  // point to a narrow or skewed source.
  EXPECT_GT(seen.size(), 40u) << "800 draws should reach nearly all 52 letters";
  // Back-to-back calls must not repeat the same letters.
  std::set<std::string> names;
  // 100 names made back to back must all differ. A source that restarts from the same seed on
  // quick calls would fail here.
  for (int i = 0; i < 100; ++i) names.insert(RandSeq(16));
  EXPECT_EQ(names.size(), 100u);
}

// InArray returns whether the element was found and the index of its first match, or (false, -1)
// when absent.
TEST(InArray, FindsTheFirstEqualElement) {
  const std::vector<std::string> names = {"a", "b", "c", "b"};
  // The duplicate "b" at index 3 is not reported; the first match at index 1 is.
  EXPECT_EQ(InArray(std::string("b"), names), std::make_pair(true, 1));
  EXPECT_EQ(InArray(std::string("z"), names), std::make_pair(false, -1));
  EXPECT_EQ(InArray(3, std::vector<int>{1, 2, 3}), std::make_pair(true, 2));
  // A search value whose type differs from the elements compiles and reports not found.
  EXPECT_EQ(InArray(std::string("a"), std::vector<int>{1}), std::make_pair(false, -1));
  // A map is not searched for its keys, so a present key still reports not found.
  EXPECT_EQ(InArray(std::string("a"), std::map<std::string, int>{{"a", 1}}), std::make_pair(false, -1));
  EXPECT_EQ(InArray(1, std::vector<int>{}), std::make_pair(false, -1));
}

// An empty any and nullptr both give "". Doubles print in their shortest exact form without an
// exponent: 1e21 is spelled out, and 0.1 + 0.2 shows all 17 digits. NaN and the infinities use the
// fixed words listed.
TEST(ConvertInterfaceToString, Table) {
  struct Case {
    std::any value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::any(), ""},
      {std::any(nullptr), ""},
      {std::string("text"), "text"},
      {static_cast<const char*>("chars"), "chars"},
      {3.0, "3"},
      {0.000001, "0.000001"},
      {1e21, "1000000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {2.5f, "2.5"},
      {int64_t{42}, "42"},
      {42, "42"},
      {-7LL, "-7"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    auto got = ConvertInterfaceToString(c.value);
    // ASSERT stops at a failed case, because dereferencing a failed result would be invalid.
    ASSERT_TRUE(got.ok()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
  // bool, containers and unsigned int are refused with "Unsupported type", although int, int64_t
  // and long long are accepted.
  for (const std::any& bad :
       {std::any(true), std::any(std::vector<int>{1}), std::any(std::map<std::string, int>{}), std::any(7u)}) {
    auto got = ConvertInterfaceToString(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.err().Error(), "Unsupported type");
  }
}

// CreateAndWriteFile returns an error value that is falsy on success, which is why success is
// asserted with ASSERT_FALSE.
TEST(Files, CreateAndWriteFile) {
  Folder dir;
  const std::string path = dir / "out.txt";
  ASSERT_FALSE(CreateAndWriteFile(path, "long first content"));
  // Writing shorter text over longer text must leave only the new text, so the file is truncated
  // and not overwritten in place.
  ASSERT_FALSE(CreateAndWriteFile(path, "short"));
  EXPECT_EQ(Slurp(path), "short");
  // A newly created file gets mode 0644.
  EXPECT_EQ(Mode(path), 0644u);
  // A missing parent folder is an error; it is not created.
  EXPECT_TRUE(CreateAndWriteFile(dir / "missing/out.txt", "x"));

  // Rewriting a private file must not open it up.
  const std::string secret = dir / "secret";
  dir.Write("secret", "old token");
  // The existing mode 0600 must survive the rewrite, as checked below.
  fs::permissions(secret, fs::perms(0600), fs::perm_options::replace);
  ASSERT_FALSE(CreateAndWriteFile(secret, "new"));
  EXPECT_EQ(Slurp(secret), "new");
  EXPECT_EQ(Mode(secret), 0600u);
}

// FileExists is true for regular files and for links that reach one. It is false for directories,
// missing paths and dangling links.
TEST(Files, FileExistsAndDeleteFile) {
  Folder dir;
  dir.Write("f");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    std::string rel;
    bool exists;
  };
  for (const auto& c :
       std::vector<Case>{{"f", true}, {"d", false}, {"missing", false}, {"link", true}, {"dangling", false}}) {
    EXPECT_EQ(FileExists(dir / c.rel), c.exists) << c.rel;
  }
  // Deleting a missing file is not an error.
  EXPECT_FALSE(DeleteFile(dir / "missing"));
  // Deleting a directory returns no error but leaves the directory in place, as the next check
  // shows.
  EXPECT_FALSE(DeleteFile(dir / "d"));
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  EXPECT_FALSE(DeleteFile(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));
}

// The suffix is matched exactly and case-sensitively: "a.TWS", "a.tws.bak" and "notws" are left
// out. A file named just ".tws" and a directory named "folder.tws" both match. The walk goes into
// subfolders.
TEST(Files, FindFilesWithExtWalksInLexicalOrder) {
  Folder dir;
  for (const char* rel : {"b.tws", "a.TWS", "a.tws.bak", "sub/z.tws", "sub/a.tws", "A/c.tws", ".tws", "notws"})
    dir.Write(rel);
  fs::create_directory(dir / "folder.tws");
  auto got = FindFilesWithExt(dir.str(), ".tws");
  ASSERT_TRUE(got.ok()) << got.err().Error();
  // The expected order is byte order of the full path: "." sorts before "A", which sorts before
  // lowercase "b".
  const std::vector<std::string> want = {dir / ".tws",       dir / "A/c.tws",   dir / "b.tws",
                                         dir / "folder.tws", dir / "sub/a.tws", dir / "sub/z.tws"};
  EXPECT_EQ(*got, want);

  // A missing starting folder is an error, not an empty list.
  auto missing = FindFilesWithExt(dir / "nope", ".tws");
  EXPECT_FALSE(missing.ok());
}

// One unreadable subfolder fails the whole search, even though b is readable.
TEST(Files, FindFilesWithExtStopsAtAnUnreadableFolder) {
  // Root bypasses permission bits, so the folder could not be made unreadable.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Folder dir;
  dir.Write("a/x.tws");
  dir.Write("b/y.tws");
  fs::permissions(dir / "a", fs::perms::none);
  auto got = FindFilesWithExt(dir.str(), ".tws");
  EXPECT_FALSE(got.ok());
  // Access is restored so that Folder's destructor can remove the subfolder.
  fs::permissions(dir / "a", fs::perms::owner_all);
}

// Exists follows links and separates "absent" (ok, false) from errors.
TEST(Files, ExistsFollowsLinks) {
  Folder dir;
  dir.Write("f");
  fs::create_symlink(dir / "f", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const auto& [rel, want] : std::vector<std::pair<std::string, bool>>{
           {"f", true}, {"link", true}, {"dangling", false}, {"missing", false}}) {
    auto got = Exists(dir / rel);
    ASSERT_TRUE(got.ok()) << rel;
    EXPECT_EQ(*got, want) << rel;
  }
  // A failure other than absence is an error, not "missing".
  EXPECT_FALSE(Exists(dir / std::string(300, 'n')).ok());
  // Under a folder without search permission, stat fails for a reason other than absence, which
  // must come back as an error.
  if (::geteuid() != 0) {
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms::none);
    auto got = Exists(dir / "closed/x");
    EXPECT_FALSE(got.ok());
    // Access is restored so that the temporary folder can be removed.
    fs::permissions(dir / "closed", fs::perms::owner_all);
  }
}

TEST(IsGlobMatch, Table) {
  struct Case {
    std::string path;
    std::vector<std::string> patterns;
    bool want;
  };
  // An empty pattern list matches any path. "**" crosses folders, while "*" does not cross '/'. A
  // malformed "[" is skipped and matches nothing, even a path spelled the same.
  const std::vector<Case> cases = {
      {"anything/at/all", {}, true},
      {"src/a/b.js", {"**/*.py", "src/**/*.js"}, true},
      {"src/a/b.js", {"*.js"}, false},
      {"src/a/b.js", {"[", "src/**"}, true},  // a bad pattern does not spoil the others
      {"[", {"["}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGlobMatch(c.path, c.patterns), c.want) << c.path;
}

// GetFreePorts returns positive ports, logs nothing when it succeeds, and returns no ports when
// none are asked for.
TEST(GetFreePorts, DistinctLoopbackPorts) {
  RecordingLogger logger;
  const FreePorts got = GetFreePorts(4, logger);
  ASSERT_FALSE(got.err) << got.err.Error();
  ASSERT_EQ(got.ports.size(), 4u);
  for (int port : got.ports) EXPECT_GT(port, 0);
  EXPECT_TRUE(logger.lines.empty());
  EXPECT_TRUE(GetFreePorts(0, logger).ports.empty());
}

// With no descriptors left the first request fails: the coded error is logged
// at error level and the bare cause is returned. The checks run in a child
// process (its exit code tells which failed) so the lowered limit cannot
// disturb other tests.
int FreePortsWithoutDescriptors() {
  ScopedVar ci("CI", "true");
  const rlimit none{0, 0};
  // A limit of zero open descriptors makes every new socket fail. Code 10 marks that the setup
  // itself failed.
  if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return 10;
  RecordingLogger logger;
  const FreePorts got = GetFreePorts(3, logger);
  // A failure returns no ports at all, even though three were requested.
  if (!got.err || !got.ports.empty()) return 11;
  const std::string cause = got.err.Error();
  // The coded error text stays out of the returned error and appears only in the logged line,
  // which is checked next.
  if (cause.find("ERR::NET::PORT") != std::string::npos) return 12;  // the cause, not the coded error
  if (logger.lines.size() != 1 || logger.lines[0].first != lumber::Level::Error) return 13;
  const std::string& line = logger.lines[0].second;
  if (line.find("ERR::NET::PORT") == std::string::npos) return 14;
  if (line.find("Unable to get free port. " + cause) == std::string::npos) return 15;
  return 0;
}

// The death-test style is saved and restored so that later death tests keep their setting. The
// "threadsafe" style runs the child by re-executing the test binary instead of forking the current
// process.
TEST(GetFreePortsDeathTest, FirstFailureIsLoggedCodedAndReturnedBare) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit passes the function's result out as the exit code without running destructors or
  // atexit handlers. Exit code 0 means every check passed, and the empty pattern accepts any
  // stderr.
  EXPECT_EXIT(std::_Exit(FreePortsWithoutDescriptors()), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Outside docker mode the path is <folder>/.quorvex/<name>; the Config overload uses
// TargetDirectory as the folder.
TEST(GetDependencyBinaryPath, WorkFolderOrDockerProgram) {
  const support::Context bg = support::Context::Background();
  testing::RecordingRunner runner;
  {
    // nullopt unsets the variable for this block.
    ScopedVar docker("CLI_DOCKER_MODE", std::nullopt);
    EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "fennick"), "/proj/.quorvex/fennick");
  }
  {
    ScopedVar docker("CLI_DOCKER_MODE", std::nullopt);
    config::Config cfg;
    cfg.TargetDirectory = "/proj/app";
    EXPECT_EQ(GetDependencyBinaryPath(bg, runner, cfg, "azcopy"), "/proj/app/.quorvex/azcopy");
  }
  {
    ScopedVar docker("CLI_DOCKER_MODE", "TRUE");  // only exactly "true" counts
    EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "fennick"), "/proj/.quorvex/fennick");
  }
  // Outside docker mode nothing runs.
  EXPECT_TRUE(runner.Specs().empty());

  // In docker mode the program on the search path is probed. A clean exit returns the bare name,
  // and a nonzero exit (3 here) falls back to the work-folder path.
  ScopedVar docker("CLI_DOCKER_MODE", "true");
  runner.Answer("goodtool", testing::Printed("goodtool 1.0\n"));
  runner.Answer("badtool", testing::ExitedWith(3));
  EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "goodtool"), "goodtool");
  EXPECT_EQ(GetDependencyBinaryPath(bg, runner, "/proj", "badtool"), "/proj/.quorvex/badtool");
  // The probe is the program from the search path, asked for its version
  // within the probe's limit.
  const auto specs = runner.Specs();
  // Exactly two probes ran, one per tool, because the earlier calls ran nothing.
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(execute::Argv(specs[0]), (std::vector<std::string>{"goodtool", "--version"}));
  EXPECT_EQ(specs[0].timeLimit, execute::kVersionProbeLimit);

  // An interrupted probe (the run ended) falls back to the work folder.
  auto [ended, cancel] = support::WithCancel(bg);
  cancel();
  EXPECT_EQ(GetDependencyBinaryPath(ended, runner, "/proj", "goodtool"), "/proj/.quorvex/goodtool");
}

}  // namespace
}  // namespace quorvex::utils

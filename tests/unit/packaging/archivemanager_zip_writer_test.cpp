/*
 * Each test packs files from a fresh temporary folder through ZipWriter, then reads the archive
 * back with libzip, `unzip -t` and Python's zipfile. Build gives every file the same entry fields
 * and compression level, and closes the writer before the output file, so the archive is complete
 * before it is read. The tests check that content survives small chunks and tight in-flight
 * limits, that one or six threads give the same bytes, how a failing input ends the archive, and
 * how IsCompressedFormat judges by extension.
 */
#include "common/written_text.h"
#include "packaging/archivemanager/zip_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "packaging/archivemanager_test_support.h"
#include "platform/temp_folder.h"

namespace quorvex::archivemanager {
namespace {

namespace fs = std::filesystem;
using testing::Names;
using testing::ReadAll;
using testing::ReadZip;

// Text that compresses (repeated lines) mixed with runs of noise that do not,
// so chunk boundaries fall inside both.
std::string MixedData(size_t size, unsigned seed) {
  // Seeded, so the same size and seed always give the same bytes, which the thread comparison
  // relies on.
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    // About one piece in three is 4096 random bytes; the rest are short lines drawn from 50
    // variants, which compress well.
    if (rng() % 3 == 0) {
      for (int i = 0; i < 4096; ++i) out.push_back(static_cast<char>(rng()));
    } else {
      out += "line " + std::to_string(rng() % 50) + " of a file that repeats itself\n";
    }
  }
  // The last piece overshoots, so the string is cut to exactly `size`; a size of 0 never enters
  // the loop and gives an empty string.
  out.resize(size);
  return out;
}

class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("qvx-zipw-");
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    root_ = tmp_->path();
  }

  fs::path Write(const std::string& name, const std::string& data) {
    std::ofstream(root_ / name, std::ios::binary) << data;
    return root_ / name;
  }

  // Writes the given files (name, path) into a new archive and closes it.
  std::string Build(const std::string& archive, const std::vector<std::pair<std::string, fs::path>>& files,
                    ZipWriterOptions options) {
    const std::string path = (root_ / archive).string();
    auto out = platform::OutputFile::Create(path, 0644);
    EXPECT_TRUE(out.ok());
    ZipWriter zip(*out, options);
    for (const auto& [name, file] : files) {
      // AddFile returns an error that is empty on success; the size is taken from the file now,
      // and a file that changes before it is read fails in the writer.
      EXPECT_FALSE(zip.AddFile({name, true, 0644, 1700000000}, file.string(), fs::file_size(file), 6));
    }
    // Close writes the end of the archive; only then is the output file closed, and both must
    // succeed.
    support::error closed = zip.Close();
    EXPECT_FALSE(closed) << closed.Error();
    EXPECT_FALSE(out->Close());
    return path;
  }

  std::unique_ptr<platform::TempFolder> tmp_;
  fs::path root_;
};

TEST_F(ZipWriterTest, ChunkedFilesKeepTheirContentAcrossChunkAndMemoryLimits) {
  // 3 MiB plus 17 bytes makes 48 full 64 KiB chunks and a 17-byte last one, and exceeds the 1 MiB
  // zip64 threshold, while 200 KiB stays below it.
  const std::string big = MixedData(3 * 1024 * 1024 + 17, 1);
  const std::string medium = MixedData(200 * 1024, 2);
  std::vector<std::pair<std::string, fs::path>> files = {
      {"big.bin", Write("big", big)}, {"empty", Write("empty", "")}, {"medium.txt", Write("medium", medium)}};
  for (int i = 0; i < 40; ++i)
    files.emplace_back("small/" + std::to_string(i), Write("s" + std::to_string(i), MixedData(i * 999, i)));

  // Small chunks, 64-bit sizes announced for the large file, and room for
  // only one chunk and two entries in flight.
  ZipWriterOptions options{.threads = 4,
                           .chunkSize = 64 * 1024,
                           .maxInFlight = 64 * 1024,
                           .maxPendingEntries = 2,
                           .zip64Threshold = 1024 * 1024};
  // The 40 small files run from 0 to 38961 bytes, so "small/0" is empty too: 3 + 40 = 43 entries,
  // the count Python must print.
  const std::string path = Build("a.zip", files, options);

  testing::ExpectUnzipAccepts(path);
  EXPECT_EQ(testing::PythonZipCheck(path), "43 ok");
  auto entries = ReadZip(path);
  ASSERT_EQ(entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(entries[i].name, files[i].first);
    EXPECT_EQ(entries[i].data, ReadAll(files[i].second)) << files[i].first;
  }
}

TEST_F(ZipWriterTest, SameBytesWhateverTheNumberOfThreads) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (int i = 0; i < 30; ++i) {
    // Sizes run from 20000 to 249651 bytes, that is 2 to 16 chunks of 16 KiB.
    files.emplace_back("f" + std::to_string(i), Write("f" + std::to_string(i), MixedData(20000 + i * 7919, i)));
  }
  const std::string one = Build("one.zip", files, {.threads = 1, .chunkSize = 16 * 1024});
  const std::string many = Build("many.zip", files, {.threads = 6, .chunkSize = 16 * 1024});
  // Compared byte for byte: the thread count may change the speed but not the layout.
  EXPECT_EQ(ReadAll(one), ReadAll(many));
}

TEST_F(ZipWriterTest, FailingFileEndsTheArchiveWithTheEntriesBeforeIt) {
  const fs::path a = Write("a", "first");
  const fs::path b = Write("b", "second");
  const std::string path = (root_ / "x.zip").string();
  auto out = platform::OutputFile::Create(path, 0644);
  ASSERT_TRUE(out.ok());
  {
    ZipWriter zip(*out, {.threads = 2});
    ASSERT_FALSE(zip.AddFile({"a"}, a.string(), 5, 6));
    (void)zip.AddFile({"missing"}, (root_ / "missing").string(), 3, 6);
    (void)zip.AddFile({"b"}, b.string(), 6, 6);
    // The missing file's failure appears at Flush, not from its AddFile, and the later "b" never
    // reaches the archive.
    support::error err = zip.Flush();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Error(), "open " + (root_ / "missing").string() + ": No such file or directory");
    EXPECT_TRUE(zip.AddData({"late"}, "x"));  // nothing is added after a failure
    EXPECT_TRUE(zip.Close());
  }
  // Though the writer failed, the output file closes and holds a readable archive with "a" only.
  ASSERT_FALSE(out->Close());
  EXPECT_EQ(Names(ReadZip(path)), std::vector<std::string>{"a"});
}

TEST_F(ZipWriterTest, FileShorterThanItsSizeIsAnError) {
  // The file shrank after it was examined.
  const fs::path a = Write("a", "abc");
  auto out = platform::OutputFile::Create((root_ / "short.zip").string(), 0644);
  ASSERT_TRUE(out.ok());
  ZipWriter zip(*out, {});
  (void)zip.AddFile({"a"}, a.string(), 10, 6);
  support::error err = zip.Flush();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "read " + a.string() + ": unexpected EOF");
}

TEST(IsCompressedFormat, KnowsArchivesMediaAndFontsByExtension) {
  // Judged by the last extension regardless of letter case, as "lib.JAR" and "z.tar.gz" show.
  for (const char* name : {"a.zip", "lib.JAR", "x.png", "y.jpeg", "z.tar.gz", "v.mp4", "f.woff2", "p.nupkg"}) {
    EXPECT_TRUE(IsCompressedFormat(name)) << name;
  }
  // A bare "zip" has no extension, ".zip.txt" ends in another, a folder's extension does not
  // count, and "x." has an empty one.
  for (const char* name : {"a.txt", "zip", "archive.zip.txt", ".gz.d/readme", "noext", "x."}) {
    EXPECT_FALSE(IsCompressedFormat(name)) << name;
  }
}

}  // namespace
}  // namespace quorvex::archivemanager

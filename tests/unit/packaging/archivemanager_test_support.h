// Archives in tests: the trees to pack, and the archives read back, the
// entries through libzip and the two outside readers (unzip and Python's
// zipfile) that must accept them.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quorvex::testing {

// Builds a tree from specs: "dir/" is a folder, "name=content" a file with
// that content, "name->target" a symbolic link, anything else a file holding
// its own path.
inline void BuildTree(const std::filesystem::path& root, const std::vector<std::string>& specs) {
  namespace fs = std::filesystem;
  for (const auto& spec : specs) {
    if (auto arrow = spec.find("->"); arrow != std::string::npos) {
      fs::create_directories((root / spec.substr(0, arrow)).parent_path());
      fs::create_symlink(spec.substr(arrow + 2), root / spec.substr(0, arrow));
    } else if (spec.ends_with("/")) {
      fs::create_directories(root / spec);
    } else {
      auto eq = spec.find('=');
      std::string name = spec.substr(0, eq);
      fs::create_directories((root / name).parent_path());
      std::ofstream(root / name, std::ios::binary) << (eq == std::string::npos ? name : spec.substr(eq + 1));
    }
  }
}

struct ZipEntry {
  std::string name;
  std::string data;
  uint16_t method = 0;
  uint32_t mode = 0;  // permission bits from the external attributes
  bool hasUnixMode = false;
};

// Every entry of the archive in central-directory order, data included.
// (Not opened with ZIP_CHECKCONS: it refuses the duplicate names that a
// payload may hold.)
inline std::vector<ZipEntry> ReadZip(const std::string& path) {
  std::vector<ZipEntry> out;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) {
    ADD_FAILURE() << "libzip cannot open " << path << " (error " << error << ")";
    return out;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    ZipEntry entry;
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st);
    entry.name = st.name;
    entry.method = static_cast<uint16_t>(st.comp_method);
    zip_uint8_t os = 0;
    zip_uint32_t attrs = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &os, &attrs);
    entry.hasUnixMode = os == ZIP_OPSYS_UNIX;
    entry.mode = (attrs >> 16) & 07777;
    if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
      entry.data.resize(st.size);
      zip_int64_t got = entry.data.empty() ? 0 : zip_fread(file, entry.data.data(), entry.data.size());
      EXPECT_EQ(got, static_cast<zip_int64_t>(st.size)) << entry.name;
      zip_fclose(file);
    } else {
      ADD_FAILURE() << "cannot open entry " << entry.name;
    }
    out.push_back(std::move(entry));
  }
  zip_discard(archive);
  return out;
}

inline std::vector<std::string> Names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// `unzip -t` checks every entry's data against its CRC.
inline void ExpectUnzipAccepts(const std::string& path) {
  auto run = platform::RunProcess({.argv = {"unzip", "-tqq", path}}, support::Context::Background());
  ASSERT_TRUE(run.ok()) << run.err().Error();
  EXPECT_EQ(run->exitCode, 0) << run->out << run->err;
}

// Python's zipfile lists the entries and prints how many there are, then,
// with `readData`, reads every one: "bad" when a CRC does not match.
inline std::string PythonZipCheck(const std::string& path, bool readData = true) {
  const char* script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    bad = z.testzip() if sys.argv[2] == '1' else None\n"
      "    print(len(z.infolist()), 'bad' if bad else 'ok')\n";
  auto run = platform::RunProcess({.argv = {"/usr/bin/python3", "-c", script, path, readData ? "1" : "0"}},
                                  support::Context::Background());
  if (!run.ok()) return run.err().Error();
  if (run->exitCode != 0) return run->err;
  std::string out = run->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace quorvex::testing

// Digest archives for tests of differential payloads: a zip with one JSON
// entry, built with libzip, the records' hashes with libxxhash, and the
// base64 form in which the fake service takes a binary answer.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvex::testing {

struct DigestRow {
  std::string path;
  bool isDir = false;
  std::string content = {};  // a file's content, hashed for its record
  // Replace the record's hash or size when set (a stale record).
  std::string digestText = {};
  int64_t size = -1;
};

inline uint64_t Xxh64(const std::string& data) {
  return XXH64(data.data(), data.size(), 0);
}

inline std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The digest document; hashes are written as exact JSON integers.
inline std::string DigestDocument(const std::vector<DigestRow>& rows) {
  std::string out = R"({"basePath":"base","data":[)";
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const std::string digest = !r.digestText.empty() ? r.digestText : r.isDir ? "0" : std::to_string(Xxh64(r.content));
    const int64_t size = r.size >= 0 ? r.size : r.isDir ? 0 : static_cast<int64_t>(r.content.size());
    if (i) out += ",";
    out += R"({"Digest":)" + digest + R"(,"Size":)" + std::to_string(size) + R"(,"filePath":)" + Quote(r.path) +
           R"(,"isDir":)" + (r.isDir ? "true" : "false") + "}";
  }
  return out + "]}";
}

// A zip archive holding `entries` (name, content) in order, written with
// libzip into `scratch` and read back.
inline std::string ZipOf(const std::filesystem::path& scratch,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = (scratch / "digest-build.zip").string();
  std::filesystem::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) {
    ADD_FAILURE() << "libzip cannot create " << path;
    return {};
  }
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    if (zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) ADD_FAILURE() << zip_strerror(zip);
  }
  if (zip_close(zip) != 0) {
    ADD_FAILURE() << zip_strerror(zip);
    zip_discard(zip);
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};  // an archive without entries leaves no file
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Base64(const std::string& data) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == data.size()) {
    const uint32_t v = uint8_t(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

}  // namespace quorvex::testing

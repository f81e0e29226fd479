// The byte layout of a zip archive as the writer produces it: local headers,
// data descriptors, central-directory records and the end records, with the
// 64-bit extensions where sizes, offsets or the entry count need them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::archivemanager::zip {

inline constexpr uint16_t kStore = 0;
inline constexpr uint16_t kDeflate = 8;
inline constexpr uint32_t kMax32 = 0xFFFFFFFFu;
inline constexpr uint16_t kMax16 = 0xFFFFu;

// What an entry's headers say about it.
struct EntryRecord {
  std::string name;
  uint16_t method = kDeflate;
  bool isDir = false;
  bool hasMode = false;     // mode and time from the file system
  uint32_t mode = 0;        // permission bits
  int64_t mtime = 0;        // seconds since 1970 UTC (when hasMode)
  bool descriptor = false;  // sizes follow the data (flag bit 3)
  bool zip64Local = false;  // the local header announces 64-bit sizes
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // of the local header
};

// The local header. Without `descriptor` it carries the CRC and sizes;
// with it they are zero and follow the data.
std::string LocalHeader(const EntryRecord& e);
// The data descriptor after an entry written with `descriptor`.
std::string DataDescriptor(const EntryRecord& e);
// The entry's record in the central directory.
std::string CentralHeader(const EntryRecord& e);
// The end of the archive: the 64-bit end record and its locator when the
// count, the directory's size or its offset need them, then the end record.
std::string EndRecords(uint64_t entries, uint64_t directoryOffset, uint64_t directorySize);

}  // namespace quorvex::archivemanager::zip

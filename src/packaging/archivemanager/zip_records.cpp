/*
 * Turns an EntryRecord, or the archive's totals, into the exact bytes of a zip record, with every
 * field little-endian through Put16/Put32/Put64. The writer emits LocalHeader before an entry's
 * data, DataDescriptor after it when the sizes were not known in advance, and CentralHeader once
 * the entry is complete, after its offset has been set. EndRecords is called last, with the
 * directory's offset and size. A size, offset or count too large for its classic field is written
 * as kMax32 or kMax16, and the real value goes into a 64-bit extra field or end record. When the
 * file system supplied a time, it is written twice: as a local MS-DOS time and as a UTC extended
 * timestamp.
 */
#include "packaging/archivemanager/zip_records.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <ctime>

#include "support/strings.h"

namespace quorvex::archivemanager::zip {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr uint32_t kEndSig = 0x06054b50;

constexpr uint16_t kVersion20 = 20;  // deflate and folders
constexpr uint16_t kVersion45 = 45;  // 64-bit extensions
constexpr uint16_t kCreatorUnix = 3;

constexpr uint16_t kFlagDescriptor = 1u << 3;
constexpr uint16_t kFlagUTF8 = 1u << 11;

constexpr uint16_t kZip64Tag = 0x0001;
constexpr uint16_t kExtTimeTag = 0x5455;

constexpr uint32_t kUnixFile = 0100000;
constexpr uint32_t kUnixDir = 0040000;
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDir = 0x10;

// Low byte first, so Put16(0x1234) appends 0x34 and then 0x12.
void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// CentralHeader writes a 64-bit field for exactly the values this turns into kMax32, so readers
// who see the marker always find the real value there.
uint32_t Clamp32(uint64_t v) {
  return v >= kMax32 ? kMax32 : static_cast<uint32_t>(v);
}

// Only a name that really is UTF-8 may claim to be: readers that trust the
// flag refuse the whole archive over one name that is not. Other names keep
// their bytes as they are, which every reader lists in its legacy code page.
bool NeedsUTF8Flag(std::string_view name) {
  // "a/b.txt" is ASCII and needs no flag, because it reads the same in any code page; a name
  // containing a valid two-byte UTF-8 letter gets the flag.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && support::IsValidUTF8(name);
}

// LocalHeader and CentralHeader both call this, so the two copies of the flags always agree.
uint16_t Flags(const EntryRecord& e) {
  uint16_t flags = 0;
  if (e.descriptor) flags |= kFlagDescriptor;
  if (NeedsUTF8Flag(e.name)) flags |= kFlagUTF8;
  return flags;
}

// MS-DOS date and time in the local time zone, as other archivers write
// them; an entry without a time of its own gets the format's first day.
struct DosTime {
  uint16_t time = 0;
  // The date packs (year − 1980) << 9 | month << 5 | day, so this is year offset 0, month 1, day
  // 1; time 0 is midnight.
  uint16_t date = (1 << 5) | 1;  // 1980-01-01
};

DosTime ToDos(const EntryRecord& e) {
  DosTime dos;
  // An entry without a file-system time keeps the fixed default rather than the time the archive
  // was made.
  if (!e.hasMode) return dos;
  const std::tm tm = fmt::localtime(static_cast<std::time_t>(e.mtime));
  const int year = tm.tm_year + 1900;
  if (year < 1980) return dos;
  // The 7-bit year field ends at 1980 + 127 = 2107, so later times are pinned to the last second
  // it can hold; 29 two-second units give 58 seconds.
  if (year > 2107) {
    dos.date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    dos.time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return dos;
  }
  dos.date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Seconds are stored halved and rounded down: 14:30:45 packs as (14 << 11) | (30 << 5) | 22.
  dos.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return dos;
}

// The extended-timestamp field: the modification time in UTC to the second.
void PutExtTime(std::string& extra, const EntryRecord& e) {
  if (!e.hasMode) return;
  // The field is a signed 32-bit count, so times outside its range are pinned to its ends instead
  // of wrapping.
  const int64_t t = std::clamp<int64_t>(e.mtime, INT32_MIN, INT32_MAX);
  Put16(extra, kExtTimeTag);
  // The field's data is 5 bytes: one flags byte and the four-byte time.
  Put16(extra, 5);
  extra.push_back(1);  // modification time present
  Put32(extra, static_cast<uint32_t>(static_cast<int32_t>(t)));
}

uint32_t ExternalAttributes(const EntryRecord& e) {
  // Without a mode, the high 16 bits stay zero and no Unix type or permissions are recorded.
  if (!e.hasMode) return e.isDir ? kDosDir : 0;
  const uint32_t type = e.isDir ? kUnixDir : kUnixFile;
  // The Unix type and mode fill the high 16 bits, which CentralHeader marks as Unix when hasMode
  // is set. For example, a file with mode 0644 gives (0100000 | 0644) << 16. The 07777 mask also
  // keeps the setuid, setgid and sticky bits.
  uint32_t attrs = (type | (e.mode & 07777)) << 16;
  if (e.isDir) attrs |= kDosDir;
  // The DOS read-only bit is set only when no one can write, for example mode 0444.
  if ((e.mode & 0222) == 0) attrs |= kDosReadOnly;
  return attrs;
}

}  // namespace

std::string LocalHeader(const EntryRecord& e) {
  std::string extra;
  // With zip64Local, both 64-bit sizes go here (uncompressed first), and the 32-bit fields below
  // are set to kMax32. Under a descriptor these values are zero, because the real ones follow the
  // data.
  if (e.zip64Local) {
    Put16(extra, kZip64Tag);
    Put16(extra, 16);
    Put64(extra, e.descriptor ? 0 : e.size);
    Put64(extra, e.descriptor ? 0 : e.compressedSize);
  }
  PutExtTime(extra, e);

  const DosTime dos = ToDos(e);
  std::string out;
  out.reserve(30 + e.name.size() + extra.size());
  Put32(out, kLocalSig);
  // Version needed to extract: 45 when a 64-bit field is present, otherwise 20.
  Put16(out, e.zip64Local ? kVersion45 : kVersion20);
  Put16(out, Flags(e));
  Put16(out, e.method);
  Put16(out, dos.time);
  Put16(out, dos.date);
  Put32(out, e.descriptor ? 0 : e.crc);
  if (e.zip64Local) {
    Put32(out, kMax32);
    Put32(out, kMax32);
  } else {
    Put32(out, e.descriptor ? 0 : static_cast<uint32_t>(e.compressedSize));
    Put32(out, e.descriptor ? 0 : static_cast<uint32_t>(e.size));
  }
  // The name length field is 16 bits; ZipWriter::Enqueue rejects any name longer than kMax16.
  Put16(out, static_cast<uint16_t>(e.name.size()));
  Put16(out, static_cast<uint16_t>(extra.size()));
  out += e.name;
  out += extra;
  return out;
}

std::string DataDescriptor(const EntryRecord& e) {
  std::string out;
  Put32(out, kDescriptorSig);
  Put32(out, e.crc);
  // The descriptor's sizes are 8 bytes wide exactly when the local header announced 64-bit sizes,
  // so a reader can tell their width from that header.
  if (e.zip64Local) {
    Put64(out, e.compressedSize);
    Put64(out, e.size);
  } else {
    Put32(out, static_cast<uint32_t>(e.compressedSize));
    Put32(out, static_cast<uint32_t>(e.size));
  }
  return out;
}

std::string CentralHeader(const EntryRecord& e) {
  std::string zip64;
  // Only the fields that overflow are listed, always in the order size, compressed size, offset.
  // An entry whose only large value is its offset gets an 8-byte field holding just the offset.
  if (e.size >= kMax32) Put64(zip64, e.size);
  if (e.compressedSize >= kMax32) Put64(zip64, e.compressedSize);
  if (e.offset >= kMax32) Put64(zip64, e.offset);
  std::string extra;
  if (!zip64.empty()) {
    Put16(extra, kZip64Tag);
    Put16(extra, static_cast<uint16_t>(zip64.size()));
    extra += zip64;
  }
  PutExtTime(extra, e);

  // This is 45 whenever either header carries a 64-bit field, so it matches the local header's
  // version.
  const uint16_t version = (!zip64.empty() || e.zip64Local) ? kVersion45 : kVersion20;
  const DosTime dos = ToDos(e);
  std::string out;
  out.reserve(46 + e.name.size() + extra.size());
  Put32(out, kCentralSig);
  // The high byte marks Unix as the creator only when hasMode is set, which is also when
  // ExternalAttributes fills its Unix half.
  Put16(out, e.hasMode ? static_cast<uint16_t>((kCreatorUnix << 8) | version) : version);
  Put16(out, version);
  Put16(out, Flags(e));
  Put16(out, e.method);
  Put16(out, dos.time);
  Put16(out, dos.date);
  Put32(out, e.crc);
  Put32(out, Clamp32(e.compressedSize));
  Put32(out, Clamp32(e.size));
  Put16(out, static_cast<uint16_t>(e.name.size()));
  Put16(out, static_cast<uint16_t>(extra.size()));
  Put16(out, 0);  // comment
  Put16(out, 0);  // disk
  Put16(out, 0);  // internal attributes
  Put32(out, ExternalAttributes(e));
  Put32(out, Clamp32(e.offset));
  out += e.name;
  out += extra;
  return out;
}

std::string EndRecords(uint64_t entries, uint64_t directoryOffset, uint64_t directorySize) {
  std::string out;
  // Any one of these is enough to need the 64-bit end records, for example 70000 entries with a
  // small directory.
  const bool zip64 = entries >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32;
  if (zip64) {
    // The 64-bit end record starts right after the central directory, and the locator below points
    // to that offset.
    const uint64_t end64Offset = directoryOffset + directorySize;
    Put32(out, kEnd64Sig);
    // The size counts the bytes after this field: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8 = 44.
    Put64(out, 44);  // size of the rest of this record
    Put16(out, static_cast<uint16_t>((kCreatorUnix << 8) | kVersion45));
    Put16(out, kVersion45);
    // Disk numbers are zero and the total disk count below is one: the archive is a single file.
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, entries);
    Put64(out, entries);
    Put64(out, directorySize);
    Put64(out, directoryOffset);

    Put32(out, kEnd64LocatorSig);
    Put32(out, 0);
    Put64(out, end64Offset);
    Put32(out, 1);
  }
  // The classic end record holds clamped values; kMax16 or kMax32 tells a reader to use the 64-bit
  // record instead.
  const uint16_t count = entries >= kMax16 ? kMax16 : static_cast<uint16_t>(entries);
  Put32(out, kEndSig);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, Clamp32(directorySize));
  Put32(out, Clamp32(directoryOffset));
  // The archive has no comment.
  Put16(out, 0);
  return out;
}

}  // namespace quorvex::archivemanager::zip

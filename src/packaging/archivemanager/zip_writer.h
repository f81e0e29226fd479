// A zip archive written front to back in one pass. Files are compressed with
// raw Deflate on worker threads, in chunks for large files (each chunk primed
// with the end of the one before, as one Deflate stream), and written in the
// order they were added; directories are stored. A bounded amount of data is
// in flight at any time, so memory stays flat whatever the archive's size.
// The 64-bit extensions are used where an entry, the directory or the entry
// count needs them. Names are written as given; duplicates are allowed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "packaging/archivemanager/zip_records.h"
#include "platform/file_io.h"
#include "support/error.h"

namespace quorvex::archivemanager {

struct ZipWriterOptions {
  int threads = 0;                        // compressing threads; 0: one per processor
  size_t chunkSize = size_t{1} << 20;     // a file larger than this is compressed in chunks
  size_t maxInFlight = size_t{64} << 20;  // bytes read but not yet written, at most
  size_t maxPendingEntries = 8192;        // entries added but not yet written, at most
  // Deflate level of ordinary files: within a per cent of level 6 in size
  // for a fifth less work.
  int level = 5;
  // A chunked file at least this large announces 64-bit sizes in its local
  // header (its compressed size is known only after it is written).
  uint64_t zip64Threshold = 0xF0000000u;
};

// An entry's name and, for walked entries, the mode and time it keeps.
struct ZipEntryInfo {
  std::string name;
  bool hasMode = false;
  uint32_t mode = 0;  // permission bits
  int64_t mtime = 0;  // seconds since 1970 UTC
};

class ZipWriter {
 public:
  // Writes into `out`, which must outlive the writer.
  explicit ZipWriter(platform::OutputFile& out, ZipWriterOptions options = {});
  // Stops and joins the workers. Does not write the directory: call Close.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A folder: stored, no data. The name should end in "/".
  support::error AddDirectory(const ZipEntryInfo& info);
  // A file whose first `size` bytes are read from `path` on a worker thread
  // and deflated at `level`. A file that turns out shorter is an error.
  support::error AddFile(const ZipEntryInfo& info, std::string path, uint64_t size, int level);
  // An entry holding `data`, deflated at the writer's level.
  support::error AddData(const ZipEntryInfo& info, std::string data);

  // Waits until every entry added so far is written. The first failure, in
  // entry order, is returned by this and every later call; nothing after
  // the failing entry is written.
  support::error Flush();
  // Flushes, then writes the central directory and the end records (once).
  // The directory lists the entries that were written completely.
  support::error Close();
  // Ends the writing with `err` from any thread: entries not yet written are
  // dropped, and every later call returns the failure.
  void Cancel(support::error err);

  // Bytes written to the file so far.
  uint64_t Written() const { return written_; }

 private:
  struct Chunk;
  struct Pending;
  struct Job {
    Pending* entry;
    size_t chunk;
  };

  support::error Enqueue(std::unique_ptr<Pending> entry);
  // Hands chunks to the workers, in entry order, while the bytes in flight
  // allow. Holds mu_.
  void Admit();
  // Writes finished chunks and entries from the front; when the front is
  // not ready, returns if `stop()` holds, else waits for it. Holds `lock`.
  template <class Stop>
  void Drain(std::unique_lock<std::mutex>& lock, Stop stop);
  // Write the front entry's next finished chunk, or close the entry once
  // all are out, with `lock` released while they write. False when the
  // writing failed (err_ holds why).
  bool WriteChunk(std::unique_lock<std::mutex>& lock, Pending& entry, Chunk& chunk);
  bool CloseEntry(std::unique_lock<std::mutex>& lock, Pending& entry);
  // The entry's local header, at the current offset. Unlocked.
  support::error WriteLocalHeader(Pending& entry);
  void Work();
  void Fail(support::error err);
  support::error Emit(std::string_view bytes);
  support::error FlushBuffer();

  platform::OutputFile& out_;
  ZipWriterOptions options_;

  std::mutex mu_;
  std::condition_variable jobReady_;
  std::condition_variable chunkDone_;
  std::deque<std::unique_ptr<Pending>> pending_;
  std::deque<Job> jobs_;
  size_t inFlight_ = 0;
  size_t admitEntry_ = 0;  // index in pending_ of the next chunk to admit
  size_t admitChunk_ = 0;
  bool stopping_ = false;
  support::error err_;
  bool closed_ = false;

  // Touched only by the thread that adds entries.
  std::string buffer_;
  uint64_t written_ = 0;
  std::vector<std::string> directory_;

  std::vector<std::thread> workers_;
};

// True when the name's extension marks data that is compressed already
// (archives, images, audio, video, fonts), which a low level stores as fast.
bool IsCompressedFormat(std::string_view name);

}  // namespace quorvex::archivemanager

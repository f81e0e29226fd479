/*
 * ZipWriter writes a zip archive in one forward pass. On the caller's thread, AddDirectory,
 * AddFile and AddData build a Pending entry split into chunks and pass it to Enqueue. Admit queues
 * those chunks as Jobs, in entry order, for worker threads running Work; each worker deflates with
 * its own Compressor and computes the chunk's CRC. Drain, again on the caller's thread, writes
 * finished chunks strictly in entry and chunk order: it combines CRCs, emits the local header
 * before the first chunk, and after the last one emits the descriptor and keeps a central record.
 * mu_ guards the queues, the chunk results, inFlight_ and err_, and all file writes happen with it
 * released. Close must come after the last add, since it writes the central directory and the end
 * records.
 */
#include "packaging/archivemanager/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <memory>

#include "support/format.h"
#include "support/start_thread.h"

namespace quorvex::archivemanager {

namespace {

// 32 KiB is Deflate's largest back-reference distance, so this much primed input gives a chunk the
// same history a single stream would have.
constexpr size_t kWindow = 32 * 1024;  // what a chunk's predecessor primes it with
// Emit gathers small writes up to 1 MiB before handing them to the file in one write.
constexpr size_t kWriteBuffer = size_t{1} << 20;

// One Deflate stream per level, reset for every chunk.
class Compressor {
 public:
  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  // Each level's stream is released once. A Compressor lives inside one worker's Work, so its
  // streams are never shared between threads.
  ~Compressor() {
    for (auto& [level, stream] : streams_) deflateEnd(stream.get());
  }

  // Deflates `data` after priming the window with `dictionary`; ends the
  // stream when `last`, else flushes to a byte boundary so the next chunk's
  // output can follow directly.
  support::Result<std::string> Deflate(int level, std::string_view dictionary, std::string_view data, bool last) {
    z_stream* s = Stream(level);
    if (!s) return support::New("deflate: cannot set up the compressor");
    // Each stream is reused for every chunk of its level, so it is reset before each one.
    if (deflateReset(s) != Z_OK) return support::New("deflate: cannot reset the compressor");
    if (!dictionary.empty() && deflateSetDictionary(s, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                    static_cast<uInt>(dictionary.size())) != Z_OK) {
      return support::New("deflate: cannot prime the compressor");
    }
    // deflateBound gives the worst case for this input, plus some slack; if the output still
    // fills, the loop below doubles it.
    std::string out(deflateBound(s, static_cast<uLong>(data.size())) + 64, '\0');
    s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s->avail_in = static_cast<uInt>(data.size());
    size_t produced = 0;
    // Z_SYNC_FLUSH ends a chunk's output on a byte boundary without a final block, so chunk
    // outputs placed end to end form one Deflate stream. Only the last chunk's Z_FINISH ends that
    // stream.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (true) {
      if (produced == out.size()) out.resize(out.size() * 2);
      s->next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      s->avail_out = static_cast<uInt>(out.size() - produced);
      const int rc = deflate(s, flush);
      produced = out.size() - s->avail_out;
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR only means deflate could make no progress with the current buffers; the loop
      // grows the output buffer and calls again.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return support::Errorf("deflate: error %d", rc);
      // A sync flush is complete once all input is consumed and deflate left output space unused.
      if (!last && s->avail_in == 0 && s->avail_out > 0) break;
    }
    out.erase(produced);  // shrinks only; GCC 12 takes a resize here for an overflow
    return out;
  }

 private:
  z_stream* Stream(int level) {
    auto it = streams_.find(level);
    if (it != streams_.end()) return it->second.get();
    // zlib's state points back at its stream: the stream never moves once
    // set up.
    auto s = std::make_unique<z_stream>();
    // Negative window bits select raw Deflate, without the zlib header and trailer, which is the
    // form zip entries store.
    if (deflateInit2(s.get(), level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    return streams_.emplace(level, std::move(s)).first->second.get();
  }

  std::map<int, std::unique_ptr<z_stream>> streams_;
};

uint32_t Crc(std::string_view data) {
  // Called with a null buffer, crc32 returns the starting value.
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes at most a uInt's worth at a time.
  while (!data.empty()) {
    // At most 1 << 30 bytes go to each call, which fits the uInt length parameter.
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    data.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

// One piece of an entry's input: length bytes at offset. admitted is set once the piece is queued,
// and done once a worker has filled either out and crc or err, all under mu_.
struct ZipWriter::Chunk {
  uint64_t offset = 0;
  size_t length = 0;
  // The default of true lets the single chunk of an AddData entry end its Deflate stream.
  bool last = true;
  bool admitted = false;
  bool done = false;
  std::string out;
  uint32_t crc = 0;
  support::error err;
};

struct ZipWriter::Pending {
  enum class Kind { Directory, File, Data };
  Kind kind = Kind::File;
  zip::EntryRecord rec;
  std::string path;  // File
  std::string data;  // Data
  int level = 5;
  std::vector<Chunk> chunks;
  // Drain writes chunks from next onward and closes the entry once next equals the number of
  // chunks.
  size_t next = 0;  // first chunk not yet written
  bool headerWritten = false;
};

ZipWriter::ZipWriter(platform::OutputFile& out, ZipWriterOptions options) : out_(out), options_(options) {
  // A zero option becomes a usable value: 1 MiB chunks, and at least one pending entry.
  if (options_.chunkSize == 0) options_.chunkSize = size_t{1} << 20;
  if (options_.maxPendingEntries == 0) options_.maxPendingEntries = 1;
  // hardware_concurrency may report 0, so the count is raised to at least one.
  int threads = options_.threads > 0 ? options_.threads : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::max(threads, 1);
  buffer_.reserve(kWriteBuffer + 4096);
  workers_.reserve(static_cast<size_t>(threads));
  // Fewer compressors only make the archive slower; with none, it cannot be
  // made, and every call says why.
  auto notStarted = support::StartWorkers(workers_, static_cast<size_t>(threads), [this] { Work(); });
  // If some workers start, the writer runs with fewer of them. err_ is set only when none start,
  // so every later call returns this error.
  if (workers_.empty()) err_ = support::Errorf("zip: no compressor can start: %w", notStarted);
}

ZipWriter::~ZipWriter() {
  {
    std::lock_guard lock(mu_);
    // Workers check stopping_ before taking a job, so once it is set, queued jobs are dropped. A
    // worker already compressing finishes its chunk before join returns.
    stopping_ = true;
    jobs_.clear();
  }
  jobReady_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ZipWriter::Work() {
  Compressor compressor;
  std::string input;
  while (true) {
    Job job;
    bool skip = false;
    {
      std::unique_lock lock(mu_);
      jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // stopping_ wins over jobs that are still queued.
      if (stopping_) return;
      job = jobs_.front();
      jobs_.pop_front();
      // A job taken after an error was recorded is skipped, but its chunk is still marked done so
      // that a waiting Drain wakes up.
      skip = static_cast<bool>(err_);
    }
    // The entry stays alive here: Drain pops an entry from pending_ only after every chunk is done
    // and written.
    Pending& entry = *job.entry;
    Chunk& chunk = entry.chunks[job.chunk];
    support::Result<std::string> out = std::string();
    uint32_t crc = 0;
    if (!skip) {
      std::string_view dictionary;
      std::string_view data;
      if (entry.kind == Pending::Kind::Data) {
        data = std::string_view(entry.data).substr(chunk.offset, chunk.length);
      } else {
        // A file chunk also reads up to 32 KiB just before its offset as the dictionary. A chunk
        // at 1 MiB reads from 1 MiB − 32 KiB; the first chunk reads nothing extra.
        const size_t primed = static_cast<size_t>(std::min<uint64_t>(kWindow, chunk.offset));
        input.resize(primed + chunk.length);
        auto file = platform::InputFile::Open(entry.path);
        if (!file.ok()) {
          out = file.err();
        } else {
          auto got = file->ReadAt(chunk.offset - primed, input.data(), input.size());
          if (!got.ok()) {
            out = got.err();
          } else if (*got < input.size()) {
            // A short read means the file has fewer bytes than the size given to AddFile.
            out = support::Errorf("read %s: unexpected EOF", entry.path);
          } else {
            dictionary = std::string_view(input).substr(0, primed);
            data = std::string_view(input).substr(primed);
          }
        }
      }
      if (out.ok()) {
        out = compressor.Deflate(entry.level, dictionary, data, chunk.last);
        // The CRC covers only the chunk's own bytes, not the dictionary; WriteChunk joins the
        // chunk CRCs in order.
        crc = Crc(data);
      }
    }
    {
      std::lock_guard lock(mu_);
      // The results and done are published together under mu_, so Drain never sees one without the
      // other.
      chunk.done = true;
      if (out.ok()) {
        chunk.out = std::move(*out);
        chunk.crc = crc;
      } else {
        chunk.err = out.err();
      }
    }
    chunkDone_.notify_one();  // only the thread that adds entries waits for chunks
  }
}

void ZipWriter::Cancel(support::error err) {
  {
    std::lock_guard lock(mu_);
    // Fail runs under mu_. notify_all then wakes a Drain waiting on chunkDone_ so that it sees
    // err_ and returns.
    Fail(std::move(err));
  }
  chunkDone_.notify_all();
}

void ZipWriter::Fail(support::error err) {
  // Only the first error is kept. Clearing jobs_ stops queued chunks, while chunks already taken
  // by workers still finish.
  if (!err_) err_ = std::move(err);
  jobs_.clear();
}

support::error ZipWriter::Emit(std::string_view bytes) {
  // written_ counts bytes when they are handed over, not when they reach the file, so it is always
  // the file offset of the next byte; WriteLocalHeader relies on this.
  written_ += bytes.size();
  // A large block skips the buffer, but what is already buffered goes out first so the bytes stay
  // in order.
  if (bytes.size() >= kWriteBuffer) {
    QVX_TRY(FlushBuffer());
    return out_.Write(bytes);
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteBuffer) return FlushBuffer();
  return nullptr;
}

support::error ZipWriter::FlushBuffer() {
  if (buffer_.empty()) return nullptr;
  auto err = out_.Write(buffer_);
  // The buffer is cleared even when the write fails; the error goes back to the caller.
  buffer_.clear();
  return err;
}

// admitEntry_ and admitChunk_ form a cursor over pending_ that moves only forward. With nothing in
// flight, one chunk is always admitted, so a chunk larger than maxInFlight still proceeds. With
// the defaults, 64 MiB over 1 MiB chunks, up to 64 chunks are in flight.
void ZipWriter::Admit() {
  size_t added = 0;
  while (admitEntry_ < pending_.size()) {
    Pending& entry = *pending_[admitEntry_];
    // An entry with no chunks, such as a directory, is skipped here.
    if (admitChunk_ >= entry.chunks.size()) {
      ++admitEntry_;
      admitChunk_ = 0;
      continue;
    }
    Chunk& chunk = entry.chunks[admitChunk_];
    if (inFlight_ > 0 && inFlight_ + chunk.length > options_.maxInFlight) break;
    inFlight_ += chunk.length;
    chunk.admitted = true;
    jobs_.push_back(Job{&entry, admitChunk_});
    ++admitChunk_;
    ++added;
  }
  // One waiting worker per job: waking every worker for each small file
  // only has them race for it.
  if (added == 1) {
    jobReady_.notify_one();
  } else if (added > 1) {
    jobReady_.notify_all();
  }
}

template <class Stop>
void ZipWriter::Drain(std::unique_lock<std::mutex>& lock, Stop stop) {
  while (!err_ && !pending_.empty()) {
    Pending& entry = *pending_.front();
    // Only the front entry is written, so a slow early entry holds back every later one.
    if (entry.next < entry.chunks.size()) {
      Chunk& chunk = entry.chunks[entry.next];
      if (!chunk.done) {
        // stop is checked only when the next step would have to wait.
        if (stop()) return;
        chunkDone_.wait(lock);
        continue;
      }
      if (!WriteChunk(lock, entry, chunk)) return;
      continue;
    }
    // Every chunk is out (or there were none): close the entry.
    if (!CloseEntry(lock, entry)) return;
    // Popping the front moves every index in pending_ down by one. When the cursor was on the
    // popped entry, it moves to the new front's first chunk.
    pending_.pop_front();
    if (admitEntry_ > 0) {
      --admitEntry_;
    } else {
      admitChunk_ = 0;
    }
  }
}

bool ZipWriter::WriteChunk(std::unique_lock<std::mutex>& lock, Pending& entry, Chunk& chunk) {
  if (chunk.err) {
    Fail(chunk.err);
    return false;
  }
  zip::EntryRecord& rec = entry.rec;
  // The compressed bytes are moved out so that the chunk no longer holds them while they are
  // written.
  std::string data = std::move(chunk.out);
  chunk.out.clear();
  if (entry.next == 0) {
    rec.crc = chunk.crc;
  } else {
    // crc32_combine(a, b, lenB) gives the CRC of A followed by B from their separate CRCs, so
    // chunks can be checksummed on different threads.
    rec.crc = static_cast<uint32_t>(crc32_combine(rec.crc, chunk.crc, static_cast<z_off_t>(chunk.length)));
  }
  rec.compressedSize += data.size();
  const size_t length = chunk.length;
  const bool single = entry.chunks.size() == 1;
  ++entry.next;

  // Writing happens without the lock so workers can post results meanwhile; buffer_, written_ and
  // the header are touched only by this thread.
  lock.unlock();
  support::error err;
  if (!entry.headerWritten) {
    // An entry of one chunk knows its sizes before its header goes out.
    if (single) rec.descriptor = false;
    err = WriteLocalHeader(entry);
  }
  if (!err) err = Emit(data);
  lock.lock();
  // Bytes count as in flight from admission until they are written, which bounds memory even when
  // the front entry is slow.
  inFlight_ -= length;
  if (err) {
    Fail(err);
    return false;
  }
  // The room just freed may let more chunks start.
  Admit();
  return true;
}

bool ZipWriter::CloseEntry(std::unique_lock<std::mutex>& lock, Pending& entry) {
  const zip::EntryRecord& rec = entry.rec;
  lock.unlock();
  support::error err;
  // An entry without chunks, such as a directory, gets its local header here.
  if (!entry.headerWritten) err = WriteLocalHeader(entry);
  if (!err && rec.descriptor) {
    // A descriptor with 32-bit sizes cannot carry values of kMax32 or more, so such an entry fails
    // instead.
    if (!rec.zip64Local && (rec.compressedSize >= zip::kMax32 || rec.size >= zip::kMax32)) {
      err = support::Errorf("zip: %s is too large for its header", rec.name);
    } else {
      err = Emit(zip::DataDescriptor(rec));
    }
  }
  // A central record is kept only after the entry has been written in full, using the offset
  // WriteLocalHeader recorded.
  if (!err) directory_.push_back(zip::CentralHeader(rec));
  lock.lock();
  if (err) {
    Fail(err);
    return false;
  }
  return true;
}

support::error ZipWriter::WriteLocalHeader(Pending& entry) {
  entry.headerWritten = true;
  entry.rec.offset = written_;
  return Emit(zip::LocalHeader(entry.rec));
}

support::error ZipWriter::Enqueue(std::unique_ptr<Pending> entry) {
  // These checks need no lock because only the adding thread calls Enqueue.
  if (closed_) return support::New("zip: writer closed");
  if (entry->rec.name.size() > zip::kMax16) return support::Errorf("zip: name too long: %s", entry->rec.name);
  std::unique_lock lock(mu_);
  if (err_) return err_;
  // Room for one more: write what is finished, waiting when too much is
  // still pending.
  Drain(lock, [this] { return pending_.size() < options_.maxPendingEntries; });
  if (err_) return err_;
  pending_.push_back(std::move(entry));
  Admit();
  // This second Drain never waits: it writes whatever is already finished. A directory at the
  // front, for example, is written at once.
  Drain(lock, [] { return true; });
  return err_;
}

support::error ZipWriter::AddDirectory(const ZipEntryInfo& info) {
  auto entry = std::make_unique<Pending>();
  entry->kind = Pending::Kind::Directory;
  entry->rec.name = info.name;
  entry->rec.method = zip::kStore;
  entry->rec.isDir = true;
  entry->rec.hasMode = info.hasMode;
  entry->rec.mode = info.mode;
  entry->rec.mtime = info.mtime;
  // The offset is filled in by WriteLocalHeader when the header goes out.
  entry->rec.offset = 0;
  return Enqueue(std::move(entry));
}

support::error ZipWriter::AddFile(const ZipEntryInfo& info, std::string path, uint64_t size, int level) {
  auto entry = std::make_unique<Pending>();
  entry->kind = Pending::Kind::File;
  entry->path = std::move(path);
  entry->level = level;
  entry->rec.name = info.name;
  entry->rec.hasMode = info.hasMode;
  entry->rec.mode = info.mode;
  entry->rec.mtime = info.mtime;
  entry->rec.size = size;
  const uint64_t chunkSize = options_.chunkSize;
  // An empty file still gets one empty chunk, so it still has a Deflate stream. A 2.5 MiB file
  // with 1 MiB chunks gets chunks of 1, 1 and 0.5 MiB.
  const uint64_t count = size == 0 ? 1 : (size + chunkSize - 1) / chunkSize;
  entry->chunks.resize(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    Chunk& chunk = entry->chunks[static_cast<size_t>(i)];
    chunk.offset = i * chunkSize;
    chunk.length = static_cast<size_t>(std::min<uint64_t>(chunkSize, size - chunk.offset));
    chunk.last = i + 1 == count;
  }
  // A chunked file's compressed size is unknown when its header goes out, so its sizes follow the
  // data.
  entry->rec.descriptor = count > 1;
  // The threshold lies below kMax32, which leaves room for compressed output that ends up larger
  // than its input.
  entry->rec.zip64Local = count > 1 && size >= options_.zip64Threshold;
  return Enqueue(std::move(entry));
}

support::error ZipWriter::AddData(const ZipEntryInfo& info, std::string data) {
  auto entry = std::make_unique<Pending>();
  entry->kind = Pending::Kind::Data;
  entry->level = options_.level;
  entry->rec.name = info.name;
  entry->rec.hasMode = info.hasMode;
  entry->rec.mode = info.mode;
  entry->rec.mtime = info.mtime;
  entry->rec.size = data.size();
  entry->data = std::move(data);
  entry->chunks.resize(1);
  // Data entries are always one chunk at offset 0, with last left true.
  entry->chunks[0].length = entry->data.size();
  return Enqueue(std::move(entry));
}

support::error ZipWriter::Flush() {
  std::unique_lock lock(mu_);
  // This stop never holds, so Flush waits until every pending entry is written or an error is
  // recorded.
  Drain(lock, [] { return false; });
  return err_;
}

support::error ZipWriter::Close() {
  // A repeated Close writes nothing and returns the stored error.
  if (closed_) return err_;
  // A Flush failure is remembered, but the directory is still written for the entries that were
  // completed.
  support::error failure = Flush();
  closed_ = true;
  const uint64_t directoryOffset = written_;
  support::error err;
  for (const auto& record : directory_) {
    if ((err = Emit(record))) break;
  }
  // The directory's size is the bytes written since it began.
  if (!err) err = Emit(zip::EndRecords(directory_.size(), directoryOffset, written_ - directoryOffset));
  if (!err) err = FlushBuffer();
  // The earlier failure takes precedence over any error from writing the directory.
  if (failure) return failure;
  std::lock_guard lock(mu_);
  if (err) Fail(err);
  return err_;
}

bool IsCompressedFormat(std::string_view name) {
  static constexpr std::string_view kExtensions[] = {
      "7z",   "aab",  "aac",  "apk",   "avi",   "avif", "br",   "bz2", "docx", "ear", "flac", "flv",
      "gif",  "gz",   "heic", "ipa",   "jar",   "jpeg", "jpg",  "lz4", "lzma", "m4a", "m4v",  "mkv",
      "mov",  "mp3",  "mp4",  "nupkg", "odt",   "ogg",  "opus", "png", "pptx", "rar", "tgz",  "war",
      "webm", "webp", "whl",  "woff",  "woff2", "xlsx", "xz",   "zip", "zst"};
  // binary_search needs a sorted table; static_assert checks the order at compile time.
  static_assert(std::is_sorted(std::begin(kExtensions), std::end(kExtensions)));
  const size_t dot = name.rfind('.');
  // A name with no dot, or one ending in a dot, has no extension. For "a.tar.gz" only "gz" is
  // checked.
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
  std::string ext(name.substr(dot + 1));
  // The extension is lowercased so that "PHOTO.JPG" matches "jpg".
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::binary_search(std::begin(kExtensions), std::end(kExtensions), ext);
}

}  // namespace quorvex::archivemanager

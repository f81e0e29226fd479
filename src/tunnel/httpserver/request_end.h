// Where a request that carries a body ends, found from its head and then
// from its bytes as they come, so that an event loop can hold the request
// until it has arrived whole and a worker thread never waits for a peer
// that sends its body slowly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex::httpserver {

class RequestEnd {
 public:
  // For the request whose whole head (through its empty line) is `head`.
  // Nothing when there is no body to wait for: none announced, or one that
  // is refused at once (larger than `maxBodyBytes`, or framed in a way the
  // server cannot follow: BodyFraming).
  static std::optional<RequestEnd> Of(std::string_view head, size_t maxBodyBytes);

  // Takes the request's next bytes, from its first on (the head included);
  // the number of them that belong to it.
  size_t Take(std::string_view bytes);
  // The request has arrived whole, or its chunked body went wrong (the
  // library then answers as for any malformed request).
  bool Whole() const { return part_ == Part::Done; }
  // The peer waits for an interim answer before it sends the body.
  bool ExpectsContinue() const { return expectsContinue_; }

 private:
  enum class Part { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Done };

  RequestEnd() = default;
  // One byte of a chunked body.
  void Chunked(char c);
  void EndChunkSize();

  Part part_ = Part::Head;
  bool chunked_ = false;
  bool expectsContinue_ = false;
  // Bytes left of the head, of a body of known length, or of a chunk.
  uint64_t left_ = 0;
  // Of the chunk-size line being read: its value, its digits, whether an
  // extension began, and its length; of a trailer line, its length.
  uint64_t size_ = 0;
  size_t digits_ = 0;
  bool extension_ = false;
  size_t lineLength_ = 0;
  uint64_t maxBody_ = 0;
  uint64_t body_ = 0;
};

}  // namespace quorvex::httpserver

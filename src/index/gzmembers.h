#pragma once
// The compression layer of snapshot files: a stream cut into 1 MiB pieces,
// each its own gzip member, compressed in parallel and written in order; and
// the way back, with member starts found from a fixed byte pattern and the
// members decoded in parallel. The sequential gzip reader reads any series of
// members and is the fallback whenever the pattern misleads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/error.h"

struct libdeflate_decompressor;

namespace ostrel::index {

using base::Error;
using base::Result;
using base::Status;

inline constexpr size_t gzipMemberInput = 1 << 20;

// A normal end: a read found no more bytes.
const Error& ErrEndOfData();
// A stream ended inside something it had to hold.
const Error& ErrUnexpectedEnd();
// A member that failed to decode in the parallel pass ("snapshot member").
const Error& ErrSnapshotMember();
// Reads after Close of a segment stream.
const Error& ErrClosedStream();

// A source of bytes in stream order.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // The next bytes, at least one when buf is not empty; ErrEndOfData at the end.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

// Fills buf completely; an end before that is ErrUnexpectedEnd.
Status readFull(ByteReader& r, std::span<char> buf);

// --- Writing ---

class ParallelGzip {
 public:
  using Sink = std::function<Status(std::span<const char>)>;

  // Starts the compression tasks (the processor count, at most 4) and the ordered writer.
  explicit ParallelGzip(Sink w);
  ParallelGzip(const ParallelGzip&) = delete;
  ParallelGzip& operator=(const ParallelGzip&) = delete;
  ~ParallelGzip();  // closes when Close was not called

  // Never fails; failures come out of Close.
  void Write(std::span<const char> bytes);
  // Flushes the last piece and joins every task; the first failure in stream order.
  Status Close();

  struct Block;

 private:
  struct Shared;
  void flush();
  Block* newBlock();

  std::unique_ptr<Shared> s_;
  std::vector<std::unique_ptr<Block>> blocks_;  // every block made, owned by the caller's task
  Block* block_ = nullptr;
  std::vector<std::jthread> compressors_;
  std::jthread writer_;
  bool closed_ = false;
  Status result_;
};

// Compresses one piece into a complete gzip member (tests and tools).
Result<std::vector<char>> gzipMember(std::span<const char> data);

// --- Reading ---

// Offsets at which members begin: 0, then every offset of the header pattern
// that follows a full member's length field.
std::vector<size_t> gzipMemberStarts(std::span<const char> file);

// Decompresses the members between the given starts in parallel and hands
// their bytes out in order.
class SegmentStream final : public ByteReader {
 public:
  SegmentStream(std::span<const char> file, std::vector<size_t> starts);
  SegmentStream(const SegmentStream&) = delete;
  SegmentStream& operator=(const SegmentStream&) = delete;
  ~SegmentStream() override;

  Result<size_t> Read(std::span<char> buf) override;
  // Stops and joins every task; later reads give ErrClosedStream. Idempotent.
  void Close();

  struct Record;

 private:
  struct Shared;
  void produce();

  std::span<const char> file_;
  std::vector<size_t> starts_;
  std::unique_ptr<Shared> s_;
  std::vector<std::unique_ptr<Record>> records_;
  Record* current_ = nullptr;
  size_t offset_ = 0;
  std::optional<Error> err_;
  std::jthread producer_;
  bool closed_ = false;
};

// Decodes the pieces of a file one at a time, reusing its decompressor.
class MemberDecoder {
 public:
  MemberDecoder() = default;
  MemberDecoder(const MemberDecoder&) = delete;
  MemberDecoder& operator=(const MemberDecoder&) = delete;
  ~MemberDecoder();
  // The decoded length of piece, written to out (grown once to 1 MiB + 512).
  // A piece that holds several members (a start that was not found) is read
  // on through them; their joint output may not pass 1 MiB either.
  Result<size_t> decode(std::span<const char> piece, std::vector<char>& out);

 private:
  libdeflate_decompressor* d_ = nullptr;
};

// The sequential reader: any series of gzip members, one after another.
class GzipReader final : public ByteReader {
 public:
  // Fails when the first member's header cannot be read.
  static Result<std::unique_ptr<GzipReader>> Open(std::span<const char> file);
  ~GzipReader() override;
  Result<size_t> Read(std::span<char> buf) override;

 private:
  GzipReader() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::index

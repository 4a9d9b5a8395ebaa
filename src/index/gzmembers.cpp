/*
 * Compresses a byte stream into gzip members of at most 1 MiB of input each, and reads such files
 * back in parallel or one member at a time. When writing, the caller's thread fills blocks and
 * queues each twice: for the compressors, which may finish in any order, and for one writer
 * thread, which waits in queue order. When reading, a byte pattern suggests the cuts, a producer
 * thread starts one decoding task per piece, and Read consumes the results in piece order. Blocks
 * and records circulate through free queues, and an atomic ready flag hands their contents from
 * thread to thread.
 */
#include "index/gzmembers.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/cpu.h"
#include "base/parallel.h"

namespace ostrel::index {

const Error& ErrEndOfData() {
  static const Error e = Error::sentinel("end of data");
  return e;
}

const Error& ErrUnexpectedEnd() {
  static const Error e = Error::sentinel("unexpected end of data");
  return e;
}

const Error& ErrSnapshotMember() {
  static const Error e = Error::sentinel("snapshot member");
  return e;
}

const Error& ErrClosedStream() {
  static const Error e = Error::os(EPIPE);
  return e;
}

// Loops because one Read may deliver less than was asked for. An empty buf succeeds without
// touching the reader.
Status readFull(ByteReader& r, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    Result<size_t> n = r.Read(buf.subspan(got));
    if (!n) {
      // A normal end is turned into an error even when nothing was read yet, since the caller
      // counted on these bytes being there.
      if (n.error().is(ErrEndOfData())) return std::unexpected(ErrUnexpectedEnd());
      return std::unexpected(std::move(n.error()));
    }
    got += *n;
  }
  return {};
}

namespace {

// compressMember writes all ten bytes, gzipMemberStarts compares the first eight and
// GzipReader::Open the first three. Changing them would stop the reader from finding the cuts in
// files written earlier.
constexpr unsigned char memberHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xff};
// The length field of a full member, which precedes every start the reader looks for.
constexpr unsigned char fullLength[4] = {0x00, 0x00, 0x10, 0x00};
// The buffer is larger than what decode offers to libdeflate: the limit there stays
// gzipMemberInput, so the extra 512 bytes never count as room.
constexpr size_t decodeRoom = gzipMemberInput + 512;

// Low byte first whatever the host's byte order. A full piece of 0x00100000 bytes becomes 00 00 10
// 00, the pattern in fullLength.
void putLE32(char* p, uint32_t v) {
  p[0] = char(v);
  p[1] = char(v >> 8);
  p[2] = char(v >> 16);
  p[3] = char(v >> 24);
}

// One member from data into out; its length, or 0 when the room was short.
size_t compressMember(libdeflate_compressor* c, const char* data, size_t len, char* out, size_t room) {
  // Header and trailer take 18 bytes together; this check also keeps the unsigned subtraction
  // below from wrapping around.
  if (room < sizeof memberHeader + 8) return 0;
  std::memcpy(out, memberHeader, sizeof memberHeader);
  const size_t n = libdeflate_deflate_compress(c, data, len, out + sizeof memberHeader, room - sizeof memberHeader - 8);
  if (n == 0) return 0;
  char* tail = out + sizeof memberHeader + n;
  // The gzip trailer describes the uncompressed bytes: first their CRC-32, then their length
  // modulo 2^32.
  putLE32(tail, libdeflate_crc32(0, data, len));
  putLE32(tail + 4, uint32_t(len));
  return sizeof memberHeader + n + 8;
}

// The worst case for len input bytes, framing included, so a buffer of this size cannot be too
// short for compressMember.
size_t memberRoom(libdeflate_compressor* c, size_t len) {
  return sizeof memberHeader + libdeflate_deflate_compress_bound(c, len) + 8;
}

const Error& errCompressor() {
  static const Error e("gzip: cannot allocate a compressor");
  return e;
}

}  // namespace

// --- Writing ---

struct ParallelGzip::Block {
  // Left uninitialised on purpose, as only the first len bytes are ever read.
  std::unique_ptr<char[]> data{std::make_unique_for_overwrite<char[]>(gzipMemberInput)};
  size_t len = 0;
  // Allocated by the compressing task and kept when the block is reused, so it grows only when a
  // piece needs more room than any before it.
  std::unique_ptr<char[]> out;
  size_t outCap = 0;
  size_t outLen = 0;
  std::optional<Error> err;
  std::atomic<bool> ready{false};
};

// The queues carry raw pointers, while blocks_ keeps ownership. With n = 4, at most 4 blocks wait
// in jobs, 4 in order and 9 in free.
struct ParallelGzip::Shared {
  Shared(Sink sink, size_t n) : w(std::move(sink)), free(2 * n + 1), jobs(n), order(n) {}
  Sink w;
  base::BoundedQueue<Block*> free;
  base::BoundedQueue<Block*> jobs;
  base::BoundedQueue<Block*> order;
  std::optional<Error> writeErr;  // the ordered writer's result, read after it is joined
};

ParallelGzip::ParallelGzip(Sink w) {
  const size_t n = size_t(std::clamp(base::processors(), 1, 4));
  s_ = std::make_unique<Shared>(std::move(w), n);
  Shared* s = s_.get();
  for (size_t i = 0; i < n; ++i) {
    compressors_.emplace_back([s] {
      libdeflate_compressor* c = nullptr;
      while (std::optional<Block*> next = s->jobs.pop()) {
        Block* b = *next;
        // Each thread has its own compressor, because one cannot serve two threads at once, and
        // makes it only when the first job arrives. After a failed allocation the next block tries
        // again.
        if (c == nullptr) c = libdeflate_alloc_compressor(1);
        if (c == nullptr) {
          b->err = errCompressor();
        } else {
          const size_t room = memberRoom(c, b->len);
          if (b->outCap < room) {
            b->out = std::make_unique_for_overwrite<char[]>(room);
            b->outCap = room;
          }
          b->outLen = compressMember(c, b->data.get(), b->len, b->out.get(), b->outCap);
          if (b->outLen == 0) b->err = Error("gzip: compression failed");
        }
        // The release store publishes out, outLen and err to the writer's acquire wait. Nothing in
        // the block may be changed after it, since the writer can recycle the block at once.
        b->ready.store(true, std::memory_order_release);
        b->ready.notify_one();
      }
      if (c != nullptr) libdeflate_free_compressor(c);
    });
  }
  writer_ = std::jthread([s] {
    std::optional<Error> err;
    while (std::optional<Block*> next = s->order.pop()) {
      Block* b = *next;
      // This wait keeps the output in stream order: if the second block is finished before the
      // first, it still has to wait its turn.
      b->ready.wait(false, std::memory_order_acquire);
      // The first failure sticks. Later blocks are still taken from the queue and recycled so that
      // the caller's thread is not held up, but no more bytes reach the sink.
      if (!err && b->err) err = b->err;
      if (!err) {
        Status st = s->w(std::span<const char>(b->out.get(), b->outLen));
        if (!st) err = std::move(st.error());
      }
      (void)s->free.tryPush(b);  // a block that finds no room stays idle until Close
    }
    s->writeErr = std::move(err);
  });
}

// The result is dropped here, so a caller who needs to know about failures has to call Close.
ParallelGzip::~ParallelGzip() {
  if (!closed_) (void)Close();
}

ParallelGzip::Block* ParallelGzip::newBlock() {
  if (std::optional<Block*> reused = s_->free.tryPop()) {
    Block* b = *reused;
    b->len = 0;
    b->outLen = 0;
    b->err.reset();
    b->ready.store(false, std::memory_order_relaxed);
    return b;
  }
  // Held by pointer so that a block's address survives the growth of the vector; the queues and
  // threads refer to it by that address.
  blocks_.push_back(std::make_unique<Block>());
  return blocks_.back().get();
}

void ParallelGzip::flush() {
  Block* b = block_;
  block_ = nullptr;
  if (b == nullptr) return;
  if (b->len == 0) {
    (void)s_->free.tryPush(b);
    return;
  }
  // order first: the writer waits on blocks in the order they were queued there.
  s_->order.push(b);
  s_->jobs.push(b);
}

// A first write of 2.5 MiB queues two full blocks and leaves 512 KiB in block_ for the next write
// or Close. It must come before Close, which destroys the blocks that the free queue still points
// to.
void ParallelGzip::Write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    if (block_ == nullptr) block_ = newBlock();
    const size_t n = std::min(bytes.size(), gzipMemberInput - block_->len);
    std::memcpy(block_->data.get() + block_->len, bytes.data(), n);
    block_->len += n;
    bytes = bytes.subspan(n);
    if (block_->len == gzipMemberInput) flush();
  }
}

// A second call returns the stored result. If nothing was written, no block is queued and the sink
// is never called.
Status ParallelGzip::Close() {
  if (closed_) return result_;
  closed_ = true;
  flush();
  // Closing the queues is what ends the loops of the compressors and the writer; without it the
  // joins below would hang.
  s_->jobs.close();
  s_->order.close();
  writer_.join();
  compressors_.clear();  // joins
  // Only now: a task may still be signalling a block it has just finished.
  blocks_.clear();
  if (s_->writeErr) result_ = std::unexpected(*s_->writeErr);
  return result_;
}

// The input is not cut here: more than 1 MiB becomes one oversized member, which MemberDecoder
// refuses and GzipReader can read.
Result<std::vector<char>> gzipMember(std::span<const char> data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  if (c == nullptr) return std::unexpected(errCompressor());
  std::vector<char> out(memberRoom(c, data.size()));
  const size_t n = compressMember(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  if (n == 0) return base::fail("gzip: compression failed");
  out.resize(n);
  return out;
}

// --- Reading ---

std::vector<size_t> gzipMemberStarts(std::span<const char> file) {
  // Offset 0 is reported without a look at the bytes, even for an empty file.
  std::vector<size_t> starts{0};
  const char* base = file.data();
  const size_t size = file.size();
  // A start p needs 8 pattern bytes from p and 4 length bytes before it.
  size_t p = 4;
  // The bound keeps all eight compared bytes inside the file. With 12 bytes, p = 4 is the one
  // candidate and memchr scans 12 - 8 - 4 + 1 = 1 byte.
  while (p + 8 <= size) {
    const void* hit = std::memchr(base + p, 0x1f, size - 8 - p + 1);
    if (hit == nullptr) break;
    p = size_t(static_cast<const char*>(hit) - base);
    // A member that follows a short one is not found and stays in the piece before it. Compressed
    // data can also match by chance; the false cut then makes decoding fail.
    if (std::memcmp(base + p, memberHeader, 8) == 0 && std::memcmp(base + p - 4, fullLength, 4) == 0) {
      starts.push_back(p);
    }
    ++p;
  }
  return starts;
}

MemberDecoder::~MemberDecoder() {
  if (d_ != nullptr) libdeflate_free_decompressor(d_);
}

Result<size_t> MemberDecoder::decode(std::span<const char> piece, std::vector<char>& out) {
  if (d_ == nullptr) {
    d_ = libdeflate_alloc_decompressor();
    if (d_ == nullptr) return base::fail("gzip: cannot allocate a decompressor");
  }
  // The buffer never shrinks, so the returned length, not out.size(), tells how many bytes are
  // valid.
  if (out.size() < decodeRoom) out.resize(decodeRoom);
  size_t total = 0;
  const char* in = piece.data();
  size_t left = piece.size();
  // The body runs at least once, so an empty piece fails as invalid data instead of decoding to 0
  // bytes.
  do {
    size_t used = 0, got = 0;
    const libdeflate_result r =
        libdeflate_gzip_decompress_ex(d_, in, left, out.data() + total, gzipMemberInput - total, &used, &got);
    // The limit is shared by all members of the piece: after one of 600 KiB only 424 KiB are left,
    // and a second of 500 KiB ends here.
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return base::failf("gzip member exceeds {} bytes", gzipMemberInput);
    if (r != LIBDEFLATE_SUCCESS) return base::fail("gzip: invalid member data");
    total += got;
    in += used;
    left -= used;
  } while (left > 0);
  return total;
}

// A reusable slot that keeps its decompressor and buffer from piece to piece. Until ready is set,
// data, len and err belong to the task.
struct SegmentStream::Record {
  MemberDecoder dec;
  std::vector<char> data;
  size_t len = 0;
  std::optional<Error> err;
  std::atomic<bool> ready{false};
  std::thread task;
};

struct SegmentStream::Shared {
  Shared(size_t w, size_t b) : results(w), free(b) {}
  base::BoundedQueue<Record*> results;
  base::BoundedQueue<Record*> free;
  std::atomic<bool> stop{false};
};

SegmentStream::SegmentStream(std::span<const char> file, std::vector<size_t> starts)
    : file_(file), starts_(std::move(starts)) {
  const size_t w = size_t(std::clamp(base::processors(), 1, 12));
  // The number of records bounds how many decoded pieces are in memory. With 4 processors, 20
  // starts give 6 records and 2 starts give 2.
  const size_t b = std::max<size_t>(1, std::min(w + 2, starts_.size()));
  s_ = std::make_unique<Shared>(w, b);
  for (size_t i = 0; i < b; ++i) {
    records_.push_back(std::make_unique<Record>());
    s_->free.push(records_.back().get());
  }
  // Started last, because produce uses the queues and starts_ straight away. The bytes behind file
  // must stay valid until Close has joined the tasks.
  producer_ = std::jthread([this] { produce(); });
}

SegmentStream::~SegmentStream() { Close(); }

void SegmentStream::produce() {
  Shared* s = s_.get();
  for (size_t i = 0; i < starts_.size(); ++i) {
    std::optional<Record*> next = s->free.pop();
    if (!next || s->stop.load(std::memory_order_acquire)) break;
    Record* r = *next;
    // The record came back because its bytes were consumed, so its task is finished or about to
    // end. Assigning over a thread that is still joinable would terminate the program.
    if (r->task.joinable()) r->task.join();
    r->ready.store(false, std::memory_order_relaxed);
    // A piece reaches to the next start, the last one to the end of the file, so the starts must
    // ascend and lie within it.
    const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : file_.size();
    const std::span<const char> piece = file_.subspan(starts_[i], end - starts_[i]);
    r->task = std::thread([r, piece] {
      Result<size_t> n = r->dec.decode(piece, r->data);
      if (n) {
        r->len = *n;
        r->err.reset();
      } else {
        r->len = 0;
        r->err = std::move(n.error());
      }
      r->ready.store(true, std::memory_order_release);
      r->ready.notify_one();
    });
    // Queued while the task may still be running, which is what fixes the order of the output. If
    // the queue is closed, Close still finds the task through records_.
    if (!s->results.push(r)) break;
  }
  s->results.close();
}

Result<size_t> SegmentStream::Read(std::span<char> buf) {
  if (buf.empty()) return 0;
  for (;;) {
    // One call never crosses into the next piece, so it may return less than buf holds. Pieces
    // that decode to nothing are passed over by the loop.
    if (current_ != nullptr && offset_ < current_->len) {
      const size_t n = std::min(buf.size(), current_->len - offset_);
      std::memcpy(buf.data(), current_->data.data() + offset_, n);
      offset_ += n;
      return n;
    }
    if (current_ != nullptr) {
      s_->free.tryPush(current_);  // never full: there are only as many records as it holds
      current_ = nullptr;
      offset_ = 0;
    }
    // Looked at only when the current record is used up, so bytes decoded before the failure are
    // delivered first. The error then repeats on later reads.
    if (err_) return std::unexpected(*err_);
    std::optional<Record*> next = s_->results.pop();
    if (!next) return std::unexpected(ErrEndOfData());
    Record* r = *next;
    r->ready.wait(false, std::memory_order_acquire);
    if (r->err) {
      // Kept out of circulation: its task has ended and Close joins it.
      err_ = Error::framed(fmt::format("{}: {}", ErrSnapshotMember().message(), r->err->message()),
                           ErrSnapshotMember());
      return std::unexpected(*err_);
    }
    current_ = r;
    offset_ = 0;
  }
}

// Shares current_ and err_ with Read without a lock, so the two must not run at the same time.
void SegmentStream::Close() {
  if (closed_) return;
  closed_ = true;
  s_->stop.store(true, std::memory_order_release);
  s_->free.close();
  s_->results.close();
  // The producer goes first because it is what starts tasks; only after this join is the set of
  // threads to wait for final.
  if (producer_.joinable()) producer_.join();
  for (auto& r : records_) {
    if (r->task.joinable()) r->task.join();
  }
  current_ = nullptr;
  records_.clear();
  err_ = ErrClosedStream();
}

// --- Sequential reading ---

struct GzipReader::Impl {
  z_stream z{};
  std::span<const char> in;
  size_t fed = 0;  // input bytes handed to zlib so far
  bool done = false;
  std::optional<Error> err;
  // Also runs when inflateInit2 failed; zlib then finds no state and merely returns an error.
  ~Impl() { inflateEnd(&z); }

  Result<size_t> fail(Error e) {
    err = std::move(e);
    return std::unexpected(*err);
  }
};

Result<std::unique_ptr<GzipReader>> GzipReader::Open(std::span<const char> file) {
  if (file.size() < 10) return std::unexpected(Error::wrap("gzip", ErrUnexpectedEnd()));
  // Only three bytes are compared, since the rest of the header differs between gzip writers.
  // Damage further on shows at the first Read.
  if (std::memcmp(file.data(), memberHeader, 3) != 0) return base::fail("gzip: invalid header");
  auto impl = std::make_unique<Impl>();
  // Adding 16 to the window bits makes zlib expect the gzip wrapper.
  if (inflateInit2(&impl->z, 16 + MAX_WBITS) != Z_OK) return base::fail("gzip: cannot start the decompressor");
  impl->in = file;
  std::unique_ptr<GzipReader> r(new GzipReader());
  r->impl_ = std::move(impl);
  return r;
}

GzipReader::~GzipReader() = default;

Result<size_t> GzipReader::Read(std::span<char> buf) {
  Impl& m = *impl_;
  if (m.err) return std::unexpected(*m.err);
  if (buf.empty()) return 0;
  for (;;) {
    if (m.done) return std::unexpected(ErrEndOfData());
    // zlib counts input in a 32-bit field, so large files are fed in steps of 1 GiB; 2.5 GiB take
    // three.
    if (m.z.avail_in == 0 && m.fed < m.in.size()) {
      const size_t n = std::min<size_t>(m.in.size() - m.fed, 1u << 30);
      m.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.in.data() + m.fed));
      m.z.avail_in = uInt(n);
      m.fed += n;
    }
    const size_t room = std::min<size_t>(buf.size(), UINT_MAX);
    m.z.next_out = reinterpret_cast<Bytef*>(buf.data());
    m.z.avail_out = uInt(room);
    const int ret = inflate(&m.z, Z_NO_FLUSH);
    const size_t got = room - m.z.avail_out;
    const bool inputLeft = m.z.avail_in > 0 || m.fed < m.in.size();
    switch (ret) {
      case Z_STREAM_END:
        // Another member may follow; bytes that are not one fail on the next read.
        if (!inputLeft) {
          m.done = true;
        } else if (inflateReset(&m.z) != Z_OK) {
          // The reset keeps the input position, so the next member is read from the byte after
          // this one.
          return m.fail(Error("gzip: cannot restart the decompressor"));
        }
        break;
      case Z_OK:
      case Z_BUF_ERROR:
        // No output and no input left means that the member was cut off. Otherwise Z_BUF_ERROR is
        // harmless and the loop goes on.
        if (got == 0 && !inputLeft) return m.fail(Error::wrap("gzip", ErrUnexpectedEnd()));
        break;
      case Z_DATA_ERROR:
        return m.fail(Error(fmt::format("gzip: {}", m.z.msg != nullptr ? m.z.msg : "invalid data")));
      case Z_MEM_ERROR:
        return m.fail(Error("gzip: out of memory"));
      default:
        return m.fail(Error(fmt::format("gzip: decompression failed ({})", ret)));
    }
    if (got > 0) return got;
  }
}

}  // namespace ostrel::index

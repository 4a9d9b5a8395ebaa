#pragma once
// gzip files made the way other tools make them, for the member tests.

#include <zlib.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "index/gzmembers.h"

namespace ostrel::index::fixtures {

// One member of data through zlib: its own gzip header (optionally with a
// file name), at the given level; level 0 gives stored blocks.
inline std::string zlibMember(std::string_view data, int level, const char* name = nullptr) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header h{};
  if (name != nullptr) {
    h.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
    h.os = 3;
    EXPECT_EQ(deflateSetHeader(&z, &h), Z_OK);
  }
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// data cut into members of memberSize input bytes.
inline std::string zlibMembers(std::string_view data, size_t memberSize, int level, const char* name = nullptr) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += memberSize) out += zlibMember(data.substr(i, memberSize), level, name);
  return out;
}

// Members with exactly the snapshot writer's header bytes but stored
// (uncompressed) deflate blocks, so that the payload shows in the file.
inline std::string storedMembers(std::string_view data, size_t memberSize = gzipMemberInput) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += memberSize) {
    const std::string_view piece = data.substr(i, memberSize);
    std::string m = zlibMember(piece, 0);
    // zlib's header says "unix" and no speed hint; the writer's says 04 ff.
    m[8] = char(0x04);
    m[9] = char(0xff);
    out += m;
  }
  return out;
}

// The input length of each member of a file, by walking it with zlib.
inline std::vector<size_t> memberSizes(std::string_view file, std::vector<size_t>* starts = nullptr) {
  std::vector<size_t> sizes;
  size_t at = 0;
  std::string sink(1 << 16, '\0');
  while (at < file.size()) {
    if (starts) starts->push_back(at);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
    z.avail_in = uInt(file.size() - at);
    int ret;
    do {
      z.next_out = reinterpret_cast<Bytef*>(sink.data());
      z.avail_out = uInt(sink.size());
      ret = inflate(&z, Z_NO_FLUSH);
    } while (ret == Z_OK);
    EXPECT_EQ(ret, Z_STREAM_END);
    if (ret != Z_STREAM_END) break;
    sizes.push_back(z.total_out);
    at += z.total_in;
    inflateEnd(&z);
  }
  return sizes;
}

// Everything a reader gives, or its error text.
inline std::string readAll(ByteReader& r, size_t chunk, std::string* err = nullptr) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    Result<size_t> n = r.Read(buf);
    if (!n) {
      if (!n.error().is(ErrEndOfData()) && err) *err = n.error().message();
      return out;
    }
    out.append(buf.data(), *n);
  }
}

// Bytes that compress poorly and differ everywhere.
inline std::string noise(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

}  // namespace ostrel::index::fixtures

#pragma once

// zlib's reading of a gzip file, the reference the readers' bytes are held
// to: its members one after the other, up to the first fault or the end.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

// `whole`, when given, tells whether every member ended well.
inline std::string ZlibBytesBeforeFault(const std::string& file, bool* whole = nullptr) {
  std::string out;
  size_t at = 0;
  bool ended_well = true;
  while (at < file.size()) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
    z.avail_in = static_cast<uInt>(file.size() - at);
    int status = Z_OK;
    while (status == Z_OK) {
      char buf[65536];
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof(buf);
      status = inflate(&z, Z_NO_FLUSH);
      out.append(buf, sizeof(buf) - z.avail_out);
    }
    at = file.size() - z.avail_in;
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
      ended_well = false;
      break;
    }
  }
  if (whole) *whole = ended_well;
  return out;
}

/*
 * Inflates the gzip member at `offset` once more, throwing the output away, to learn how zlib
 * words its fault. The result is empty when the member ends without one or the input cannot be
 * read at an offset. pread leaves fd's own file position unchanged.
 */
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <new>

#include "io/InputFile.h"

std::string ZlibFaultOfMember(int fd, uint64_t offset) {
  constexpr size_t kInput = size_t{1} << 17, kOutput = size_t{1} << 16;
  std::unique_ptr<unsigned char[]> in(new unsigned char[kInput]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kOutput]);
  z_stream stream{};
  // 15 + 16: a gzip wrapper with a window of up to 32 KiB.
  const int init = inflateInit2(&stream, 15 + 16);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) return zError(init);
  std::string fault;
  // Z_BUF_ERROR only means that this call could make no progress, so the loop goes on;
  // Z_STREAM_END leaves it with an empty fault.
  for (int status = Z_OK; status == Z_OK || status == Z_BUF_ERROR;) {
    if (stream.avail_in == 0) {
      ssize_t got;
      do {
        got = ::pread(fd, in.get(), kInput, static_cast<off_t>(offset));
      } while (got < 0 && errno == EINTR);
      if (got < 0) break;  // not a file that can be read again (a pipe): no verdict
      if (got == 0) {
        fault = "unexpected end of file";
        break;
      }
      offset += static_cast<uint64_t>(got);
      stream.next_in = in.get();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kOutput);
    status = inflate(&stream, Z_NO_FLUSH);
    // The arrays free themselves during a throw, but zlib's inner state needs inflateEnd first.
    if (status == Z_MEM_ERROR) {
      inflateEnd(&stream);
      throw std::bad_alloc();
    }
    if (status == Z_DATA_ERROR) fault = stream.msg ? stream.msg : "compressed data error";
    if (status == Z_STREAM_ERROR || status == Z_NEED_DICT)
      fault = "internal error: inflate stream corrupt";
  }
  inflateEnd(&stream);
  return fault;
}

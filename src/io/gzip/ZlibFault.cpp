#include "io/gzip/ZlibFault.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <new>

ZlibVerdict ZlibVerdictOnReads(const std::function<ssize_t(unsigned char*, size_t)>& read,
                               uint64_t kept_from, std::string* kept) {
  // Decompressors part at most a call's output from each other: beyond this,
  // something else is amiss and the bytes are not kept.
  constexpr size_t kKeptLimit = size_t{4} << 20;
  constexpr size_t kInput = size_t{1} << 17, kOutput = size_t{1} << 16;
  std::unique_ptr<unsigned char[]> in(new unsigned char[kInput]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kOutput]);
  z_stream stream{};
  // 15 + 16: a gzip wrapper with a window of up to 32 KiB.
  const int init = inflateInit2(&stream, 15 + 16);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  ZlibVerdict verdict;
  if (init != Z_OK) {
    verdict.fault = zError(init);
    return verdict;
  }
  verdict.known = true;
  bool file_ended = false;
  for (int status = Z_OK; status == Z_OK || status == Z_BUF_ERROR;) {
    if (stream.avail_in == 0 && !file_ended) {
      const ssize_t got = read(in.get(), kInput);
      if (got < 0) {
        verdict.known = false;
        break;
      }
      // At the end of the file zlib still hands out what it holds (the rest
      // of a copy cut by a full buffer) before it can go no further.
      file_ended = got == 0;
      stream.next_in = in.get();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kOutput);
    const uint64_t out_before = stream.total_out;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_MEM_ERROR) {
      inflateEnd(&stream);
      throw std::bad_alloc();
    }
    // The bytes made before a fault are in `out` too.
    const uint64_t made = stream.total_out - out_before;
    if (kept && stream.total_out > kept_from && verdict.kept_all) {
      const uint64_t skip = kept_from > out_before ? kept_from - out_before : 0;
      kept->append(reinterpret_cast<const char*>(out.get()) + skip, made - skip);
      if (kept->size() > kKeptLimit) {
        verdict.kept_all = false;
        kept->clear();
      }
    }
    if (status == Z_DATA_ERROR) verdict.fault = stream.msg ? stream.msg : "compressed data error";
    if (status == Z_STREAM_ERROR || status == Z_NEED_DICT)
      verdict.fault = "internal error: inflate stream corrupt";
    if (file_ended && made == 0 && (status == Z_OK || status == Z_BUF_ERROR)) {
      verdict.fault = "unexpected end of file";
      break;
    }
  }
  verdict.good_bytes = stream.total_out;
  inflateEnd(&stream);
  return verdict;
}

ZlibVerdict ZlibVerdictOnMember(int fd, uint64_t offset, uint64_t kept_from, std::string* kept) {
  return ZlibVerdictOnReads(
      [fd, &offset](unsigned char* to, size_t size) -> ssize_t {
        ssize_t got;
        do {
          got = ::pread(fd, to, size, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        // Not a file that can be read again (a pipe): no verdict.
        if (got > 0) offset += static_cast<uint64_t>(got);
        return got;
      },
      kept_from, kept);
}

std::string ZlibFaultOfMember(int fd, uint64_t offset) {
  return ZlibVerdictOnMember(fd, offset, 0, nullptr).fault;
}

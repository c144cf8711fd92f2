#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "io/ByteSource.h"

namespace {

class ZlibSource : public ByteSource {
 public:
  explicit ZlibSource(gzFile file) : file_(file) {}
  ~ZlibSource() override { gzclose(file_); }

  int read(void* buf, int size) override {
    if (!error_.empty()) return 0;
    const int n = gzread(file_, buf, static_cast<unsigned>(size));
    if (n > 0) return n;
    int code = Z_OK;
    const char* message = gzerror(file_, &code);
    // zlib flags a stream that stops inside a member (a truncated .gz) with
    // Z_BUF_ERROR at the end; a clean end of file leaves Z_OK.
    if (n < 0 || code != Z_OK) {
      error_ = code == Z_ERRNO ? std::strerror(errno) : message;
      if (error_.empty()) error_ = "read error";
    }
    return 0;
  }

  std::string error() const override { return error_; }

 private:
  gzFile file_;
  std::string error_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenZlibSource(const std::string& path) {
  // A folder opens like a file and fails only when read.
  struct stat status;
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return nullptr;
  // A larger buffer than zlib's 8 KiB default halves the read calls.
  gzbuffer(file, 1 << 17);
  return std::make_unique<ZlibSource>(file);
}

/*
 * Writes a head and two bodies to a new file beside the target, then renames it over the target.
 * The target keeps its old content until that rename, and a failed write, close or rename removes
 * the temporary file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "sketch/SketchFile.h"

namespace {

bool writeAll(int fd, const void* data, uint64_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const size_t chunk = bytes < (uint64_t{1} << 30) ? bytes : (uint64_t{1} << 30);
    const ssize_t n = ::write(fd, p, chunk);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as failure, otherwise the loop could spin without progress.
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<uint64_t>(n);
  }
  return true;
}

std::string temporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& head, const void* body1,
                         uint64_t body1_bytes, const void* body2, uint64_t body2_bytes) {
  const std::string tmp = temporaryNameFor(path);
  // 0666 lets the umask decide the final permissions, as for any new file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = writeAll(fd, head.data(), head.size()) && writeAll(fd, body1, body1_bytes) &&
            writeAll(fd, body2, body2_bytes);
  // Close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

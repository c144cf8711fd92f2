#include "output/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "output/OutputTarget.h"
#include "output/PendingFiles.h"

namespace {

struct Piece {
  const void* data;
  uint64_t bytes;
};

bool writeAll(int fd, const void* data, uint64_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const size_t chunk = bytes < (uint64_t{1} << 30) ? bytes : (uint64_t{1} << 30);
    const ssize_t n = ::write(fd, p, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<uint64_t>(n);
  }
  return true;
}

bool writePieces(int fd, const Piece (&pieces)[3]) {
  for (const Piece& piece : pieces)
    if (!writeAll(fd, piece.data, piece.bytes)) return false;
  return true;
}

// A short name of fixed length, so that it fits wherever the final name fits
// (a name of 255 bytes leaves no room for a suffix).
std::string temporaryNameIn(const std::string& folder, unsigned attempt) {
  static std::atomic<unsigned> serial{0};
  const unsigned long mix =
      (static_cast<unsigned long>(::getpid()) * 2654435761UL + serial++ * 40503UL + attempt) &
      0xFFFFFFFFUL;
  char name[32];
  std::snprintf(name, sizeof(name), ".corvane.%08lx", mix);
  return folder + "/" + name;
}

// Creates a temporary file in `folder` and registers it for removal on
// SIGINT and SIGTERM. The name is registered before the file exists, so that
// a signal cannot come between the two.
int createTemporary(const std::string& folder, std::string& tmp, int& slot) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    tmp = temporaryNameIn(folder, attempt);
    slot = AddPendingFile(tmp.c_str());
    // 0666 lets the umask decide the permissions of a new file.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    const int error = errno;
    DropPendingFile(slot);
    if (error != EEXIST) return -1;
  }
  return -1;
}

// A replaced file keeps its permission bits (and, where allowed, its owner).
void keepAttributes(int fd, const OutputTarget& target) {
  if (!target.exists) return;
  if (::geteuid() == 0) (void)!::fchown(fd, target.owner, target.group);
  (void)::fchmod(fd, target.mode);
}

// The data reaches the disk before the rename, so that a power cut after a
// successful run never leaves an empty file under the final name.
bool replaceFile(const OutputTarget& target, const Piece (&pieces)[3]) {
  const std::string folder = FolderOf(target.path);
  std::string tmp;
  int slot = -1;
  const int fd = createTemporary(folder, tmp, slot);
  if (fd < 0) return false;
  keepAttributes(fd, target);
  bool ok = writePieces(fd, pieces) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), target.path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  DropPendingFile(slot);
  if (ok) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
  return ok;
}

// Pipes and devices are written as they are. A regular file reached through
// one of this process's descriptor links is written through that descriptor,
// from where it stands, after what the streams hold for it; through another
// process's, it is appended to.
bool writeInPlace(const OutputTarget& target, const Piece (&pieces)[3]) {
  if (target.descriptor >= 0) {
    std::cout.flush();
    std::fflush(nullptr);
  }
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (target.append ? O_APPEND : 0);
  const int fd = target.descriptor >= 0 ? ::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0)
                                        : ::open(target.path.c_str(), flags);
  if (fd < 0) return false;
  bool ok = writePieces(fd, pieces);
  if (ok && target.append) ok = ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& head, const void* body1,
                         uint64_t body1_bytes, const void* body2, uint64_t body2_bytes) {
  const Piece pieces[3] = {{head.data(), head.size()}, {body1, body1_bytes}, {body2, body2_bytes}};
  const OutputTarget target = ResolveOutput(path);
  switch (target.kind) {
    case OutputTarget::Kind::kReplace:
      return replaceFile(target, pieces);
    case OutputTarget::Kind::kInPlace:
      return writeInPlace(target, pieces);
    default:
      return false;
  }
}

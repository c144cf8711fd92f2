#include "output/OutputTarget.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// Links followed before the name counts as a loop, as the kernel's own limit.
constexpr int kMaxLinks = 40;

bool readLink(const std::string& path, std::string& target) {
  std::vector<char> text(PATH_MAX + 1);
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size() - 1);
  if (n < 0) return false;
  target.assign(text.data(), static_cast<size_t>(n));
  return true;
}

// A descriptor link of /proc (/dev/stdout leads to /proc/self/fd/1) opens
// whatever its descriptor has open; its text names that only loosely
// ("pipe:[123]", or the path a file had when it was opened).
bool isDescriptorLink(const std::string& link) {
  struct statfs system;
  return ::statfs(FolderOf(link).c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// The descriptor of this process that the descriptor link `link` stands
// for, or -1 when it is another process's or not open.
int ownDescriptorOf(const std::string& link) {
  char* folder = ::realpath(FolderOf(link).c_str(), nullptr);
  if (!folder) return -1;
  const bool own = std::string(folder) == "/proc/" + std::to_string(::getpid()) + "/fd";
  std::free(folder);
  const std::string number = link.substr(link.find_last_of('/') + 1);
  if (!own || number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  const int fd = std::stoi(number);
  return ::fcntl(fd, F_GETFD) == -1 ? -1 : fd;
}

// Follows the links of `name` one by one, as text, to the first name that is
// not a link (or does not exist), or to a descriptor link (`descriptor_link`
// then names it). False for a loop or an unreadable link.
bool followLinks(const std::string& name, std::string& last, struct stat& status, bool& exists,
                 std::string& descriptor_link) {
  last = name;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    if (::lstat(last.c_str(), &status) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      return true;
    }
    if (isDescriptorLink(last)) {
      exists = true;
      descriptor_link = last;
      return true;
    }
    std::string target;
    if (!readLink(last, target) || target.empty()) return false;
    last = target[0] == '/' ? target : FolderOf(last) + "/" + target;
  }
  return false;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

OutputTarget ResolveOutput(const std::string& name) {
  OutputTarget target;
  std::string last;
  struct stat reached;
  bool exists = false;
  std::string descriptor_link;
  const bool followed = followLinks(name, last, reached, exists, descriptor_link);

  struct stat opened;
  if (::stat(name.c_str(), &opened) != 0) {
    // Nothing there yet (or a link to nothing): the file is created where the
    // links lead.
    if (errno == ENOENT && followed && !exists) {
      target.kind = OutputTarget::Kind::kReplace;
      target.path = last;
    }
    return target;
  }
  if (S_ISDIR(opened.st_mode)) {
    target.kind = OutputTarget::Kind::kFolder;
    target.path = name;
    return target;
  }
  // Whatever a descriptor link opens is written in place: a regular file
  // through it (`>> log`, or `> log` shared with other commands) is written
  // on from where the descriptor stands, never replaced.
  if (!descriptor_link.empty()) {
    target.kind = OutputTarget::Kind::kInPlace;
    target.path = name;
    target.append = S_ISREG(opened.st_mode);
    target.descriptor = ownDescriptorOf(descriptor_link);
    return target;
  }
  if (S_ISREG(opened.st_mode) && followed && exists && sameFile(reached, opened)) {
    target.kind = OutputTarget::Kind::kReplace;
    target.path = last;
    target.exists = true;
    target.mode = opened.st_mode & 07777;
    target.owner = opened.st_uid;
    target.group = opened.st_gid;
    return target;
  }
  target.kind = OutputTarget::Kind::kInPlace;
  target.path = name;
  target.append = S_ISREG(opened.st_mode);
  return target;
}

bool OutputLooksWritable(const std::string& name) {
  const OutputTarget target = ResolveOutput(name);
  switch (target.kind) {
    case OutputTarget::Kind::kReplace:
      return ::access(FolderOf(target.path).c_str(), W_OK | X_OK) == 0;
    case OutputTarget::Kind::kInPlace:
      return ::access(target.path.c_str(), W_OK) == 0;
    default:
      return false;
  }
}

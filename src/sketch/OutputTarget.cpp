#include "sketch/OutputTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// Follows the links of `name` one by one, as text, to the first name that is
// not a link (or does not exist). False for a loop or an unreadable link.
bool followLinks(const std::string& name, std::string& last, struct stat& status, bool& exists) {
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
  const bool followed = followLinks(name, last, reached, exists);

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
  // A descriptor link of /proc (such as /dev/stdout) reads as text that names
  // no file ("pipe:[123]") or another file than the one it opens: whatever
  // it opens is written in place.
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

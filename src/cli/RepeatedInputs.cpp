/*
 * Maps the device and inode of each name to the first name that led there, and reports later names
 * that reach the same pair.
 */
#include "cli/RepeatedInputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <utility>

namespace {

using FileId = std::pair<dev_t, ino_t>;

bool IdOf(const std::string& name, FileId& id) {
  struct stat status;
  // stat follows symbolic links, so a link gets its target's identity; lstat would tell them
  // apart.
  const int result = name == "-" ? ::fstat(STDIN_FILENO, &status) : ::stat(name.c_str(), &status);
  if (result != 0) return false;
  id = {status.st_dev, status.st_ino};
  return true;
}

std::string Label(const std::string& name) {
  return name == "-" ? "standard input" : "input file " + name;
}

}  // namespace

bool InputsAreDistinct(const std::vector<std::string>& names) {
  std::map<FileId, std::string> seen;
  bool distinct = true;
  for (const std::string& name : names) {
    FileId id;
    if (!IdOf(name, id)) continue;
    // emplace keeps the first name: for a, a link b to a, then b again, both b's are reported as
    // the same file as a.
    const auto earlier = seen.emplace(id, name);
    if (earlier.second) continue;
    distinct = false;
    if (earlier.first->second == name)
      std::cerr << "Error: " << Label(name) << " is given twice" << std::endl;
    else
      std::cerr << "Error: " << Label(name) << " is the same file as "
                << (earlier.first->second == "-" ? "standard input" : earlier.first->second)
                << std::endl;
  }
  return distinct;
}

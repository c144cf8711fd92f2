#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

// Names in a folder, sorted, without . and ..
inline std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder under /tmp for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/corvane-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // Names in the folder, sorted, without . and ..
  std::vector<std::string> entries() const { return EntriesOf(root_); }

 private:
  std::string root_;
};

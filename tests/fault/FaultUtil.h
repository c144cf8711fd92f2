#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliTestUtil.h"

namespace fault_test {

using cli_test::ProgramResult;
using cli_test::ReadFile;
using cli_test::RunningProgram;
using cli_test::WriteFile;

inline const char* JoinPath() {
  return CORVANE_BUILD_DIR "/CorvaneJoin";
}

inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd) {
  return RunningProgram(program, args, cwd).wait();
}

inline bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

inline std::string LinkText(const std::string& path) {
  char text[4096];
  const ssize_t n = ::readlink(path.c_str(), text, sizeof(text));
  return n < 0 ? "" : std::string(text, static_cast<size_t>(n));
}

inline mode_t PermissionsOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names of the temporary files the writers leave while they work.
inline std::vector<std::string> TemporaryFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : EntriesOf(dir))
    if (name.rfind(".corvane.", 0) == 0) found.push_back(name);
  return found;
}

// `cat fifo > into` in a child process: a downstream step reading a named
// pipe. finish() waits for it a while and kills it if the writer never came.
class FifoReader {
 public:
  FifoReader(const std::string& fifo, const std::string& into) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(126);
      ::execl("/bin/cat", "cat", fifo.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // True when the reader saw the end of the pipe within `seconds`.
  bool finish(int seconds = 20) {
    for (int i = 0; i < seconds * 100; ++i) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    return false;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace fault_test

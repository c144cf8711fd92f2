#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace cli_test {

// The estimator under test.
inline const char* CorvanePath() {
  return CORVANE_BUILD_DIR "/Corvane";
}

// What a finished program left behind.
struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number when it was killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// One program started in the background. Its standard input is /dev/null and
// its two output streams go to anonymous temporary files, so a chatty program
// can never block on a full pipe while its siblings run.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd)
      : program_(program), out_(std::tmpfile()), err_(std::tmpfile()) {
    // Everything the child needs is built before fork.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    if (!out_ || !err_) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(::fileno(out_), 1) < 0 ||
          ::dup2(::fileno(err_), 2) < 0)
        ::_exit(126);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~RunningProgram() {
    if (pid_ > 0) wait();
    if (out_) std::fclose(out_);
    if (err_) std::fclose(err_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Sends the running program a signal.
  void signal(int signal_number) {
    if (pid_ > 0) ::kill(pid_, signal_number);
  }

  // Waits for the program and collects what it printed.
  ProgramResult wait() {
    ProgramResult r;
    if (pid_ <= 0) {
      r.err = "could not start " + program_;
      return r;
    }
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
    }
    pid_ = 0;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = slurp(out_);
    r.err = slurp(err_);
    return r;
  }

 private:
  static std::string slurp(FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    return text;
  }

  std::string program_;
  FILE* out_;
  FILE* err_;
  pid_t pid_ = -1;
};

// Runs the estimator with `args` in the folder `cwd` (the test's own working
// folder when empty) and waits for it.
inline ProgramResult RunCorvane(const std::vector<std::string>& args, const std::string& cwd = "") {
  return RunningProgram(CorvanePath(), args, cwd).wait();
}

// Runs several command lines of the estimator at the same time; results in the
// order of `command_lines`.
inline std::vector<ProgramResult> RunCorvaneTogether(
    const std::vector<std::vector<std::string>>& command_lines, const std::string& cwd = "") {
  std::vector<std::unique_ptr<RunningProgram>> running;
  for (const std::vector<std::string>& args : command_lines)
    running.push_back(std::make_unique<RunningProgram>(CorvanePath(), args, cwd));
  std::vector<ProgramResult> results;
  for (auto& p : running) results.push_back(p->wait());
  return results;
}

}  // namespace cli_test

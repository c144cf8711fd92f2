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

// What a program under test reads on its standard input: nothing
// (/dev/null), a file opened on it (as `program < file`), or a file's bytes
// through a pipe that a helper process fills (as `cat file | program`).
struct StandardInput {
  enum class Kind { kNothing, kFile, kPipe };
  Kind kind = Kind::kNothing;
  std::string path;

  static StandardInput File(const std::string& path) { return {Kind::kFile, path}; }
  static StandardInput Pipe(const std::string& path) { return {Kind::kPipe, path}; }
};

// One program started in the background. Its standard input is /dev/null
// unless told otherwise, and its two output streams go to anonymous temporary
// files, so a chatty program can never block on a full pipe while its
// siblings run.
class RunningProgram {
 public:
  // With `seconds_allowed`, a program still running then ends on SIGALRM
  // (status 142): a run that waits for ever fails its test instead of
  // hanging it.
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const StandardInput& input = {},
                 unsigned seconds_allowed = 0)
      : program_(program), out_(std::tmpfile()), err_(std::tmpfile()) {
    // Everything the child needs is built before fork.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    if (!out_ || !err_) return;
    int in = -1, feed = -1;
    if (!openInput(input, in, feed)) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // dup2 onto itself would keep the close-on-exec flag.
      const bool input_ok = in == 0 ? ::fcntl(0, F_SETFD, 0) == 0 : ::dup2(in, 0) == 0;
      if (!input_ok || ::dup2(::fileno(out_), 1) < 0 || ::dup2(::fileno(err_), 2) < 0) ::_exit(126);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      // A pending alarm survives execv.
      if (seconds_allowed > 0) ::alarm(seconds_allowed);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    if (feed >= 0 && pid_ > 0) feeder_ = startFeeder(input.path, in, feed);
    ::close(in);
    if (feed >= 0) ::close(feed);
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
    // A feeder whose reader stopped early ends on SIGPIPE.
    int fed = 0;
    if (feeder_ > 0) ::waitpid(feeder_, &fed, 0);
    feeder_ = 0;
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

  // The descriptor the program gets as standard input and, for a pipe, the
  // end the feeder writes; both closed when the program starts.
  static bool openInput(const StandardInput& input, int& in, int& feed) {
    if (input.kind == StandardInput::Kind::kPipe) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return false;
      in = ends[0];
      feed = ends[1];
      return true;
    }
    const char* path = input.kind == StandardInput::Kind::kFile ? input.path.c_str() : "/dev/null";
    in = ::open(path, O_RDONLY | O_CLOEXEC);
    return in >= 0;
  }

  // A child process that copies the file into the pipe and ends. It lets go
  // of the pipe's other end, so that a reader that stops early ends it with
  // SIGPIPE rather than leave it waiting.
  static pid_t startFeeder(const std::string& path, int in, int feed) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::close(in);
    const int from = ::open(path.c_str(), O_RDONLY);
    char buf[65536];
    ssize_t n;
    while (from >= 0 && (n = ::read(from, buf, sizeof buf)) > 0) {
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(feed, buf + done, static_cast<size_t>(n - done));
        if (w <= 0) ::_exit(1);
        done += w;
      }
    }
    ::_exit(from >= 0 ? 0 : 1);
  }

  std::string program_;
  FILE* out_;
  FILE* err_;
  pid_t pid_ = -1;
  pid_t feeder_ = 0;
};

// Runs the estimator with `args` in the folder `cwd` (the test's own working
// folder when empty) and waits for it.
inline ProgramResult RunCorvane(const std::vector<std::string>& args, const std::string& cwd = "",
                                const StandardInput& input = {}) {
  return RunningProgram(CorvanePath(), args, cwd, input).wait();
}

// Runs several command lines of the estimator at the same time; results in the
// order of `command_lines`.
// `inputs`, when given, holds the standard input of each.
inline std::vector<ProgramResult> RunCorvaneTogether(
    const std::vector<std::vector<std::string>>& command_lines, const std::string& cwd = "",
    const std::vector<StandardInput>& inputs = {}) {
  std::vector<std::unique_ptr<RunningProgram>> running;
  for (size_t i = 0; i < command_lines.size(); ++i) {
    const StandardInput input = i < inputs.size() ? inputs[i] : StandardInput{};
    running.push_back(
        std::make_unique<RunningProgram>(CorvanePath(), command_lines[i], cwd, input));
  }
  std::vector<ProgramResult> results;
  for (auto& p : running) results.push_back(p->wait());
  return results;
}

}  // namespace cli_test

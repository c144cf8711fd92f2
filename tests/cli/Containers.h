#pragma once

// The ways one text of reads reaches the estimator: a file of its own,
// packed or not, or a stream read once (standard input as "-", a pipe named
// /dev/stdin or through a link of the test's own to /proc/self/fd/0, a named
// pipe). Each takes its own reading path, and all must give the same results.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CliTestUtil.h"

namespace cli_test {

enum class Packing { Plain, Gzip, Bgzf };
enum class Delivery { File, Dash, DashFromFile, DevStdin, FdLink, Fifo };

struct Container {
  Delivery delivery = Delivery::File;
  Packing packing = Packing::Plain;
};

inline std::string Describe(const Container& c) {
  static const char* const packings[] = {"plain", "gzip", "BGZF"};
  static const char* const deliveries[] = {"file",
                                           "piped to standard input as -",
                                           "file on standard input as -",
                                           "/dev/stdin (a pipe)",
                                           "link to /proc/self/fd/0 (a pipe)",
                                           "named pipe"};
  return std::string(packings[static_cast<int>(c.packing)]) + " " +
         deliveries[static_cast<int>(c.delivery)];
}

// The text's file in the packing of `c`, made once beside the plain one.
inline std::string PayloadOf(const std::string& plain, const Container& c) {
  if (c.packing == Packing::Plain) return plain;
  return CompressedCopy(plain, c.packing == Packing::Bgzf);
}

// A child that writes a file into a named pipe, once a reader opens it.
class FifoFeeder {
 public:
  FifoFeeder(const std::string& fifo, const std::string& file) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int to = ::open(fifo.c_str(), O_WRONLY);
    const int from = ::open(file.c_str(), O_RDONLY);
    char buf[65536];
    ssize_t n;
    while (to >= 0 && from >= 0 && (n = ::read(from, buf, sizeof buf)) > 0) {
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
        if (w <= 0) ::_exit(1);
        done += w;
      }
    }
    ::_exit(to >= 0 && from >= 0 ? 0 : 1);
  }
  // A reader that never opened the pipe leaves the feeder waiting in open.
  ~FifoFeeder() {
    if (pid_ <= 0) return;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  pid_t pid_ = -1;
};

// One run of the estimator on the text in one container, started at once.
class ContainerRun {
 public:
  // `options` come before the input; `name` is unique among the runs in
  // `work` (it names a named pipe).
  ContainerRun(const std::vector<std::string>& options, const Container& c,
               const std::string& plain, const TempDir& work, const std::string& name,
               unsigned seconds_allowed)
      : args_(options), container_(c) {
    const std::string payload = PayloadOf(plain, c);
    StandardInput input;
    switch (c.delivery) {
      case Delivery::File:
        args_.push_back(payload);
        break;
      case Delivery::Dash:
      case Delivery::DashFromFile:
        args_.push_back("-");
        input = c.delivery == Delivery::Dash ? StandardInput::Pipe(payload)
                                             : StandardInput::File(payload);
        break;
      case Delivery::DevStdin:
        args_.push_back("/dev/stdin");
        input = StandardInput::Pipe(payload);
        break;
      case Delivery::FdLink:
        args_.push_back(FdLink(work));
        input = StandardInput::Pipe(payload);
        break;
      case Delivery::Fifo:
        args_.push_back(work.path(name + ".fifo"));
        EXPECT_EQ(::mkfifo(args_.back().c_str(), 0600), 0) << args_.back();
        break;
    }
    program_ =
        std::make_unique<RunningProgram>(CorvanePath(), args_, work.root(), input, seconds_allowed);
    if (c.delivery == Delivery::Fifo) feeder_ = std::make_unique<FifoFeeder>(args_.back(), payload);
  }

  ProgramResult wait() {
    ProgramResult r = program_->wait();
    feeder_.reset();
    return r;
  }

  // The run, as a reader of a failure message can repeat it.
  std::string describe() const { return Describe(container_) + ": " + Describe(args_); }

 private:
  // A link of the test's own to the program's standard input, as a shell's
  // process substitution hands a pipe over by a /proc/self/fd path.
  static std::string FdLink(const TempDir& work) {
    const std::string link = work.path("stdin_link");
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0) {
      EXPECT_EQ(::symlink("/proc/self/fd/0", link.c_str()), 0);
    }
    return link;
  }

  std::vector<std::string> args_;
  Container container_;
  std::unique_ptr<RunningProgram> program_;
  std::unique_ptr<FifoFeeder> feeder_;
};

}  // namespace cli_test

// Option parsing and checking of both programs on arbitrary command lines: the
// input split at its NUL bytes into the arguments after the program's name.
// Checking may look at the file system (it tests that inputs exist) but
// creates nothing.
#include <getopt.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "JoinOptions.h"
#include "app/Options.h"
#include "app/ProgramOptions.h"
#include "app/Resources.h"

namespace {

std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  return parts;
}

// An argv over `args` with `program` in front; getopt_long may reorder the
// pointers, never the strings.
class ArgumentVector {
 public:
  ArgumentVector(const char* program, std::vector<std::string> args)
      : program_(program), args_(std::move(args)) {
    pointers_.push_back(&program_[0]);
    for (std::string& a : args_) pointers_.push_back(&a[0]);
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(pointers_.size() - 1); }
  char** argv() { return pointers_.data(); }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

// getopt_long keeps where it was between calls, pointing into the previous
// command line; a pass with optind 0 starts it afresh, as a new process would.
void RestartGetopt() {
  char name[] = "x";
  char* argv[] = {name, nullptr};
  optind = 0;
  const option none[] = {{nullptr, 0, nullptr, 0}};
  while (getopt_long(1, argv, "", none, nullptr) != -1) {
  }
}

void FuzzEstimator(const std::vector<std::string>& args) {
  ArgumentVector command("Corvane", args);
  ProgramOptions options;
  RestartGetopt();
  ParseOptions(command.argc(), command.argv(), options);
  if (!CheckOptions(options)) return;
  (void)SketchesFitInMemory(options, HashingThreads(options));
}

void FuzzJoin(const std::vector<std::string>& args) {
  ArgumentVector command("CorvaneJoin", args);
  join::ProgramOptions options;
  RestartGetopt();
  join::ParseOptions(command.argc(), command.argv(), options);
  (void)join::CheckOptions(options);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStreams();
  opterr = 0;  // getopt_long's own complaints go to stderr through stdio
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = SplitAtNul(data, size);
  FuzzEstimator(args);
  FuzzJoin(args);
  return 0;
}

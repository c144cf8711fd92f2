#include <sys/stat.h>

#include <iostream>
#include <sstream>

#include "app/OptionValues.h"
#include "app/Options.h"
#include "app/WriteResults.h"
#include "cli/NumberArgument.h"
#include "cli/RepeatedInputs.h"
#include "io/source/InputName.h"
#include "sketch/StreamCounter.h"

namespace {

void reportInvalid(const char* name, const std::string& text, const std::string& allowed) {
  std::cerr << "Error, invalid value for " << name << ": " << text << std::endl;
  std::cerr << allowed << std::endl;
}

// KmerSizeValue lets zero and negative numbers through, which gives two messages: "abc" or
// 3000000000 is no 32-bit whole number, while "0" is one but too small. An empty list passes.
bool checkKmerSizes(const ProgramOptions& opt) {
  bool ok = true;
  for (const std::string& text : opt.given.k) {
    const std::optional<int32_t> k = KmerSizeValue(text);
    if (!k) {
      reportInvalid("kmer-size", text, "Value must be a whole number from 1 to 2147483647");
      ok = false;
    } else if (*k <= 0) {
      reportInvalid("kmer-size", std::to_string(*k), "Value must be at least 1");
      ok = false;
    }
  }
  return ok;
}

bool checkFiles(const ProgramOptions& opt) {
  if (opt.files.empty()) {
    std::cerr << "Need to specify files for input" << std::endl;
    return false;
  }
  bool ok = true;
  size_t standard_inputs = 0;
  for (const std::string& name : opt.files) {
    struct stat status;
    // Standard input has no path to look up, so it is counted here instead of being passed to
    // stat.
    if (IsStandardInput(name)) {
      ++standard_inputs;
    } else if (stat(name.c_str(), &status) != 0) {
      std::cerr << "Error: file not found, " << name << std::endl;
      ok = false;
    }
  }
  // A second "-" would find standard input already drained.
  if (standard_inputs > 1) {
    std::cerr << "Error, - (standard input) may be given only once; a file named - is ./-"
              << std::endl;
    ok = false;
  } else if (!InputsAreDistinct(opt.files)) {
    ok = false;
  }
  return ok;
}

bool checkOutput(const ProgramOptions& opt) {
  // Text results without a file to go to would be lost. Sketch files are
  // named by -o followed by their pair; without -o, by their pair alone
  // (_Q_0_k_31) in the working folder, which scripts rely on.
  if (opt.output.empty() && !opt.binary) {
    std::cerr << "Missing output file" << std::endl;
    return false;
  }
  if (WritesToStandardOutput(opt.output) && opt.binary) {
    std::cerr << "Error: --binary writes sketch files, which cannot go to standard output (-o -)"
              << std::endl;
    return false;
  }
  return true;
}

// Takes two steps because text that is not a number leaves opt.threads at its earlier value, which
// may look fine. "x" is caught by its text; "0" or "-3" converts, reaches opt.threads and is
// caught by the range test.
bool checkThreads(const ProgramOptions& opt) {
  if (opt.given.threads && !WholeNumber(*opt.given.threads)) {
    reportInvalid("threads", *opt.given.threads, "Value must be a whole number of at least 1");
    return false;
  }
  if (opt.threads < 1) {
    std::cerr << "Threads need to be positive" << std::endl;
    return false;
  }
  return true;
}

bool checkCutoffs(const ProgramOptions& opt) {
  bool ok = true;
  for (const std::string& text : opt.given.q) {
    // The limit follows the quality offset: 94 with offset 33, 63 with offset 64, so "-q 70"
    // passes or fails depending on --q64.
    if (!CutoffValue(text, opt)) {
      reportInvalid("quality-cutoff", text,
                    "Value must be between 0 and " + std::to_string(LargestCutoff(opt)));
      ok = false;
    }
  }
  return ok;
}

// Checks the typed text when there is one, otherwise the value already in opt.e. Text that is not
// a number leaves e empty and fails just as a number out of range does.
bool checkErrorRate(const ProgramOptions& opt) {
  std::optional<double> e = opt.e;
  std::ostringstream text;
  if (opt.given.error_rate) {
    e = RealNumber(*opt.given.error_rate);
    text << *opt.given.error_rate;
  } else {
    text << opt.e;
  }
  if (e && ErrorRateInRange(*e)) return true;
  // A stream prints the lower bound in scientific form; std::to_string would show 1.7e-9 as
  // 0.000000.
  std::ostringstream allowed;
  allowed << "Value must be a number from " << kSmallestErrorRate << " to " << kLargestErrorRate;
  reportInvalid("error-rate", text.str(), allowed.str());
  return false;
}

bool checkSeed(const ProgramOptions& opt) {
  if (!opt.given.seed || SeedValue(*opt.given.seed)) return true;
  reportInvalid("seed", *opt.given.seed,
                "Value must be a whole number from -2147483648 to 2147483647");
  return false;
}

// The spectrum's options; --hist-max and --hist-memory are checked with or
// without --hist, so that a typo is never silently ignored.
bool checkHist(const ProgramOptions& opt) {
  bool ok = true;
  if (opt.given.hist_max && !HistMaxValue(*opt.given.hist_max)) {
    reportInvalid("hist-max", *opt.given.hist_max,
                  "Value must be a whole number from 1 to " + std::to_string(kLargestHistoMaxBin));
    ok = false;
  }
  if (opt.given.hist_memory && !HistMemoryValue(*opt.given.hist_memory)) {
    reportInvalid(
        "hist-memory", *opt.given.hist_memory,
        "Value must be a whole number of MiB from 1 to " + std::to_string(kMaxSpectrumMiB));
    ok = false;
  }
  // The remaining rules concern only a run that writes a spectrum, so without --hist the xor kind
  // is accepted.
  if (!opt.hist) return ok;
  if (opt.hist->empty()) {
    std::cerr << "Error: --hist needs a file name prefix" << std::endl;
    ok = false;
  }
  // Xor values of different k-mers collide far more often than hashing
  // allows for: a sample of them would merge distinct k-mers' counts.
  if (opt.hash_kind == HashKind::Xor) {
    std::cerr << "Error: --hist needs --hash=min: the xor kind makes distinct k-mers collide"
              << std::endl;
    ok = false;
  }
  return ok;
}

}  // namespace

bool CheckOptions(ProgramOptions& opt) {
  // Every check runs, so that one run lists every problem. An option that
  // getopt_long refused (it has said why) is one of them: running on without
  // it would quietly do something other than what was asked.
  bool ok = !opt.given.bad_option;
  ok = checkKmerSizes(opt) && ok;
  ok = checkFiles(opt) && ok;
  ok = checkThreads(opt) && ok;
  ok = checkCutoffs(opt) && ok;
  ok = checkErrorRate(opt) && ok;
  ok = checkSeed(opt) && ok;
  if (opt.hash_kind != HashKind::Xor && opt.hash_kind != HashKind::Min) {
    std::cerr << "Error, invalid value for hash: value must be xor or min" << std::endl;
    ok = false;
  }
  ok = checkOutput(opt) && ok;
  ok = checkHist(opt) && ok;
  return ok;
}

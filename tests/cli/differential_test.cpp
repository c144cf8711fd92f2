// Random inputs of a few megabytes, past the sizes at which the threaded
// readers and hashers take over (segments of a file or a stream, long
// records that make a stream's cut reach further, reads past the eight-read
// pass, several cutoffs per k, upper levels shared between threads, tiny
// tables that fill), each given in several containers and run at several
// -t. Faults there give wrong numbers with exit status 0, so every run is
// held to the sequential run on the plain file, byte for byte, and F1 to a
// count made here.
//
// CORVANE_DIFF_CASES, CORVANE_DIFF_SEED and CORVANE_DIFF_FIRST choose other
// cases (a long run: many of them); CORVANE_DIFF_KEEP names a folder that
// receives the text of each failing case.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DiffCase.h"

namespace cli_test {
namespace {

const std::vector<std::string> kThreads = {"1", "2", "3", "8"};

// A run that waits for ever (a pipe read twice) fails instead of hanging.
constexpr unsigned kSecondsAllowed = kSanitizerBuild ? 900 : 180;

struct Settings {
  uint64_t seed = 1;
  uint64_t first = 0;
  // The sanitizer builds look for memory errors, which fewer cases find as well.
  uint64_t cases = kSanitizerBuild ? 3 : 6;
  std::string keep;
};

uint64_t NumberFromEnvironment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::stoull(text) : fallback;
}

Settings SettingsFromEnvironment() {
  Settings s;
  s.seed = NumberFromEnvironment("CORVANE_DIFF_SEED", s.seed);
  s.first = NumberFromEnvironment("CORVANE_DIFF_FIRST", s.first);
  s.cases = NumberFromEnvironment("CORVANE_DIFF_CASES", s.cases);
  if (const char* keep = std::getenv("CORVANE_DIFF_KEEP")) s.keep = keep;
  return s;
}

// True when the two files hold the same bytes; read in pieces, as sketch
// files run to megabytes each.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> pa(1 << 20), pb(1 << 20);
  for (;;) {
    fa.read(pa.data(), static_cast<std::streamsize>(pa.size()));
    fb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(pa.begin(), pa.begin() + fa.gcount(), pb.begin()))
      return false;
    if (fa.gcount() == 0) return true;
  }
}

void ExpectSameSketches(const std::string& dir, const std::string& reference,
                        const std::string& label) {
  const std::vector<std::string> names = EntriesOf(reference);
  EXPECT_FALSE(names.empty()) << label;
  EXPECT_EQ(EntriesOf(dir), names) << label;
  for (const std::string& name : names)
    EXPECT_TRUE(SameBytes(dir + "/" + name, reference + "/" + name))
        << label << "\n  sketch file " << name << " differs";
}

// One run of a case and where it writes.
struct PlannedRun {
  std::unique_ptr<ContainerRun> run;
  std::string output;  // the results file, or the folder of the sketch files
  bool binary = false;
};

class CaseRuns {
 public:
  explicit CaseRuns(const DiffCase& c) : case_(c) {
    WriteFile(plain(), c.text);
    // With sketch files, those of the second container at every -t are held
    // to the sequential run's on the plain file: their results are read
    // from them, so its results files are left out.
    for (size_t ci = 0; ci < c.containers.size(); ++ci) {
      const bool binary = c.options.binary && ci == 1;
      for (const std::string& t : kThreads) add(ci, t, binary);
      if (c.options.binary && ci == 0) add(ci, kThreads[0], true);
    }
    for (PlannedRun& p : runs_) results_.push_back(p.run->wait());
  }

  void check() const {
    const PlannedRun* reference[2] = {nullptr, nullptr};  // the first of each kind
    for (size_t i = 0; i < runs_.size(); ++i) {
      const PlannedRun& p = runs_[i];
      const std::string label = case_.describe() + "\n  run: " + p.run->describe();
      const ProgramResult& r = results_[i];
      EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(r.out, "") << label;
      const PlannedRun*& first = reference[p.binary];
      if (!first) {
        first = &p;
        if (!p.binary) expectExactTotals(ReadFile(p.output), label);
      } else if (p.binary) {
        ExpectSameSketches(p.output, first->output, label);
      } else {
        EXPECT_EQ(ReadFile(p.output), ReadFile(first->output)) << label;
      }
    }
  }

 private:
  std::string plain() const { return work_.path("reads"); }

  void add(size_t container, const std::string& t, bool binary) {
    const std::string name =
        (binary ? "sketches_" : "results_") + std::to_string(container) + "_t" + t;
    std::vector<std::string> args = case_.options.args();
    PlannedRun p;
    p.binary = binary;
    p.output = work_.path(name);
    if (binary) {
      EXPECT_EQ(::mkdir(p.output.c_str(), 0755), 0) << p.output;
      args.insert(args.end(), {"--binary", "-o", p.output + "/sketch"});
    } else {
      args.insert(args.end(), {"--tsv", "-o", p.output});
    }
    args.insert(args.end(), {"-t", t});
    p.run = std::make_unique<ContainerRun>(args, case_.containers[container], plain(), work_, name,
                                           kSecondsAllowed);
    runs_.push_back(std::move(p));
  }

  // F1 of every pair is the number of windows whose bases are not N/n and,
  // in FASTQ records, have qualities of at least Q + 33.
  void expectExactTotals(const std::string& tsv, const std::string& label) const {
    const std::vector<ResultRow> rows = ParseTsv(tsv);
    const RunOptions& o = case_.options;
    ASSERT_EQ(rows.size(), o.q.size() * o.k.size()) << label << "\n" << tsv;
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> exact;
    for (const ResultRow& row : rows) {
      const auto pair = std::make_pair(row.q, static_cast<uint64_t>(row.k));
      if (!exact.count(pair)) exact[pair] = CountKmers(case_.reads, row.q, pair.second);
      EXPECT_EQ(row.F1, exact[pair]) << label << "\n" << row;
      EXPECT_LE(row.F0, row.F1) << label << "\n" << row;
      EXPECT_LE(row.f1, row.F0) << label << "\n" << row;
    }
  }

  const DiffCase& case_;
  TempDir work_;
  std::vector<PlannedRun> runs_;
  std::vector<ProgramResult> results_;
};

const Settings& TheSettings() {
  static const Settings settings = SettingsFromEnvironment();
  return settings;
}

class Differential : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Differential, EveryContainerAndThreadCountGivesTheSequentialResults) {
  const Settings& s = TheSettings();
  const DiffCase c = DrawCase(s.seed, GetParam());
  CaseRuns(c).check();
  if (HasFailure() && !s.keep.empty())
    WriteFile(s.keep + "/case_" + std::to_string(GetParam()) + ".txt", c.text);
}

INSTANTIATE_TEST_SUITE_P(Drawn, Differential,
                         ::testing::Range(TheSettings().first,
                                          TheSettings().first + TheSettings().cases),
                         [](const ::testing::TestParamInfo<uint64_t>& info) {
                           return "case_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace cli_test

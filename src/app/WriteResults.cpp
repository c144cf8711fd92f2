/*
 * Names and writes the files of a run: text results or one sketch file per pair, plus spectra with
 * --hist. OutputNames lists the paths for the two checks, OutputsLookWritable and
 * OutputSparesInputs, and the writers build theirs with the same name functions, so a change to a
 * name or a condition must be made on both sides. Pairs go by cutoff first, then size, and the
 * hashers must be in that order. AttachSpectrumSamples has to run before WriteSpectra, which reads
 * the samples it sets up.
 */
#include "app/WriteResults.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "io/source/InputName.h"
#include "output/OutputFile.h"
#include "output/OutputTarget.h"
#include "sketch/SketchFile.h"
#include "spectrum/SpectrumFile.h"
#include "spectrum/SpectrumHisto.h"

// Output "out" with q 20 and k 31 gives "out_Q_20_k_31"; the histogram and spectrum names add
// their suffix to this.
std::string SketchFileName(const std::string& output, uint64_t q, int32_t k) {
  return output + "_Q_" + std::to_string(q) + "_k_" + std::to_string(k);
}

std::string HistoFileName(const std::string& prefix, uint64_t q, int32_t k) {
  return SketchFileName(prefix, q, k) + ".histo";
}

std::string SpectrumFileName(const std::string& output, uint64_t q, int32_t k) {
  return SketchFileName(output, q, k) + ".spectrum";
}

// Matters for text results only: with --binary the output is a prefix, so "-" there gives files
// such as "-_Q_20_k_31".
bool WritesToStandardOutput(const std::string& output) {
  return output == "-";
}

std::vector<std::string> OutputNames(const ProgramOptions& opt) {
  std::vector<std::string> names;
  if (!opt.binary) {
    if (!WritesToStandardOutput(opt.output)) names.push_back(opt.output);
  } else {
    for (uint64_t q : opt.q)
      for (int32_t k : opt.k) names.push_back(SketchFileName(opt.output, q, k));
  }
  // Past this point come the spectrum files, which are listed even when the text results go to
  // standard output.
  if (!opt.hist) return names;
  for (uint64_t q : opt.q) {
    for (int32_t k : opt.k) {
      names.push_back(HistoFileName(*opt.hist, q, k));
      if (opt.binary) names.push_back(SpectrumFileName(opt.output, q, k));
    }
  }
  return names;
}

bool OutputsLookWritable(const ProgramOptions& opt) {
  // Every name is told, as the end of the run would tell every file it could
  // not write.
  bool ok = true;
  for (const std::string& name : OutputNames(opt)) {
    if (OutputLooksWritable(name)) continue;
    std::cerr << "Error: could not write to file " << name << std::endl;
    ok = false;
  }
  return ok;
}

namespace {

// Inode numbers repeat from one file system to another, so the device must match too.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What an input name leads to; "-" is whatever standard input reads.
bool statInput(const std::string& name, struct stat& status) {
  // Standard input has no path to look up, but its descriptor tells which file was redirected into
  // it.
  if (IsStandardInput(name)) return ::fstat(STDIN_FILENO, &status) == 0;
  return ::stat(name.c_str(), &status) == 0;
}

std::string describeInput(const std::string& name) {
  return IsStandardInput(name) ? InputLabel(name) : "input file " + name;
}

}  // namespace

bool OutputSparesInputs(const ProgramOptions& opt) {
  std::vector<struct stat> inputs(opt.files.size());
  // An input that could not be looked up leaves its struct stat without meaning, so it is kept out
  // of the comparison below.
  std::vector<bool> found(opt.files.size());
  for (size_t i = 0; i < opt.files.size(); ++i) found[i] = statInput(opt.files[i], inputs[i]);
  for (const std::string& output : OutputNames(opt)) {
    // An output that does not exist yet fails the lookup and is passed over: there is nothing to
    // replace. As stat follows links, an output that is a link to an input is caught.
    struct stat out;
    // Only a regular file can be destroyed by being replaced: a terminal or
    // a pipe may well be both read and written.
    if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) continue;
    for (size_t i = 0; i < opt.files.size(); ++i) {
      if (found[i] && sameFile(inputs[i], out)) {
        std::cerr << "Error: output file " << output << " is the same file as "
                  << describeInput(opt.files[i]) << std::endl;
        return false;
      }
    }
  }
  return true;
}

namespace {

bool writeSketchFiles(const ProgramOptions& opt, const std::vector<ReadQualityHasher>& hashers) {
  bool ok = true;
  for (size_t i = 0; i < opt.q.size(); ++i) {
    for (size_t j = 0; j < opt.k.size(); ++j) {
      // With 2 cutoffs and 3 sizes, the second cutoff and third size (i = 1, j = 2) are at 1 * 3 +
      // 2 = 5.
      const ReadQualityHasher& h = hashers[i * opt.k.size() + j];
      // The write stands left of && so that it still runs after an earlier pair has failed.
      ok = WriteSketchFile(h.counter, SketchFileName(opt.output, opt.q[i], opt.k[j])) && ok;
    }
  }
  return ok;
}

// The whole text is built in memory first, so both destinations get the same bytes.
std::string resultsText(const ProgramOptions& opt, const std::vector<ReadQualityHasher>& hashers) {
  std::ostringstream out;
  if (opt.tsv) out << "Q\tk\tF0\tf1\tF1\n";
  for (size_t i = 0; i < opt.q.size(); ++i) {
    for (size_t j = 0; j < opt.k.size(); ++j) {
      if (opt.tsv) {
        out << opt.q[i] << "\t" << opt.k[j] << "\t";
      } else {
        out << "Q = " << opt.q[i] << ", k = " << opt.k[j] << "\n";
      }
      out << hashers[i * opt.k.size() + j].counter.report(opt.tsv);
    }
  }
  return out.str();
}

}  // namespace

bool WriteResults(const ProgramOptions& opt, const std::vector<ReadQualityHasher>& hashers) {
  // Tested before the output name, since "-" has no special meaning with --binary.
  if (opt.binary) return writeSketchFiles(opt, hashers);
  if (WritesToStandardOutput(opt.output)) {
    // The flush pushes the text out now, so that a full disk or closed pipe shows in the stream's
    // state tested next.
    std::cout << resultsText(opt, hashers) << std::flush;
    if (std::cout) return true;
    std::cerr << "Error: could not write to standard output" << std::endl;
    return false;
  }
  if (!WriteFileAtomically(opt.output, resultsText(opt, hashers), nullptr, 0, nullptr, 0)) {
    std::cerr << "Error: could not write to file " << opt.output << std::endl;
    return false;
  }
  return true;
}

void TellRun(const ProgramOptions& opt, size_t threads, int decoders,
             const std::vector<ReadQualityHasher>& hashers) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  char memory[32];
  // Linux gives ru_maxrss in KiB, so 1536 prints as "1.5".
  std::snprintf(memory, sizeof(memory), "%.1f", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::cerr << "threads: " << threads << " hashing";
  if (decoders > 0) std::cerr << ", " << decoders << " decompressing";
  std::cerr << "; peak memory " << memory << " MiB" << std::endl;
  for (size_t i = 0; i < opt.q.size(); ++i) {
    for (size_t j = 0; j < opt.k.size(); ++j) {
      // A negative level means that there was none to read F0 from. Otherwise level 0 prints one
      // k-mer in 2, and level 3 one in 2 << 3 = 16.
      const int level = hashers[i * opt.k.size() + j].counter.F0Level();
      std::cerr << "Q " << opt.q[i] << ", k " << opt.k[j] << ": ";
      if (level < 0)
        std::cerr << "no k-mer" << std::endl;
      else
        std::cerr << "F0 from sketch level " << level << " (one k-mer in " << (uint64_t{2} << level)
                  << ")" << std::endl;
    }
  }
}

void AttachSpectrumSamples(const ProgramOptions& opt, std::vector<ReadQualityHasher>& hashers) {
  if (!opt.hist) return;
  const uint64_t capacity = SpectrumCapacityForMiB(opt.hist_memory);
  // The pair is taken from the hasher itself, not from its index, so this loop does not depend on
  // the order of the hashers.
  for (ReadQualityHasher& h : hashers) {
    SpectrumIdentity identity;
    // The seed the table was drawn from, as the sketch file records it.
    identity.hash_seed = h.counter.hash_seed;
    identity.hash_kind = h.counter.hash_kind;
    identity.pair = SketchPair{h.q_cutoff, h.k};
    SpectrumSample sample(identity, capacity);
    sample.mapTableOnHugePages();
    h.sample = SampleFeed(std::make_shared<SharedSample>(std::move(sample)));
  }
}

bool WriteSpectra(const ProgramOptions& opt, std::vector<ReadQualityHasher>& hashers) {
  if (!opt.hist) return true;
  bool ok = true;
  for (size_t i = 0; i < opt.q.size(); ++i) {
    for (size_t j = 0; j < opt.k.size(); ++j) {
      ReadQualityHasher& h = hashers[i * opt.k.size() + j];
      // Values still waiting in this hasher's buffer must reach the shared sample before it is
      // read, or the histogram and the saved sample would lack them.
      h.sample.flush();
      const SpectrumSample& sample = h.sample.shared()->sample();
      const std::string histo = HistoFileName(*opt.hist, opt.q[i], opt.k[j]);
      const std::string text = HistoText(sample, opt.hist_max, static_cast<unsigned>(opt.threads));
      // A failure is noted and the loop goes on, so one bad path does not cost the other pairs
      // their spectra.
      if (!WriteFileAtomically(histo, text, nullptr, 0, nullptr, 0)) {
        std::cerr << "Error: could not write to file " << histo << std::endl;
        ok = false;
      }
      if (!opt.binary) continue;
      std::string error;
      if (!SaveSpectrumSample(sample, SpectrumFileName(opt.output, opt.q[i], opt.k[j]), error)) {
        std::cerr << "Error: " << error << std::endl;
        ok = false;
      }
    }
  }
  return ok;
}

#include "app/WriteResults.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "sketch/SketchFile.h"

std::string SketchFileName(const std::string& output, uint64_t q, int32_t k) {
  return output + "_Q_" + std::to_string(q) + "_k_" + std::to_string(k);
}

std::string FirstOutputName(const ProgramOptions& opt) {
  if (!opt.binary) return opt.output;
  if (opt.q.empty() || opt.k.empty()) return "";
  return SketchFileName(opt.output, opt.q[0], opt.k[0]);
}

bool CanCreate(const std::string& name) {
  const std::string probe = name + ".probe." + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::cerr << "Error: could not write to file " << name << std::endl;
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

namespace {

bool writeSketchFiles(const ProgramOptions& opt, const std::vector<ReadQualityHasher>& hashers) {
  bool ok = true;
  for (size_t i = 0; i < opt.q.size(); ++i) {
    for (size_t j = 0; j < opt.k.size(); ++j) {
      const ReadQualityHasher& h = hashers[i * opt.k.size() + j];
      ok = h.counter.writeBinary(SketchFileName(opt.output, opt.q[i], opt.k[j])) && ok;
    }
  }
  return ok;
}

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
  if (opt.binary) return writeSketchFiles(opt, hashers);
  if (!WriteFileAtomically(opt.output, resultsText(opt, hashers), nullptr, 0, nullptr, 0)) {
    std::cerr << "Error: could not write to file " << opt.output << std::endl;
    return false;
  }
  return true;
}

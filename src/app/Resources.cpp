#include "app/Resources.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "sketch/StreamCounter.h"
#include "spectrum/SampleBuffer.h"
#include "spectrum/SpectrumSample.h"

namespace {

// How much memory the process may use, and what sets that bound (for the
// message when sketches do not fit).
struct MemoryLimit {
  double bytes = 0;  // 0: unknown
  const char* what = "";
};

double physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
}

// The memory limit of the control group (version 2, then version 1) as the
// process sees it; 0 when there is none. A process in a container that goes
// past it is killed, not refused memory, so it must be known beforehand.
double controlGroupLimit() {
  for (const char* path :
       {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) continue;
    char* end = nullptr;
    const double bytes = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && bytes > 0 ? bytes : 0.0;  // "max": none
  }
  return 0.0;
}

// The address-space limit (ulimit -v); 0 when there is none.
double addressSpaceLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0.0;
  return static_cast<double>(limit.rlim_cur);
}

MemoryLimit memoryLimit() {
  MemoryLimit limit{physicalMemory(), "of this machine"};
  const MemoryLimit others[] = {
      {controlGroupLimit(), "allowed by the memory limit of its control group"},
      {addressSpaceLimit(), "allowed by its address-space limit (ulimit -v)"}};
  for (const MemoryLimit& other : others) {
    if (other.bytes > 0 && (limit.bytes <= 0 || other.bytes < limit.bytes)) limit = other;
  }
  return limit;
}

double sketchMemory(const ProgramOptions& opt, size_t sets) {
  return SketchBytesFor(opt.e) * static_cast<double>(opt.q.size() * opt.k.size()) *
         static_cast<double>(sets);
}

std::string gibibytes(double bytes) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  return text;
}

}  // namespace

size_t HashingThreads(const ProgramOptions& opt) {
  size_t threads = static_cast<size_t>(std::max<int64_t>(1, opt.threads));
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores > 0) threads = std::min<size_t>(threads, cores);
  // Extra sketch sets may use at most half of the memory.
  const double budget = memoryLimit().bytes / 2;
  while (threads > 1 && budget > 0 && sketchMemory(opt, threads) > budget) --threads;
  return threads;
}

namespace {

// The spectrum samples: one table per pair whatever the thread count, and a
// buffer per hashing thread and pair.
double sampleMemory(const ProgramOptions& opt, size_t sets) {
  if (!opt.hist) return 0;
  const double pairs = static_cast<double>(opt.q.size() * opt.k.size());
  const double table = static_cast<double>(
      SpectrumSlotsFor(SpectrumCapacityForMiB(opt.hist_memory)) * sizeof(SampleEntry));
  const double buffers = static_cast<double>(sets) * sizeof(SampleBuffer);
  return pairs * (table + buffers);
}

}  // namespace

bool SketchesFitInMemory(const ProgramOptions& opt, size_t sets) {
  const double needed = sketchMemory(opt, sets) + sampleMemory(opt, sets);
  const MemoryLimit limit = memoryLimit();
  if (limit.bytes > 0 && needed > limit.bytes) {
    const size_t pairs = opt.q.size() * opt.k.size();
    std::cerr << "Error: the sketches need " << gibibytes(needed) << " of memory (" << pairs
              << (pairs == 1 ? " pair" : " pairs") << " at error rate " << opt.e;
    if (opt.hist) std::cerr << ", spectrum samples of " << opt.hist_memory << " MiB each";
    std::cerr << "), more than the " << gibibytes(limit.bytes) << " " << limit.what << std::endl;
    return false;
  }
  return true;
}

#include "app/Resources.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "sketch/StreamCounter.h"

namespace {

double physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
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
  const double budget = physicalMemory() / 2;
  while (threads > 1 && budget > 0 && sketchMemory(opt, threads) > budget) --threads;
  return threads;
}

bool SketchesFitInMemory(const ProgramOptions& opt, size_t sets) {
  const double needed = sketchMemory(opt, sets);
  const double available = physicalMemory();
  if (available > 0 && needed > available) {
    std::cerr << "Error: the sketches need " << gibibytes(needed) << " of memory ("
              << opt.q.size() * opt.k.size() << " pairs at error rate " << opt.e
              << "), more than the " << gibibytes(available) << " of this machine" << std::endl;
    return false;
  }
  return true;
}

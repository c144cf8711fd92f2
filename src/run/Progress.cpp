/*
 * Turns one sketch's estimates into a line of text and flushes it at once to a stream kept
 * process-wide.
 */
#include "run/Progress.h"

#include <iostream>

namespace {

// Not owned: the stream chosen must outlive every later PrintProgress call.
std::ostream* online_lines = &std::cout;

}  // namespace

void SendOnlineLinesTo(std::ostream& out) {
  online_lines = &out;
}

void PrintProgress(uint64_t reads, const StreamCounter& sketch) {
  // Taken once, so all four figures agree. The read count is cut to whole thousands: 1999 shows as
  // 1K.
  const StreamCounter::Estimates e = sketch.estimates();
  *online_lines << reads / 1000 << "K reads  -- " << sketch.readable(e.F0 - e.f1) << " repeated, "
                << sketch.readable(e.F0) << " distinct, " << sketch.readable(e.f1)
                << " singletons, " << sketch.readable(e.F1) << " total k-mers processed"
                << std::endl;
}

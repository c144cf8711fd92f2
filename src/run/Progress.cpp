#include "run/Progress.h"

#include <iostream>

void PrintProgress(uint64_t reads, const StreamCounter& sketch) {
  const uint64_t distinct = sketch.F0();
  const uint64_t singletons = sketch.f1();
  const uint64_t repeated = singletons > distinct ? 0 : distinct - singletons;
  std::cout << reads / 1000 << "K reads  -- " << sketch.readable(repeated) << " repeated, "
            << sketch.readable(distinct) << " distinct, " << sketch.readable(singletons)
            << " singletons, " << sketch.readable(sketch.total) << " total k-mers processed"
            << std::endl;
}

#pragma once

#include <cstddef>
#include <cstdint>

// What the readers of a run tell about their way through the input files, for
// the program's progress bar, which the engine does not know. The thread
// that reads tells it, a batch or a few thousand reads at a time, never the
// hashing; readers given null tell nothing.
class InputProgress {
 public:
  virtual ~InputProgress() = default;

  // Reading of files[index] begins.
  virtual void beginFile(size_t index) = 0;
  // `reads` more reads of `bases` bases were read; `consumed` bytes of
  // files[index] are taken.
  virtual void advance(size_t index, uint64_t reads, uint64_t bases, uint64_t consumed) = 0;
  // files[index] has been read (or could not be opened).
  virtual void endFile(size_t index, uint64_t consumed) = 0;
};

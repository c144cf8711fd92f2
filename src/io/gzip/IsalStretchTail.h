#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/gzip/DecodedStretch.h"
#include "io/gzip/DeflateInput.h"

struct inflate_state;

// Where the bytes of a stretch begin: a block start, with the text of its
// member before it.
struct TailStart {
  uint64_t bit;
  const uint8_t* dict;  // the last dict_size bytes before it (at most 32 KiB)
  size_t dict_size;
  bool stretch_start;  // no block of the stretch comes before it
};

// The rest of a stretch whose window is known, decoded by ISA-L into bytes:
// several times faster than symbols with markers. It ends where the stretch
// decoder would end it, at the first dynamic block at or past the stop bit,
// and goes on over member ends into the next members as it does.
//
// ISA-L does not stop at block boundaries, but it takes its input in any
// pieces and tells, after each, when it stands before a block header (the
// header's start is the bits it has taken, less those it holds and those it
// put aside for a header not yet whole). So it is given the stretch up to
// the stop bit at once, then up to just past the next stretch's start when
// that is known (a header cannot be whole in the few bits past it, so it
// stops there if a block begins there), else small pieces. A boundary
// passed inside a piece only makes the stretch end later (at another real
// boundary), which the chaining of the stretches catches.
class IsalStretchTail {
 public:
  IsalStretchTail();
  ~IsalStretchTail();
  IsalStretchTail(const IsalStretchTail&) = delete;
  IsalStretchTail& operator=(const IsalStretchTail&) = delete;

  // Decodes from `start` into out[0, capacity) as bytes text_before on of
  // the stretch's text: adds its member marks to `result`, sets its size
  // and how it ends (never kRejected nor kNoStart). ISA-L's faults are
  // kFault: what it refuses is never handed out.
  StretchEnd decode(DeflateInput& in, const TailStart& start, uint64_t stop_bit,
                    const StretchNews* news, uint8_t* out, size_t capacity, size_t text_before,
                    DecodedStretch& result);

 private:
  void begin(DeflateInput& in, const TailStart& start, uint8_t* out, size_t room);
  std::unique_ptr<inflate_state> state_;
};

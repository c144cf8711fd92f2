// Spectrum sample files as a merge of runs takes them: a file that loads is
// written back byte for byte (one sample has one file), loads a second time,
// merges with that copy (every count doubled, nothing else moved) and gives a
// histogram.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "spectrum/SpectrumFile.h"
#include "spectrum/SpectrumHisto.h"

namespace {

// Writing a sample back, merging and the histogram walk every slot of its
// table; a table beyond this size only slows the fuzzer down, and its file
// has already passed every check of the loader.
constexpr uint64_t kWalkedTableBytes = uint64_t{16} << 20;

uint64_t Doubled(uint64_t total) {
  return total > UINT64_MAX / 2 ? UINT64_MAX : 2 * total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStreams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryFile file(data, size);
  std::string error;
  std::optional<SpectrumSample> sample = LoadSpectrumSample(file.path(), error);
  if (!sample) {
    Expect(!error.empty(), "a refused file says why");
    return 0;
  }
  if (sample->tableBytes() > kWalkedTableBytes) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  Expect(EncodeSpectrumSample(*sample) == input, "a loaded file is written back as it was");
  (void)HistoText(*sample, 100);
  (void)EstimatesOf(*sample);

  std::optional<SpectrumSample> again = LoadSpectrumSample(file.path(), error);
  Expect(again.has_value(), "a file that loaded once loads again");
  const uint64_t entries = sample->size(), total = sample->total();
  const unsigned halvings = sample->halvings();
  Expect(sample->merge(*again, error), "a sample merges with its own copy");
  Expect(sample->size() == entries && sample->halvings() == halvings,
         "merging a copy keeps the same values");
  Expect(sample->total() == Doubled(total), "merging a copy doubles the total");
  (void)HistoText(*sample, 3);
  return 0;
}

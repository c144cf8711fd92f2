// The alignment path: a SAM, BAM or CRAM file, told apart by its content, read
// twice. Once as the threaded run reads it: records handed over packed (two
// bases a byte, raw Phred values) into a batch that the hashing side decodes.
// Once as text reads, as the one-thread run reads it. Both must give the same
// reads, fail alike and fill the same sketches.
// Then the runs themselves: the -t 1 run against the threaded run (2 or 3
// hashing threads, each filling sketches of its own, merged at the end),
// which hands a BAM file's blocks to the hashing threads compressed and
// leaves what is out of the ordinary to htslib.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzHashing.h"
#include "FuzzSupport.h"
#include "hash/PairGroups.h"
#include "io/bam/BamSource.h"
#include "run/BamBlockProducer.h"
#include "run/ReadBatch.h"

namespace {

struct Outcome {
  bool opened = false;
  bool failed = false;
  ReadBatch reads;  // as text
  std::vector<ReadQualityHasher>& hashers;

  explicit Outcome(size_t slot) : hashers(EmptySmallPairs(slot)) {}
};

// The threaded run's hand-over: packed records into a batch, decoded and
// hashed a batch at a time by the hashing side.
void ReadPacked(const MemoryFile& file, Outcome& out) {
  std::unique_ptr<ReadSource> source = OpenBamSource(file.path(), 0, "");
  out.opened = source != nullptr;
  if (!source) return;
  ReadBatch packed;
  PackedRead read;
  while (source->nextPacked(read)) packed.addPacked(read);
  out.failed = source->failed();
  out.reads.addDecoded(packed);
  std::vector<ReadView> views;
  out.reads.views(0, out.reads.entries.size(), views);
  PairGroups(out.hashers).processReads(views.data(), views.size());
}

// The one-thread run: decoded reads, each hashed at once.
void ReadAsText(const MemoryFile& file, Outcome& out) {
  std::unique_ptr<ReadSource> source = OpenBamSource(file.path(), 0, "");
  out.opened = source != nullptr;
  if (!source) return;
  PairGroups pairs(out.hashers);
  ReadView read;
  while (source->next(read)) {
    out.reads.add(read);
    pairs.processRead(read.seq, read.len, read.qual);
  }
  out.failed = source->failed();
}

// The -t 1 run and the threaded run of the file, which must agree.
void CompareRuns(const MemoryFile& file, size_t threads, uint64_t chunk_reads) {
  const std::vector<std::string> files = {file.path()};
  std::vector<ReadQualityHasher>& in_order = EmptySmallPairs(2);
  const bool read_in_order = HashInOrder(
      files, [](const std::string& path) { return OpenBamSource(path, 0, ""); }, in_order);
  const int decoders = static_cast<int>(threads);
  BamBlockProducer blocks(files, [decoders](const std::string& path) {
    return OpenBamSourceForBlocks(path, decoders, "");
  });
  std::vector<ReadQualityHasher>& on_threads = EmptySmallPairs(3);
  Expect(HashOnThreads(blocks, threads, chunk_reads, on_threads) == read_in_order,
         "the threaded run fails as the -t 1 run");
  Expect(SameSketches(in_order, on_threads), "the threaded run fills the sketches of the -t 1 run");
}

bool SameReads(const ReadBatch& a, const ReadBatch& b) {
  std::vector<ReadView> x, y;
  a.views(0, a.entries.size(), x);
  b.views(0, b.entries.size(), y);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].len != y[i].len || (x[i].qual == nullptr) != (y[i].qual == nullptr)) return false;
    if (std::string(x[i].seq, x[i].len) != std::string(y[i].seq, y[i].len)) return false;
    if (x[i].qual && std::string(x[i].qual, x[i].len) != std::string(y[i].qual, y[i].len))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStreams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryFile file(data, size);
  Outcome packed(0), text(1);
  ReadPacked(file, packed);
  ReadAsText(file, text);
  Expect(packed.opened == text.opened, "the file opens both times or neither");
  Expect(SameReads(packed.reads, text.reads), "packed and text reads agree");
  Expect(packed.failed == text.failed, "both readings fail alike");
  Expect(SameSketches(packed.hashers, text.hashers), "both readings fill the same sketches");
  // The threaded run starts threads and sketches of their own, which costs
  // the fuzzer far more than the input: one input in four takes it.
  if (size % 4 == 0) CompareRuns(file, 2 + size / 4 % 2, 1 + size % 7);
  return 0;
}

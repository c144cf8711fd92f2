// The FASTA/FASTQ path as the runs take it. The same bytes go through the
// record reader of the one-thread run and through the chunker of the threaded
// run, whose chunks are parsed again on their own as a hashing thread parses
// them; both hash what they get. The chunker is built to cut exactly where the
// continuous reader would start a record, so both must give the same reads,
// fail alike and fill the same sketches. Input that starts with the gzip magic
// is decompressed as the programs decompress a .gz file. Plain and BGZF input
// is also read as the threaded run reads a large file: in segments, each
// proven before it is used, and from where the proven ones end by the chunker.
// Last, the runs themselves: the -t 1 run's reading and hashing against the
// threaded run's (2 or 3 hashing threads, each filling sketches of its own,
// merged at the end), once on the input as a file, read in segments by the
// hashing threads where it is plain or BGZF, and once through a pipe, cut
// by the reading thread as a stream that can be read only once. Gzip input is
// also decoded in stretches on threads as a large gzip file is, and plain
// input compressed (in blocks of sizes from the input) and decoded so: the
// same bytes and error as the sequential reader's.
#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FuzzHashing.h"
#include "FuzzSupport.h"
#include "hash/PairGroups.h"
#include "io/fastx/FastxChunker.h"
#include "io/fastx/FastxSource.h"
#include "io/fastx/FastxSplit.h"
#include "io/gzip/FileBytes.h"
#include "io/gzip/ParallelGzipSource.h"
#include "io/source/ByteSource.h"
#include "run/BatchProducer.h"
#include "run/ReadBatch.h"

namespace {

// How the input is handed over. Small pieces, blocks and chunks make every
// cut and refill happen within a few bytes; they come from the input's size,
// so that a saved input replays the same way.
struct Slicing {
  size_t piece;          // bytes per read() of the plain source
  size_t block;          // bytes the chunker asks for at a time
  uint64_t chunk_bytes;  // a chunk ends at the record that reaches this size
  uint64_t chunk_reads;  // or after this many reads
  uint64_t segment;      // bytes of a segment (three at least fit the input)
};

Slicing SlicingFor(size_t size) {
  return Slicing{1 + size % 7, 1 + size % 13, 1 + size % 61, 1 + size % 5,
                 std::max<size_t>(1, size / (3 + size % 5))};
}

bool IsGzip(const uint8_t* data, size_t size) {
  return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size), slicing_(SlicingFor(size)) {
    if (IsGzip(data, size)) file_ = std::make_unique<MemoryFile>(data, size);
  }

  bool gzip() const { return file_ != nullptr; }

  // A fresh byte source over the whole input.
  std::unique_ptr<ByteSource> bytes() const {
    if (file_) return OpenFileBytes(file_->path(), 0);
    return MakeMemorySource(reinterpret_cast<const char*>(data_), size_, slicing_.piece);
  }

  const Slicing& slicing() const { return slicing_; }

 private:
  const uint8_t* data_;
  size_t size_;
  Slicing slicing_;
  std::unique_ptr<MemoryFile> file_;
};

struct Outcome {
  ReadBatch reads;
  bool failed = false;
  std::vector<ReadQualityHasher>& hashers;

  explicit Outcome(size_t slot) : hashers(EmptySmallPairs(slot)) {}
};

// The one-thread run: one read after the other, each hashed at once.
void ReadContinuously(const Input& input, Outcome& out) {
  std::unique_ptr<ByteSource> bytes = input.bytes();
  Expect(bytes != nullptr, "the input opens");
  std::unique_ptr<ReadSource> source = MakeFastxSource(std::move(bytes), "input");
  PairGroups pairs(out.hashers);
  ReadView read;
  while (source->next(read)) {
    if (read.len == 0) continue;
    out.reads.add(read);
    pairs.processRead(read.seq, read.len, read.qual);
  }
  out.failed = source->failed();
}

// A chunk parsed again on its own, as a hashing thread parses it; a chunk
// holds whole records only, so this never fails.
void ParseChunk(const std::string& chunk, ReadBatch& parsed) {
  std::unique_ptr<ReadSource> records =
      MakeFastxSource(MakeMemorySource(chunk.data(), chunk.size()), "");
  ReadView read;
  while (records->next(read)) parsed.add(read);
  Expect(!records->failed(), "a chunk parses without an error");
}

// The threaded run: chunks cut by the reading thread, parsed and hashed by
// the hashing side a chunk at a time.
void ReadInChunks(const Input& input, Outcome& out) {
  std::unique_ptr<ByteSource> bytes = input.bytes();
  Expect(bytes != nullptr, "the input opens");
  const Slicing& s = input.slicing();
  FastxChunker chunker(std::move(bytes), "input", s.block);
  PairGroups pairs(out.hashers);
  std::string chunk;
  ReadBatch parsed;
  std::vector<ReadView> views;
  uint64_t count = 0;
  while (chunker.next(chunk, s.chunk_bytes, s.chunk_reads, count)) {
    parsed.clear();
    ParseChunk(chunk, parsed);
    Expect(parsed.reads == count, "a chunk holds the number of reads the chunker counted");
    parsed.views(0, parsed.entries.size(), views);
    pairs.processReads(views.data(), views.size());
    for (const ReadView& read : views) out.reads.add(read);
  }
  out.failed = chunker.failed();
}

// A plain or BGZF input as a file split into segments: each segment taken in turn
// (as hashing threads take them), parsed where it lies or again on its own,
// then the rest cut by the chunker from where the proven segments end.
void ReadInSegments(const uint8_t* data, size_t size, const Input& input, Outcome& out) {
  const MemoryFile file(data, size);
  const Slicing& s = input.slicing();
  std::shared_ptr<FastxSplit> split =
      FastxSplit::Make(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC), s.segment);
  Expect(split != nullptr || input.gzip(), "a plain input of three segments is split");
  if (!split) return ReadInChunks(input, out);
  PairGroups pairs(out.hashers);
  FastxSplit::Text text;
  ReadBatch parsed;
  std::vector<ReadView> views;
  for (uint64_t i = 0; i < split->segments(); ++i) {
    if (!split->take(i, text)) continue;
    if (text.in_place) {
      views = text.reads;
    } else {
      parsed.clear();
      ParseChunk(std::string(text.data(), text.size), parsed);
      parsed.views(0, parsed.entries.size(), views);
    }
    pairs.processReads(views.data(), views.size());
    for (const ReadView& read : views) out.reads.add(read);
  }
  const FastxSplit::Resume resume = split->resume(split->segments());
  FastxChunker chunker(split->bytesFrom(resume.offset, "input"), "input", s.block,
                       kRecordBasesLimit, UINT64_MAX, resume.records);
  std::string chunk;
  uint64_t count = 0;
  while (chunker.next(chunk, s.chunk_bytes, s.chunk_reads, count)) {
    parsed.clear();
    ParseChunk(chunk, parsed);
    parsed.views(0, parsed.entries.size(), views);
    pairs.processReads(views.data(), views.size());
    for (const ReadView& read : views) out.reads.add(read);
  }
  out.failed = chunker.failed();
}

// The -t 1 run of the input named `path`, into `hashers`; false when its
// reading failed.
bool RunInOrder(const std::string& path, std::vector<ReadQualityHasher>& hashers) {
  return HashInOrder(
      {path}, [](const std::string& name) { return OpenFastxSource(name); }, hashers);
}

// The threaded run of the input named `path`, at -t `threads`, into
// `hashers`: plain and BGZF files in several segments of the input's
// slicing, others cut as they are read.
bool RunOnThreads(const std::string& path, const Input& input, size_t threads,
                  std::vector<ReadQualityHasher>& hashers) {
  const std::vector<std::string> files = {path};
  FastxChunkProducer producer(files, input.gzip() ? 1 : 0, 1, nullptr, input.slicing().segment);
  return HashOnThreads(producer, threads, input.slicing().chunk_reads, hashers);
}

// The -t 1 run and the threaded run of the input, each reading a copy of its
// own in a `Container` (a file, or a pipe that can be read only once), must
// agree.
template <typename Container>
void CompareRuns(const uint8_t* data, size_t size, const Input& input, const char* what) {
  const Container for_one(data, size), for_threads(data, size);
  if (for_one.path().empty() || for_threads.path().empty()) return;
  std::vector<ReadQualityHasher>& in_order = EmptySmallPairs(3);
  std::vector<ReadQualityHasher>& on_threads = EmptySmallPairs(4);
  const bool read_in_order = RunInOrder(for_one.path(), in_order);
  const size_t threads = 2 + size / 4 % 2;
  const bool read_on_threads = RunOnThreads(for_threads.path(), input, threads, on_threads);
  if (read_in_order != read_on_threads || !SameSketches(in_order, on_threads)) {
    std::fprintf(stderr, "the -t 1 and the -t %zu run of the input as a %s differ\n", threads,
                 what);
    Expect(read_in_order == read_on_threads, "the threaded run fails as the -t 1 run");
    Expect(false, "the threaded run fills the sketches of the -t 1 run");
  }
}

bool SameReads(const ReadBatch& a, const ReadBatch& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const ReadBatch::Entry &x = a.entries[i], &y = b.entries[i];
    const bool x_qual = x.qual != ReadBatch::kNoQuality, y_qual = y.qual != ReadBatch::kNoQuality;
    if (x.len != y.len || x_qual != y_qual) return false;
    if (a.text.compare(x.seq, x.len, b.text, y.seq, y.len) != 0) return false;
    if (x_qual && a.text.compare(x.qual, x.len, b.text, y.qual, y.len) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceStreams();
  return 0;
}

namespace {

std::string Drain(ByteSource& source) {
  std::string text;
  char buf[4096];
  for (int n; (n = source.read(buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Gzip of `data`, its deflate blocks ended every few bytes (full and sync
// flushes, so that stored and byte-aligned blocks come too).
std::string Compressed(const uint8_t* data, size_t size) {
  z_stream z{};
  deflateInit2(&z, 1 + static_cast<int>(size % 9), Z_DEFLATED, 15 + 16, 8,
               size % 5 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(size)) + 64 * (size / 16 + 1), '\0');
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const size_t step = 1 + size % 29;
  for (size_t at = 0; at < size; at += step) {
    z.next_in = const_cast<Bytef*>(data + at);
    z.avail_in = static_cast<uInt>(std::min(step, size - at));
    deflate(&z, (at / step) % 3 == 0   ? Z_FULL_FLUSH
                : (at / step) % 3 == 1 ? Z_SYNC_FLUSH
                                       : Z_BLOCK);
  }
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The gzip file at `path` decoded in stretches of a few bytes on threads:
// the sequential reader's bytes and error.
void DecodeInStretches(const std::string& path, size_t size) {
  std::unique_ptr<ByteSource> sequential = OpenFileBytes(path, 0);
  const std::string expected = Drain(*sequential);
  GzipSplitShape shape;
  shape.stretch_bytes = 1 + size % 37;
  shape.stretch_symbols = 300 + size % 4001;
  std::unique_ptr<ByteSource> split =
      MakeParallelGzipSource(InputFile::Open(path), 1 + static_cast<int>(size % 3), shape);
  Expect(Drain(*split) == expected, "the stretches give the sequential reader's bytes");
  Expect(split->error() == sequential->error(), "the stretches fail as the sequential reader");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input(data, size);
  if (input.gzip()) {
    const MemoryFile file(data, size);
    DecodeInStretches(file.path(), size);
  } else {
    const std::string gz = Compressed(data, size);
    const MemoryFile file(reinterpret_cast<const uint8_t*>(gz.data()), gz.size());
    DecodeInStretches(file.path(), size);
  }
  Outcome continuous(0), chunked(1);
  ReadContinuously(input, continuous);
  ReadInChunks(input, chunked);
  Expect(SameReads(continuous.reads, chunked.reads), "the chunks give the continuous reads");
  Expect(continuous.failed == chunked.failed, "both readers fail alike");
  Expect(SameSketches(continuous.hashers, chunked.hashers), "both runs fill the same sketches");
  // The threaded run starts threads and sketches of their own, which costs
  // the fuzzer far more than the input: one input in four takes it. A pipe
  // is read once, with no second look at a damaged gzip member, so it is
  // held to a pipe.
  if (size % 4 == 0) {
    CompareRuns<MemoryFile>(data, size, input, "file");
    CompareRuns<PipedInput>(data, size, input, "pipe");
  }
  if (size < 3 || (input.gzip() && CompressionOfStart(data, size) != Compression::Bgzf)) return 0;
  Outcome segmented(2);
  ReadInSegments(data, size, input, segmented);
  Expect(SameReads(continuous.reads, segmented.reads), "the segments give the continuous reads");
  Expect(continuous.failed == segmented.failed, "segments and continuous reader fail alike");
  Expect(SameSketches(continuous.hashers, segmented.hashers),
         "the segments fill the same sketches");
  return 0;
}

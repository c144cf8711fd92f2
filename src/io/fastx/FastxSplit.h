#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/fastx/FastxSource.h"
#include "io/source/ByteSource.h"
#include "io/source/ReadSource.h"

class BgzfWindow;

// A plain (or BGZF, below) FASTA/FASTQ file read in segments by several
// threads at once, each thread reading (pread) and checking its own segment,
// so that no one thread has to read and cut the whole file.
//
// Segment i covers the file from the first likely record start at or after
// i * segment_bytes to the first one at or after (i + 1) * segment_bytes. A
// likely start is only a guess, made from the bytes around it alone; a
// segment is used only once the guess is proven: the first segment starts at
// the file's start, and a segment whose records, followed by the record
// grammar (ScanFastxRecord), end exactly where the next segment starts hands
// its proof on. Where a proof fails (a record longer than the search allows,
// a malformed record, a read error, a file that changed), that segment and
// all after it are dropped and the reader goes on from the end of the last
// proven one (resume()), reading and reporting exactly as it would have from
// the start. The segments do not reach the last one of the file: its end is
// always read that way, so a file that grows while it is read is read to its
// end.
class FastxSplit {
 public:
  // A segment's records as read: window[begin, begin + size). When every
  // record's bases and qualities lie in one line each, `reads` holds them
  // all, pointing into the window.
  struct Text {
    std::string window;
    size_t begin = 0;
    size_t size = 0;
    bool in_place = false;
    std::vector<ReadView> reads;
    std::shared_ptr<BgzfWindow> blocks;  // for a BGZF file's segments
    const char* data() const { return window.data() + begin; }
  };

  struct Resume {
    uint64_t offset;       // where the reader goes on: a record start, or the end
    uint64_t records;      // records before it, empty ones included
    uint64_t file_offset;  // the file offset there (of its block, in BGZF)
  };

  // How far past its nominal end a segment's last record may reach, by
  // default: records longer than that are left to the reader.
  static constexpr uint64_t kSearchBytes = uint64_t{1} << 20;

  // A stream (a compressed file, standard input) cut by its reader at likely
  // record starts (LikelyCut) into segments handed out in order, each proven
  // by the thread that takes it (prove()); the segments not proven are kept
  // for the reader, which reads on through them (keptText()).
  static std::shared_ptr<FastxSplit> ForStream(uint64_t bases_limit = kRecordBasesLimit);

  // Where a segment of a stream ends: the first likely record start at or
  // after p[from] (from > 1024), when p[0, n) holds it and enough after it
  // to tell.
  static bool LikelyCut(const char* p, uint64_t n, uint64_t from, uint64_t& cut);

  // Takes over `fd` (closed with the split). Null unless it is a regular,
  // uncompressed or BGZF file of at least two segments. `search_bytes`
  // bounds how far past a segment's nominal end its last record may reach.
  //
  // A BGZF file's segments are runs of its blocks, of a quarter of
  // `segment_bytes` of the file each (their text is several times that):
  // segment i from the first block at or after i times that (guessed from
  // the bytes there, as record starts are) to the first at or after i + 1
  // times it, each decompressed by the thread that reads it. Its records run from the
  // first likely record start at or after 1025 bytes into its first block's
  // data (the file's start for the first) to the same point of the next
  // segment, and both ends are named by their block and their place in its
  // data: the proof that a segment ends where the next one starts then also
  // proves the next one's first block, since the first segment starts at
  // the file's first block and each reaches the next block by block sizes.
  static std::shared_ptr<FastxSplit> Make(int fd, uint64_t segment_bytes,
                                          uint64_t search_bytes = kSearchBytes,
                                          uint64_t bases_limit = kRecordBasesLimit);
  FastxSplit(int fd, uint64_t size, uint64_t segment_bytes, uint64_t search_bytes,
             uint64_t bases_limit, bool bgzf = false);
  ~FastxSplit();
  FastxSplit(const FastxSplit&) = delete;
  FastxSplit& operator=(const FastxSplit&) = delete;

  uint64_t segments() const { return segments_; }
  // Bytes of the file per segment (compressed bytes for BGZF).
  uint64_t segmentBytes() const { return segment_bytes_; }

  // Reads segment `index` into `text` (carriage returns dropped) and checks
  // it, then waits for the verdicts on the segments before it. True when the
  // segment is proven, to be hashed; false when it is dropped. Every segment
  // handed out must be taken or abandoned, or resume() waits for ever.
  // Throws std::bad_alloc when memory runs out (the segment then counts as
  // abandoned).
  bool take(uint64_t index, Text& text) {
    check(index, text);
    return awaitProof(index);
  }

  // take() in two steps, so that a thread can do other work while the
  // segments before this one are still being checked: check() reads and
  // checks the segment and hands in its verdict without waiting;
  // awaitProof() then waits for the verdicts before it.
  void check(uint64_t index, Text& text);
  bool awaitProof(uint64_t index);

  // For a stream: checks segment `index`, the bytes p[0, n) found at
  // `offset` of the stream, and waits for the verdicts on the segments
  // before it. True when it is to be hashed; `text` then holds its reads in
  // place when every record has one line of bases and one of qualities.
  // False: the bytes are kept for the reader.
  bool prove(uint64_t index, uint64_t offset, const char* p, size_t n, Text& text);

  bool streamed() const { return fd_ < 0; }

  // A segment that will not be taken or proven (its thread failed, or
  // nothing hashes); a stream's `bytes` are kept for the reader.
  void abandon(uint64_t index, const std::string& bytes);

  // True once a segment has failed its proof: handing out more is useless.
  bool broken() const;

  // Waits until the segments [0, handed_out) are proven or one of them has
  // failed (for a stream: and every one after it kept), and tells where the
  // reader goes on.
  Resume resume(uint64_t handed_out);

  // A stream's segments kept after resume(), in order: the bytes from the
  // resume() offset on that the reader has handed out already.
  std::string keptText();

  // The file's bytes from `offset` on (a resume() offset), read front to
  // back, decompressed by `decoders` threads where compressed; `label` names
  // the file in messages. Null, with errno set, when the descriptor cannot
  // be duplicated.
  std::unique_ptr<ByteSource> bytesFrom(uint64_t offset, const std::string& label,
                                        int decoders = 0) const;

  // Reads with a sequence in the proven segments so far, for the progress bar.
  uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }
  // And their bases.
  uint64_t bases() const { return bases_.load(std::memory_order_relaxed); }

 private:
  enum class Verdict : uint8_t { Proven, Failed };
  struct Segment {
    Verdict verdict = Verdict::Failed;
    uint64_t start = 0;  // file offsets of its first and past its last byte
    uint64_t end = 0;
    uint64_t records = 0;  // records scanned, empty ones included
    uint64_t reads = 0;    // of them with a sequence
    uint64_t bases = 0;
  };

  bool readSegment(uint64_t index, Text& text, Segment& found) const;
  bool readBgzfSegment(uint64_t index, Text& text, Segment& found) const;
  bool cutSegment(uint64_t start, uint64_t end, Text& text, Segment& found) const;
  bool readWindow(uint64_t from, uint64_t to, std::string& window, bool& at_end) const;
  bool holdsWholeRecords(const char* p, uint64_t n, Text& text, Segment& found) const;
  bool settleAndWait(uint64_t index, const Segment& found, std::unique_lock<std::mutex>& lock);
  void settle(uint64_t index, const Segment& found);
  bool waitForVerdicts(uint64_t index, std::unique_lock<std::mutex>& lock);
  void chain();

  int fd_;
  uint64_t file_size_;
  bool bgzf_;
  uint64_t segment_bytes_;
  uint64_t search_bytes_;
  uint64_t bases_limit_;
  uint64_t segments_;

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  // Verdicts in, on segments after the proven ones: only those in flight, so
  // that memory does not grow with the file.
  std::map<uint64_t, Segment> waiting_;
  uint64_t proven_ = 0;  // the segments [0, proven_) are proven, seams included
  uint64_t proven_end_ = 0;
  uint64_t proven_records_ = 0;
  bool broken_ = false;                   // segment proven_ has failed
  std::map<uint64_t, std::string> kept_;  // a stream's segments not proven
  std::atomic<uint64_t> reads_{0};
  std::atomic<uint64_t> bases_{0};
};

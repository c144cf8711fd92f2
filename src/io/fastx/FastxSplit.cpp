#include "io/fastx/FastxSplit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/fastx/FastxScan.h"
#include "io/gzip/BgzfSource.h"
#include "io/gzip/BgzfWindow.h"
#include "io/gzip/FileBytes.h"
#include "io/source/InputFile.h"

namespace {

// How far back from a likely record start the line before it is looked for.
constexpr uint64_t kLookBack = 1024;
// Bytes read past a segment's nominal end at first, to find where it ends.
constexpr uint64_t kFirstReach = uint64_t{16} << 10;
// A BGZF segment's window is kept for the next one up to this many bytes per
// compressed byte of a segment (FASTQ packs 3 to 5 into one). A segment whose
// own blocks hold more text than that is left to the reader, so that a
// thread's memory is bounded by the text, not by the compressed bytes (a
// file of one read repeated packs 200 bytes into one).
constexpr uint64_t kBgzfWindowKept = 12;
constexpr uint64_t kBgzfWindowFirst = 6;
// A BGZF segment covers this share of the compressed bytes a plain one
// covers: it holds several times as much text, and a hashing thread holds
// two at a time.
constexpr uint64_t kBgzfSegmentShare = 4;

enum class Guess { Found, NeedMore, None };

// Whether a record likely starts at w[q], the first byte of a line that is
// '>' or '@'. Decided from the bytes around it alone, so that every thread
// that looks at the same bytes decides alike: the line before must not be a
// FASTQ '+' line (a quality line may begin with '>' or '@'), and after an '@'
// the line after the next must be one. `w` begins at file offset `base`.
Guess LikelyStart(const char* w, uint64_t n, uint64_t base, uint64_t q, bool at_end) {
  const uint64_t back = q - 1 > kLookBack ? q - 1 - kLookBack : 0;
  const void* r = memrchr(w + back, '\n', q - 1 - back);
  if (r) {
    if (static_cast<const char*>(r)[1] == '+') return Guess::None;
  } else if (back == 0 && base == 0 && w[0] == '+') {
    return Guess::None;  // the file's first line
  }
  if (w[q] == '>') return Guess::Found;
  const char* e1 = static_cast<const char*>(std::memchr(w + q, '\n', n - q));
  const char* e2 =
      e1 ? static_cast<const char*>(std::memchr(e1 + 1, '\n', w + n - e1 - 1)) : nullptr;
  if (!e2 || e2 + 1 == w + n) return at_end ? Guess::None : Guess::NeedMore;
  return e2[1] == '+' ? Guess::Found : Guess::None;
}

// The first likely record start at or after w[from] (from >= 1), in `at`.
Guess FirstLikelyStart(const char* w, uint64_t n, uint64_t base, uint64_t from, bool at_end,
                       uint64_t& at) {
  uint64_t i = from;
  for (;;) {
    if (i < n && w[i - 1] != '\n') {
      const void* e = std::memchr(w + i, '\n', n - i);
      i = e ? static_cast<uint64_t>(static_cast<const char*>(e) - w) + 1 : n;
    }
    if (i >= n) return at_end ? Guess::None : Guess::NeedMore;
    if (w[i] == '>' || w[i] == '@') {
      const Guess g = LikelyStart(w, n, base, i, at_end);
      if (g != Guess::None) {
        at = i;
        return g;
      }
    }
    ++i;
  }
}

}  // namespace

std::shared_ptr<FastxSplit> FastxSplit::ForStream(uint64_t bases_limit) {
  return std::make_shared<FastxSplit>(-1, 0, 0, 0, bases_limit);
}

bool FastxSplit::LikelyCut(const char* p, uint64_t n, uint64_t from, uint64_t& cut) {
  return FirstLikelyStart(p, n, 1, from, false, cut) == Guess::Found;
}

std::shared_ptr<FastxSplit> FastxSplit::Make(int fd, uint64_t segment_bytes, uint64_t search_bytes,
                                             uint64_t bases_limit) {
  struct stat status;
  unsigned char start[kBgzfHeaderBytes] = {};
  const ssize_t got = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                          ? ::pread(fd, start, sizeof(start), 0)
                          : -1;
  const bool gzip = got >= 2 && start[0] == 0x1f && start[1] == 0x8b;
  const bool bgzf = gzip && BgzfBlockSize(start, static_cast<size_t>(got)) > 0;
  const uint64_t size = got >= 2 && (!gzip || bgzf) ? static_cast<uint64_t>(status.st_size) : 0;
  if (bgzf) segment_bytes /= kBgzfSegmentShare;
  if (segment_bytes == 0 || size / std::max<uint64_t>(segment_bytes, 1) < 3) {
    ::close(fd);
    return nullptr;
  }
  try {
    return std::make_shared<FastxSplit>(fd, size, segment_bytes, search_bytes, bases_limit, bgzf);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

FastxSplit::FastxSplit(int fd, uint64_t size, uint64_t segment_bytes, uint64_t search_bytes,
                       uint64_t bases_limit, bool bgzf)
    : fd_(fd),
      file_size_(size),
      bgzf_(bgzf),
      segment_bytes_(segment_bytes),
      search_bytes_(std::max(search_bytes, kFirstReach)),
      bases_limit_(bases_limit),
      segments_(fd < 0 ? UINT64_MAX : size / segment_bytes - 1) {}

FastxSplit::~FastxSplit() {
  if (fd_ >= 0) ::close(fd_);
}

bool FastxSplit::readWindow(uint64_t from, uint64_t to, std::string& window, bool& at_end) const {
  window.resize(to - from);
  uint64_t got = 0;
  while (got < window.size()) {
    const ssize_t n =
        ::pread(fd_, &window[got], window.size() - got, static_cast<off_t>(from + got));
    if (n > 0) {
      got += static_cast<uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0) {
      return false;  // the reader that goes on from here reports it
    } else {
      break;
    }
  }
  at_end = got < window.size();
  window.resize(got);
  return true;
}

// Finds the segment's two ends in a window reaching back from its nominal
// start and past its nominal end, reading further while an end is in doubt.
bool FastxSplit::readSegment(uint64_t index, Text& text, Segment& found) const {
  if (bgzf_) return readBgzfSegment(index, text, found);
  const uint64_t nominal_start = index * segment_bytes_;
  const uint64_t nominal_end = nominal_start + segment_bytes_;
  const uint64_t lo = index == 0 ? 0 : nominal_start - std::min(nominal_start, kLookBack + 1);
  std::string& w = text.window;
  for (uint64_t reach = kFirstReach;; reach = std::min(reach * 4, search_bytes_)) {
    bool at_end = false;
    if (!readWindow(lo, nominal_end + reach, w, at_end)) return false;
    uint64_t start = 0, end = 0;
    Guess g = Guess::Found;
    if (index > 0) g = FirstLikelyStart(w.data(), w.size(), lo, nominal_start - lo, at_end, start);
    if (g == Guess::Found)
      g = FirstLikelyStart(w.data(), w.size(), lo, std::max(nominal_end - lo, start), at_end, end);
    if (g == Guess::None) return false;
    if (g == Guess::NeedMore) {
      if (reach == search_bytes_) return false;
      continue;
    }
    found.start = lo + start;
    found.end = lo + end;
    return cutSegment(start, end, text, found);
  }
}

// The segment's records are text.window[start, end): without carriage
// returns, they are proven or not.
bool FastxSplit::cutSegment(uint64_t start, uint64_t end, Text& text, Segment& found) const {
  std::string& w = text.window;
  text.begin = start;
  char* p = &w[start];
  const char* q = p + (end - start);
  text.size = (std::memchr(p, '\r', end - start) ? std::remove(p, &w[end], '\r') : q) - p;
  return holdsWholeRecords(text.data(), text.size, text, found);
}

// The blocks of the segment and past it until the record that runs over its
// end is whole, in one window: its ends looked for from 1025 bytes into the
// first block's data, and into the first block of the next segment, so that
// both threads that look at an end see the same bytes before and after it.
bool FastxSplit::readBgzfSegment(uint64_t index, Text& text, Segment& found) const {
  if (!text.blocks) text.blocks = std::make_shared<BgzfWindow>();
  BgzfWindow& blocks = *text.blocks;
  if (!blocks.beginAt(fd_, file_size_, index * segment_bytes_, index == 0)) return false;
  std::string& w = text.window;
  // Room enough for most segments at once: growing in steps would leave the
  // smaller buffers behind in this thread's heap.
  if (w.capacity() < kBgzfWindowFirst * segment_bytes_)
    w.reserve(kBgzfWindowFirst * segment_bytes_);
  size_t used = 0;
  const uint64_t next_segment = (index + 1) * segment_bytes_;
  const uint64_t most_text = kBgzfWindowKept * segment_bytes_;
  while (blocks.nextOffset() < next_segment)
    if (used > most_text || blocks.addBlock(w, used) != BgzfWindow::Step::Added) return false;
  const uint64_t next_start = used;
  const uint64_t from = kLookBack + 1;
  for (bool at_end = false;;) {
    uint64_t start = 0, end = 0;
    Guess g = Guess::Found;
    if (index > 0) g = FirstLikelyStart(w.data(), used, 1, from, at_end, start);
    if (g == Guess::Found)
      g = FirstLikelyStart(w.data(), used, 1, std::max(next_start + from, start), at_end, end);
    if (g == Guess::None) return false;
    if (g == Guess::Found) {
      found.start = index == 0 ? 0 : blocks.placeOf(start);
      found.end = blocks.placeOf(end);
      return cutSegment(start, end, text, found);
    }
    if (used > next_start + search_bytes_) return false;
    const BgzfWindow::Step step = blocks.addBlock(w, used);
    if (step == BgzfWindow::Step::Stop) return false;
    at_end = step == BgzfWindow::Step::End;
  }
}

// Every record of the segment is whole by the record grammar, its end taken
// as the end of the input: then the reader over the whole file, at the
// segment's start, reads the same records and is at the next segment's start
// after them. That start is a '>' or '@' at the start of a line, which ends a
// sequence just as the end of the input does; but the quality of an empty
// FASTQ record may be left out only at the very end, elsewhere the next line
// is its quality.
bool FastxSplit::holdsWholeRecords(const char* p, uint64_t n, Text& text, Segment& found) const {
  text.in_place = true;
  text.reads.clear();
  uint64_t pos = 0;
  for (;;) {
    ScannedRecord record;
    const RecordScan scan = ScanFastxRecord(p, n, pos, true, bases_limit_, record);
    if (scan == RecordScan::End) return true;
    if (scan != RecordScan::Record || (record.used_end && record.quality)) return false;
    ++found.records;
    found.reads += record.length > 0;
    found.bases += record.length;
    pos = record.cut;
    text.in_place = text.in_place && record.in_place;
    if (text.in_place && record.length > 0)
      text.reads.push_back(ReadView{p + record.seq_at, record.length,
                                    record.quality ? p + record.qual_at : nullptr});
  }
}

void FastxSplit::check(uint64_t index, Text& text) {
  // A long record grew the window: ordinary segments need no more than this.
  const uint64_t ordinary = bgzf_ ? kBgzfWindowKept * segment_bytes_ + search_bytes_
                                  : 2 * (segment_bytes_ + kFirstReach + kLookBack);
  if (text.window.capacity() > ordinary) std::string().swap(text.window);
  Segment found;
  bool whole = false;
  try {
    whole = readSegment(index, text, found);
  } catch (...) {
    abandon(index, std::string());
    throw;
  }
  found.verdict = whole ? Verdict::Proven : Verdict::Failed;
  std::lock_guard<std::mutex> lock(mutex_);
  settle(index, found);
}

bool FastxSplit::awaitProof(uint64_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  return waitForVerdicts(index, lock);
}

bool FastxSplit::prove(uint64_t index, uint64_t offset, const char* p, size_t n, Text& text) {
  Segment found;
  found.start = offset;
  found.end = offset + n;
  found.verdict = holdsWholeRecords(p, n, text, found) ? Verdict::Proven : Verdict::Failed;
  std::unique_lock<std::mutex> lock(mutex_);
  if (settleAndWait(index, found, lock)) return true;
  kept_[index] = std::string(p, n);
  settled_.notify_all();
  return false;
}

bool FastxSplit::settleAndWait(uint64_t index, const Segment& found,
                               std::unique_lock<std::mutex>& lock) {
  settle(index, found);
  return waitForVerdicts(index, lock);
}

void FastxSplit::settle(uint64_t index, const Segment& found) {
  waiting_[index] = found;
  chain();
  settled_.notify_all();
}

bool FastxSplit::waitForVerdicts(uint64_t index, std::unique_lock<std::mutex>& lock) {
  settled_.wait(lock, [this, index] { return proven_ > index || broken_; });
  return proven_ > index;
}

void FastxSplit::abandon(uint64_t index, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < proven_ || waiting_.count(index) || kept_.count(index)) return;  // its verdict is in
  if (streamed()) kept_[index] = bytes;
  waiting_[index] = Segment();
  chain();
  settled_.notify_all();
}

// Passes the proof on along the segments whose verdicts are in.
void FastxSplit::chain() {
  for (auto next = waiting_.find(proven_); !broken_ && next != waiting_.end();
       next = waiting_.find(proven_)) {
    const Segment& s = next->second;
    if (s.verdict != Verdict::Proven || s.start != proven_end_) {
      broken_ = true;
      return;
    }
    proven_end_ = s.end;
    proven_records_ += s.records;
    reads_.fetch_add(s.reads, std::memory_order_relaxed);
    bases_.fetch_add(s.bases, std::memory_order_relaxed);
    waiting_.erase(next);
    ++proven_;
  }
}

bool FastxSplit::broken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return broken_;
}

FastxSplit::Resume FastxSplit::resume(uint64_t handed_out) {
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [this, handed_out] {
    return proven_ >= handed_out ||
           (broken_ && (!streamed() || proven_ + kept_.size() >= handed_out));
  });
  return Resume{proven_end_, proven_records_,
                bgzf_ ? BgzfWindow::BlockOf(proven_end_) : proven_end_};
}

std::string FastxSplit::keptText() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const auto& kept : kept_) text += kept.second;
  kept_.clear();
  return text;
}

namespace {

// `bytes` from their `skip`th on.
std::unique_ptr<ByteSource> Skipping(std::unique_ptr<ByteSource> bytes, uint64_t skip) {
  char unused[4096];
  while (skip > 0) {
    const int n = bytes->read(unused, static_cast<int>(std::min<uint64_t>(skip, sizeof(unused))));
    if (n <= 0) break;  // the file changed: the next read reports it
    skip -= static_cast<uint64_t>(n);
  }
  return bytes;
}

}  // namespace

std::unique_ptr<ByteSource> FastxSplit::bytesFrom(uint64_t offset, const std::string& label,
                                                  int decoders) const {
  const uint64_t file_offset = bgzf_ ? BgzfWindow::BlockOf(offset) : offset;
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::unique_ptr<InputFile> file;
  try {
    file = std::make_unique<InputFile>(fd, label, file_offset);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // The duplicate shares the file position, which the segments never use.
  if (::lseek(fd, static_cast<off_t>(file_offset), SEEK_SET) < 0) return nullptr;
  if (!bgzf_) return ReadFileBytes(std::move(file), 0);
  return Skipping(ReadFileBytes(std::move(file), decoders), BgzfWindow::InBlock(offset));
}

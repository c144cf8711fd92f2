#include "io/gzip/ParallelGzipSource.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "io/gzip/DeflateChunk.h"
#include "io/gzip/GzipMembers.h"
#include "io/gzip/IsalSource.h"
#include "io/gzip/MarkerWindow.h"

namespace {

// The smallest stretch a thread takes, however well the text compresses.
constexpr uint64_t kLeastStretchBytes = uint64_t{64} << 10;
// Symbols per compressed byte assumed before any stretch tells.
constexpr double kFirstRatio = 4.0;
// Stretches in memory beyond one per decompressing thread: with two such
// threads, one more than three keeps them decoding while the calling thread
// and the hashing catch up (-t 4: 0.46-0.56 s against 0.51-0.59 on 8
// cores), and the stretches' text, at most two thirds of 16 MiB each, stays
// within 32 MiB per thread.
constexpr size_t kSpareStretches = 4;

// A stretch of the file on its way: decoded, chained, filled in, handed out.
struct Stretch {
  enum class State {
    kFree,
    kDecoding,
    kDecoded,
    kHeld,  // chained, its end (made by ISA-L) waiting for the next stretch's start
    kChained,
    kResolving,
    kReady,
    kBad
  };
  State state = State::kFree;
  uint64_t index = 0;
  uint64_t from = 0;  // the compressed bytes it searches for its start
  uint64_t to = 0;
  std::unique_ptr<uint16_t[]> buffer;  // markers, then its symbols and bytes; later its text
  DecodedStretch decoded;
  DeflateWindow window;              // the text before it, once chained (or told)
  StretchNews news;                  // window: &window
  uint64_t start_told = kNoBit;      // where the chain had proven it to begin when dispatched
  std::vector<uint32_t> piece_crcs;  // of its text between marks: one more than marks

  Stretch() { news.window = &window; }

  size_t lastMemberStart() const {
    for (size_t i = decoded.marks.size(); i-- > 0;)
      if (decoded.marks[i].start) return decoded.marks[i].at;
    return decoded.size + 1;
  }
  const uint8_t* text() const {
    return reinterpret_cast<const uint8_t*>(buffer.get()) + StretchTextOffset(decoded.marked);
  }
  const uint8_t* bytes() const {
    return reinterpret_cast<const uint8_t*>(buffer.get()) + StretchBytesOffset(decoded.marked);
  }
  // Its end, at a boundary, was found by ISA-L: taken once the next stretch
  // was found to begin there (ISA-L takes some damaged blocks that zlib
  // refuses, and what follows them must not be handed out).
  bool endUnproven() const { return decoded.tail && decoded.end == StretchEnd::kBoundary; }
};

// The window's markers before a stretch's symbols (the text of the one
// before overwrote them).
void WriteMarkers(uint16_t* buffer) {
  for (size_t i = 0; i < kDeflateWindow; ++i) buffer[i] = static_cast<uint16_t>(256 + i);
}

// The bytes of `inner` past its first `skip`: those are the bytes already
// handed out, decoded in stretches, and the sequential reader must make the
// same again, else a fault of the stretch decoding would be passed over
// (the sequential reader's own CRC check passes on a sound file) and the
// run would end well with other bytes than the file holds.
class SkipBytes : public ByteSource {
 public:
  SkipBytes(std::unique_ptr<ByteSource> inner, uint64_t skip, uint32_t skipped_crc,
            std::string mismatch)
      : inner_(std::move(inner)),
        skip_(skip),
        expected_crc_(skipped_crc),
        mismatch_(std::move(mismatch)) {}

  int read(void* buf, int size) override {
    if (!error_.empty()) return 0;
    while (skip_ > 0) {
      char scratch[1 << 16];
      const int n =
          inner_->read(scratch, static_cast<int>(std::min<uint64_t>(skip_, sizeof(scratch))));
      if (n <= 0) {
        // A fault the sequential reader finds before it: the file's own,
        // told in its words. Without one, more bytes went out than the
        // member has.
        if (inner_->error().empty()) error_ = mismatch_;
        return 0;
      }
      crc_ = crc32_gzip_refl(crc_, reinterpret_cast<const uint8_t*>(scratch),
                             static_cast<uint64_t>(n));
      skip_ -= static_cast<uint64_t>(n);
      if (skip_ == 0 && crc_ != expected_crc_) {
        error_ = mismatch_;
        return 0;
      }
    }
    return inner_->read(buf, size);
  }
  std::string error() const override { return error_.empty() ? inner_->error() : error_; }
  uint64_t consumed() const override { return inner_->consumed(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  uint64_t skip_;
  uint32_t expected_crc_;
  uint32_t crc_ = 0;
  std::string mismatch_;
  std::string error_;
};

class ParallelGzipSource : public ByteSource {
 public:
  ParallelGzipSource(std::unique_ptr<InputFile> file, int threads, GzipSplitShape shape)
      : file_(std::move(file)),
        shape_(shape),
        stretches_(static_cast<size_t>(threads) + kSpareStretches) {
    struct stat status;
    file_size_ = ::fstat(file_->fd(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    DeflateInput head(file_->fd(), file_size_);
    head.reset(0, 4096);
    const uint64_t data = GzipDataOffset(head, 0);
    if (data == 0) {
      fallBack(0, 0);
      return;
    }
    first_block_bit_ = data * 8;
    chain_bit_ = first_block_bit_;
    chain_window_.valid = 0;
    try {
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      stopWorkers();
      throw std::runtime_error("could not start a decompressing thread: " + e.code().message());
    }
  }

  ~ParallelGzipSource() override { stopWorkers(); }
  ParallelGzipSource(const ParallelGzipSource&) = delete;
  ParallelGzipSource& operator=(const ParallelGzipSource&) = delete;

  int read(void* buf, int size) override {
    if (size <= 0) return 0;
    for (;;) {
      if (tail_) return tail_->read(buf, size);
      if (ended_) return 0;
      if (!current_) {
        nextStretch();
        continue;
      }
      const DecodedStretch& d = current_->decoded;
      const size_t mark_at = mark_ < d.marks.size() ? d.marks[mark_].at : d.size;
      const size_t stop = std::min(mark_at, limit_);
      if (at_ < stop) {
        const size_t n = std::min(static_cast<size_t>(size), stop - at_);
        std::memcpy(buf, current_->text() + at_, n);
        at_ += n;
        member_bytes_ += n;
        return static_cast<int>(n);
      }
      if (at_ == limit_ && mark_at > at_) {
        stopAtLimit();
        continue;
      }
      passMark();
    }
  }

  std::string error() const override {
    if (tail_) return tail_->error();
    return std::string();
  }

  uint64_t consumed() const override {
    if (const ByteSource* tail = tail_seen_.load(std::memory_order_acquire))
      return tail_offset_ + tail->consumed();
    return consumed_.load(std::memory_order_relaxed);
  }

 private:
  // At a member's mark or the end of the current stretch's text.
  void passMark() {
    const DecodedStretch& d = current_->decoded;
    member_crc_ = crc32_combine(member_crc_, current_->piece_crcs[piece_],
                                static_cast<z_off_t>(at_ - piece_start_));
    ++piece_;
    piece_start_ = at_;
    if (mark_ < d.marks.size()) {
      const MemberMark& mark = d.marks[mark_++];
      if (mark.start) {
        member_offset_ = mark.offset;
        member_bytes_ = 0;
        member_crc_ = 0;
      } else if (mark.crc != member_crc_ || mark.size != static_cast<uint32_t>(member_bytes_)) {
        fallBack(member_offset_, member_bytes_, member_crc_);
      }
      return;
    }
    if (d.end == StretchEnd::kStreamEnd) {
      ended_ = true;
    } else if (d.end == StretchEnd::kTrouble) {
      fallBack(d.end_offset, 0);
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      release(current_);
    }
    current_ = nullptr;
  }

  // The bytes ISA-L made are not handed out: the member they belong to is
  // read again from its start by the sequential reader.
  void stopAtLimit() {
    const uint32_t crc = crc32_gzip_refl(0, current_->text() + piece_start_,
                                         static_cast<uint64_t>(at_ - piece_start_));
    member_crc_ = crc32_combine(member_crc_, crc, static_cast<z_off_t>(at_ - piece_start_));
    fallBack(member_offset_, member_bytes_, member_crc_);
  }

  // How much of `s` may be handed out: all of it, or only its symbols when
  // a member ending in its bytes does not have its trailer's CRC or length
  // (ISA-L may have taken a damaged block that zlib refuses, and the
  // sequential reader hands out no more than zlib does before it).
  size_t checkedSize(const Stretch& s) const {
    const DecodedStretch& d = s.decoded;
    if (!d.tail) return d.size;
    uint32_t crc = member_crc_;
    uint64_t bytes = member_bytes_;
    size_t from = 0;
    for (size_t i = 0; i < d.marks.size(); ++i) {
      const MemberMark& mark = d.marks[i];
      crc = crc32_combine(crc, s.piece_crcs[i], static_cast<z_off_t>(mark.at - from));
      bytes += mark.at - from;
      from = mark.at;
      if (mark.start) {
        crc = 0;
        bytes = 0;
      } else if (mark.at >= d.marked &&
                 (mark.crc != crc || mark.size != static_cast<uint32_t>(bytes))) {
        return d.marked;
      }
    }
    return d.size;
  }

  // Waits for the next stretch in order; moves on to the sequential reader
  // at a bad one.
  void nextStretch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return failure_ || !order_.empty() || noMoreStretches(); });
      if (failure_) std::rethrow_exception(failure_);
      if (order_.empty()) break;
      Stretch* s = order_.front();
      if (s->state == Stretch::State::kBad) break;
      if (s->state == Stretch::State::kChained) {
        // Filled in here rather than waited for: the decompressing threads
        // are the busier side.
        resolve_.erase(std::find(resolve_.begin(), resolve_.end(), s));
        finishResolving(lock, *s);
        continue;
      }
      if (s->state != Stretch::State::kReady) {
        // A stretch the chain passes over leaves the order.
        changed_.wait(lock, [&] {
          return failure_ || order_.empty() || order_.front() != s ||
                 s->state == Stretch::State::kReady || s->state == Stretch::State::kBad;
        });
        continue;
      }
      current_ = s;
      at_ = 0;
      mark_ = 0;
      piece_ = 0;
      piece_start_ = 0;
      limit_ = checkedSize(*s);
      consumed_.store(s->to, std::memory_order_relaxed);
      return;
    }
    lock.unlock();
    fallBack(member_offset_, member_bytes_, member_crc_);
  }

  bool noMoreStretches() const { return chain_done_ || next_from_ >= file_size_; }

  // Called with the lock held; the stretch must be the first in order.
  void release(Stretch* s) {
    order_.pop_front();
    s->state = Stretch::State::kFree;
    changed_.notify_all();
  }

  // From here on the sequential reader reads the file, from the member at
  // `offset` on, past `skip` bytes of it already handed out, whose CRC is
  // `skipped_crc`.
  void fallBack(uint64_t offset, uint64_t skip, uint32_t skipped_crc = 0) {
    stopWorkers();
    current_ = nullptr;
    // Text that does not fit a stretch ends the split at its first stretches,
    // often before anything is handed out: their buffers, a few times 16 MiB,
    // would otherwise be kept for the whole of the sequential reading.
    for (Stretch& s : stretches_) s.buffer.reset();
    const int fd = ::dup(file_->fd());
    if (fd < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot read " + file_->path());
    }
    tail_offset_ = offset;
    tail_ = std::make_unique<SkipBytes>(
        MakeIsalSource(std::make_unique<InputFile>(fd, file_->path(), offset), true), skip,
        skipped_crc,
        "decompressed on several threads, the gzip member at byte " + std::to_string(offset) +
            " gave other bytes than on one: a fault of this program (run it with -t 1, "
            "and report it)");
    tail_seen_.store(tail_.get(), std::memory_order_release);
  }

  bool canDispatch() const {
    if (chain_done_ || next_from_ >= file_size_) return false;
    for (const Stretch& s : stretches_)
      if (s.state == Stretch::State::kFree) return true;
    return false;
  }

  // Called with the lock held, when canDispatch().
  Stretch* dispatch() {
    Stretch* s = nullptr;
    for (Stretch& slot : stretches_)
      if (slot.state == Stretch::State::kFree) s = &slot;
    const double ratio = std::max(kFirstRatio, ratio_);
    const uint64_t fit =
        static_cast<uint64_t>(static_cast<double>(shape_.stretch_symbols) / (1.5 * ratio));
    const uint64_t least = std::min(kLeastStretchBytes, shape_.stretch_bytes);
    const uint64_t bytes = std::max(least, std::min(shape_.stretch_bytes, fit));
    s->state = Stretch::State::kDecoding;
    s->index = next_index_++;
    s->from = next_from_;
    s->to = std::min(file_size_, next_from_ + bytes);
    s->news.window_bit.store(kNoBit, std::memory_order_relaxed);
    s->news.start_found.store(kNoBit, std::memory_order_relaxed);
    s->news.next_start.store(nullptr, std::memory_order_relaxed);
    if (!order_.empty())
      order_.back()->news.next_start.store(&s->news.start_found, std::memory_order_release);
    next_from_ = s->to;
    order_.push_back(s);
    // The chain stands at it already: its window is known, and its start
    // too unless the end before it is still to be proven.
    s->start_told = kNoBit;
    if (!chaining_ && chain_index_ == s->index) {
      tell(*s);
      if (!held_) s->start_told = chain_bit_;
    }
    return s;
  }

  // Tells the stretch being decoded where the chain stands and the text
  // before; by the chaining thread (or with none chaining), the lock held.
  void tell(Stretch& s) {
    if (s.news.window_bit.load(std::memory_order_relaxed) == chain_bit_) return;
    s.window = chain_window_;
    s.news.window_bit.store(chain_bit_, std::memory_order_release);
  }

  Stretch* stretchAt(uint64_t index) {
    for (Stretch* s : order_)
      if (s->index == index) return s;
    return nullptr;
  }

  void decodeStretch(Stretch& s, StretchDecoder& decoder, DeflateInput& input) {
    if (!s.buffer)
      s.buffer.reset(new uint16_t[kDeflateWindow + shape_.stretch_symbols + kStretchSlack]);
    WriteMarkers(s.buffer.get());
    input.reset(s.from, s.to + (uint64_t{64} << 10));
    if (s.index == 0) {
      decoder.decode(input, first_block_bit_, true, s.to * 8, s.buffer.get(),
                     shape_.stretch_symbols, s.decoded, &s.news);
    } else if (s.start_told < s.to * 8) {
      decoder.decode(input, s.start_told, s.window.valid == 0, s.to * 8, s.buffer.get(),
                     shape_.stretch_symbols, s.decoded, &s.news);
    } else {
      decoder.findAndDecode(input, s.from * 8, s.to * 8, s.to * 8, s.buffer.get(),
                            shape_.stretch_symbols, s.decoded, &s.news);
    }
  }

  // Decodes `s` again from where the chain stands, whose window is known;
  // with `strict`, as symbols alone, under zlib's rules.
  void redo(Stretch& s, StretchDecoder& decoder, DeflateInput& input, uint64_t bit, bool strict) {
    WriteMarkers(s.buffer.get());
    input.reset(bit / 8, s.to + (uint64_t{64} << 10));
    decoder.decode(input, bit, s.window.valid == 0, s.to * 8, s.buffer.get(),
                   shape_.stretch_symbols, s.decoded, strict ? nullptr : &s.news, strict);
  }

  // Makes `s`, whose start the chain has proven, the chain's last link:
  // false when it cannot be (the chain ends at a bad stretch). Called
  // without the lock.
  bool link(Stretch& s) {
    const DecodedStretch& d = s.decoded;
    if (d.end != StretchEnd::kBoundary && d.end != StretchEnd::kStreamEnd &&
        d.end != StretchEnd::kTrouble)
      return false;
    const uint16_t* symbols = s.buffer.get() + kDeflateWindow;
    return WindowAfter(symbols, d.marked, s.bytes(), d.bytes(), s.lastMemberStart(), s.window,
                       chain_window_);
  }

  // Called with the lock held, after link(): moves the chain past `s`.
  void linked(Stretch& s, bool good) {
    ++chain_index_;
    if (!good) {
      s.state = Stretch::State::kBad;
      chain_done_ = true;
      return;
    }
    if (s.decoded.end == StretchEnd::kBoundary) {
      chain_bit_ = s.decoded.end_bit;
    } else {
      chain_done_ = true;
    }
    if (s.endUnproven()) {
      s.state = Stretch::State::kHeld;
      held_ = &s;
    } else {
      s.state = Stretch::State::kChained;
      resolve_.push_back(&s);
    }
  }

  // The held stretch's end was not where the next stretch begins: it is
  // decoded again, strictly, from its start, and the chain goes on from its
  // new end. Called with the lock held; the chain stands just past it.
  void reprove(std::unique_lock<std::mutex>& lock, StretchDecoder& decoder, DeflateInput& input) {
    Stretch& h = *held_;
    held_ = nullptr;
    --chain_index_;
    chain_done_ = false;
    chain_window_ = h.window;
    chain_bit_ = h.decoded.start_bit;
    lock.unlock();
    redo(h, decoder, input, chain_bit_, true);
    const bool good = link(h);
    lock.lock();
    linked(h, good);
  }

  // Lets the held stretch go on to be filled in and handed out.
  void unhold() {
    held_->state = Stretch::State::kChained;
    resolve_.push_back(held_);
    held_ = nullptr;
  }

  // Links the decoded stretches onto the chain, in order, as far as they
  // go; one thread at a time. Called with the lock held.
  void chain(std::unique_lock<std::mutex>& lock, StretchDecoder& decoder, DeflateInput& input) {
    if (chaining_) return;
    chaining_ = true;
    while (!chain_done_ && !stopping_) {
      Stretch* s = stretchAt(chain_index_);
      if (!s || s->state != Stretch::State::kDecoded) {
        if (s) tell(*s);
        break;
      }
      const DecodedStretch& d = s->decoded;
      const bool proven = d.end != StretchEnd::kNoStart && d.start_bit == chain_bit_;
      const bool passed = !proven && chain_bit_ >= s->to * 8;
      if (held_) {
        if (proven) {
          unhold();
        } else if (!passed || d.end != StretchEnd::kNoStart) {
          reprove(lock, decoder, input);
          changed_.notify_all();
          continue;
        }
      }
      if (passed) {
        // Freed at once: a held stretch's proof may lie several stretches on.
        order_.erase(std::find(order_.begin(), order_.end(), s));
        s->state = Stretch::State::kFree;
        ++chain_index_;
        changed_.notify_all();
        continue;
      }
      lock.unlock();
      if (!proven) {
        s->window = chain_window_;
        s->news.window_bit.store(chain_bit_, std::memory_order_release);
        redo(*s, decoder, input, chain_bit_, false);
      } else if (s->news.window_bit.load(std::memory_order_relaxed) != chain_bit_) {
        s->window = chain_window_;
      }
      const bool good = link(*s);
      lock.lock();
      linked(*s, good);
      changed_.notify_all();
    }
    // A held stretch that nothing follows: it ends the text (the last
    // stretch cannot end at a boundary past its stop).
    if (held_ && chain_done_) unhold();
    chaining_ = false;
  }

  // Fills in the stretch's text and the CRC of each piece between marks;
  // false when a marker reaches before its member.
  bool resolve(Stretch& s) const {
    const DecodedStretch& d = s.decoded;
    if (!ResolveStretch(s.buffer.get(), d.marked, s.window)) return false;
    uint8_t* text = const_cast<uint8_t*>(s.text());
    if (s.index >= shape_.spoiled_stretch && d.size > 0) text[0] ^= 1;
    s.piece_crcs.clear();
    size_t from = 0;
    for (size_t i = 0; i <= d.marks.size(); ++i) {
      const size_t to = i < d.marks.size() ? d.marks[i].at : d.size;
      s.piece_crcs.push_back(crc32_gzip_refl(0, text + from, to - from));
      from = to;
    }
    return true;
  }

  // Resolves `s`, taken from resolve_, without the lock.
  void finishResolving(std::unique_lock<std::mutex>& lock, Stretch& s) {
    s.state = Stretch::State::kResolving;
    lock.unlock();
    const bool good = resolve(s);
    lock.lock();
    s.state = good ? Stretch::State::kReady : Stretch::State::kBad;
    if (!good) chain_done_ = true;
    changed_.notify_all();
  }

  void work() {
    StretchDecoder decoder;
    DeflateInput input(file_->fd(), file_size_);
    std::unique_lock<std::mutex> lock(mutex_);
    try {
      for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !resolve_.empty() || canDispatch(); });
        if (stopping_) return;
        // Decoding first: the calling thread fills in the stretch it hands
        // out next, and the decompressing threads help only once every
        // stretch is on its way.
        if (!canDispatch()) {
          Stretch* s = resolve_.front();
          resolve_.pop_front();
          finishResolving(lock, *s);
          continue;
        }
        Stretch* s = dispatch();
        lock.unlock();
        decodeStretch(*s, decoder, input);
        lock.lock();
        s->state = Stretch::State::kDecoded;
        const uint64_t bytes = s->decoded.compressed_bits() / 8;
        if (bytes > 0)
          ratio_ =
              std::max(ratio_, static_cast<double>(s->decoded.size) / static_cast<double>(bytes));
        chain(lock, decoder, input);
        changed_.notify_all();
      }
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      failure_ = std::current_exception();
      stopping_ = true;
      changed_.notify_all();
    }
  }

  void stopWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& w : workers_) w.join();
    workers_.clear();
  }

  std::unique_ptr<InputFile> file_;
  GzipSplitShape shape_;
  uint64_t file_size_ = 0;
  uint64_t first_block_bit_ = 0;  // of the first member
  std::vector<Stretch> stretches_;

  // The reader's side.
  Stretch* current_ = nullptr;
  size_t at_ = 0;           // of its text handed out
  size_t limit_ = 0;        // of its text that may be handed out (checkedSize)
  size_t mark_ = 0;         // its next mark
  size_t piece_ = 0;        // its piece being handed out
  size_t piece_start_ = 0;  // where that piece began
  uint64_t member_offset_ = 0;
  uint64_t member_bytes_ = 0;  // of the member handed out
  uint32_t member_crc_ = 0;    // of those bytes
  bool ended_ = false;
  std::unique_ptr<ByteSource> tail_;
  uint64_t tail_offset_ = 0;                           // written before tail_seen_
  std::atomic<const ByteSource*> tail_seen_{nullptr};  // tail_, for consumed() on any thread
  std::atomic<uint64_t> consumed_{0};

  // Shared, under the mutex.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Stretch*> order_;  // stretches dispatched and not handed out, in order
  std::deque<Stretch*> resolve_;
  uint64_t next_index_ = 0;
  uint64_t next_from_ = 0;
  double ratio_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;

  // The chain, touched by the one thread that chains.
  bool chaining_ = false;
  bool chain_done_ = false;
  uint64_t chain_index_ = 0;
  uint64_t chain_bit_ = 0;  // where the next stretch must begin
  DeflateWindow chain_window_;
  Stretch* held_ = nullptr;  // chained, its end to be proven by the next
};

}  // namespace

bool GzipStartSplitsWell(const std::string& path) {
  constexpr size_t kProbeBytes = size_t{256} << 10;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  std::vector<unsigned char> in(kProbeBytes);
  const ssize_t got = ::pread(fd, in.data(), in.size(), 0);
  ::close(fd);
  if (got <= 0) return true;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return true;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(got);
  const uint64_t most = static_cast<uint64_t>(kSplitGzipMaxRatio * static_cast<double>(got));
  unsigned char out[1 << 16];
  int status = Z_OK;
  // Past `most` bytes of text the answer is no, whatever follows.
  while (status == Z_OK && z.total_out <= most && z.avail_in > 0) {
    z.next_out = out;
    z.avail_out = sizeof(out);
    status = inflate(&z, Z_NO_FLUSH);
  }
  const uint64_t text = z.total_out;
  const uint64_t used = z.total_in;
  inflateEnd(&z);
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return true;
  return static_cast<double>(text) <= kSplitGzipMaxRatio * static_cast<double>(used);
}

std::unique_ptr<ByteSource> MakeParallelGzipSource(std::unique_ptr<InputFile> file, int threads,
                                                   GzipSplitShape shape) {
  return std::make_unique<ParallelGzipSource>(std::move(file), std::max(1, threads), shape);
}

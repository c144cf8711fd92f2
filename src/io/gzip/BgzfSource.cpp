#include "io/gzip/BgzfSource.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "io/gzip/IsalSource.h"
#include "io/gzip/ZlibFault.h"

namespace {

// Blocks decompressed as one job: enough work to be worth a hand-over.
constexpr size_t kJobBlocks = 8;
// Jobs in flight per thread.
constexpr size_t kJobsPerThread = 3;

// Blocks of the file, decompressed together.
struct Job {
  std::vector<uint8_t> in;        // the blocks, one after the other
  std::vector<uint64_t> offsets;  // file offset of each block
  std::vector<uint32_t> sizes;    // and its size
  std::vector<uint8_t> out;       // what they hold
  size_t out_size = 0;
  size_t stop = 0;    // the first block not decompressed whole (sizes.size() when none)
  int code = 0;       // ISA-L's fault in block `stop`; 0 when the block broke the rules
  std::string fault;  // zlib's words for that fault, when it finds one
  bool done = false;  // guarded by the source's mutex when threads decompress

  void clear() {
    in.clear();
    offsets.clear();
    sizes.clear();
    out_size = 0;
    stop = 0;
    code = 0;
    fault.clear();
    done = false;
  }

  // A damaged block gives what zlib makes of it before the fault (see
  // ZlibVerdictOnMember): the file `fd` is read again from the block on.
  void decompress(inflate_state& state, int fd) {
    out.resize(sizes.size() * kBgzfDataBytes);
    size_t in_at = 0;
    for (stop = 0; stop < sizes.size(); ++stop) {
      size_t made = 0;
      const int result =
          InflateBgzfBlock(state, in.data() + in_at, sizes[stop], out.data() + out_size, made);
      if (result < 0) {
        code = result;
        keepBeforeFault(fd, made);
        return;
      }
      if (result != kBgzfBlockWhole) return;
      out_size += made;
      in_at += sizes[stop];
    }
  }

  void keepBeforeFault(int fd, size_t made) {
    std::string good;
    const ZlibVerdict zlib = ZlibVerdictOnMember(fd, offsets[stop], 0, &good);
    fault = zlib.fault;
    if (!zlib.known || zlib.fault.empty() || !zlib.kept_all) {
      out_size += made;
      return;
    }
    if (out.size() < out_size + good.size()) out.resize(out_size + good.size());
    std::memcpy(out.data() + out_size, good.data(), good.size());
    out_size += good.size();
  }
};

class BgzfSource : public ByteSource {
 public:
  BgzfSource(std::unique_ptr<InputFile> file, int threads)
      : file_(std::move(file)), jobs_(std::max<size_t>(2, threads * kJobsPerThread)) {
    for (Job& job : jobs_) free_.push_back(&job);
    try {
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      stop();
      throw std::runtime_error("could not start a decompressing thread: " + e.code().message());
    }
  }

  ~BgzfSource() override { stop(); }
  BgzfSource(const BgzfSource&) = delete;
  BgzfSource& operator=(const BgzfSource&) = delete;

  int read(void* buf, int size) override {
    if (size <= 0 || ended_) return 0;
    while (!tail_ && at_ == end_) {
      if (!nextJob()) break;
    }
    if (tail_) return tail_->read(buf, size);
    if (at_ == end_) {
      ended_ = true;
      return 0;
    }
    const size_t n = std::min(static_cast<size_t>(size), end_ - at_);
    std::memcpy(buf, current_->out.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }

  std::string error() const override {
    if (tail_) return tail_->error();
    return ended_ ? error_ : std::string();
  }

  // The tail reads the same file, or a second descriptor of it from a block on.
  uint64_t consumed() const override {
    return (file_ ? file_->bytesRead() : 0) + (tail_ ? tail_->consumed() : 0);
  }

 private:
  // Moves on to the next job's bytes; false once the file is done (the tail
  // or an error then takes over).
  bool nextJob() {
    if (current_) {
      if (current_->stop < current_->sizes.size()) {
        finishAt(*current_);
        return false;
      }
      release(current_);
      current_ = nullptr;
    }
    // Jobs in flight grow from one: a reader that only looks at the file's
    // first bytes (and then reads it otherwise) decompresses no more.
    while (!split_done_ && !free_.empty() && pending_.size() < in_flight_) dispatch();
    in_flight_ = std::min(2 * in_flight_, jobs_.size());
    if (pending_.empty()) {
      tail_ = MakeIsalSource(std::move(file_), true);
      return false;
    }
    current_ = pending_.front();
    pending_.pop_front();
    waitFor(*current_);
    at_ = 0;
    end_ = current_->out_size;
    return true;
  }

  // After the whole blocks of a job that stopped early: the fault, or the
  // rest of the file read as one gzip stream from the block that broke the
  // rules.
  void finishAt(const Job& job) {
    const uint64_t offset = job.offsets[job.stop];
    if (job.code < 0) {
      // zlib has read the block already to cut it.
      const std::string fault =
          job.fault.empty() ? DescribeGzipFault(*file_, offset, job.code) : job.fault;
      error_ = "input ends early: " + file_->path() + ": " + fault;
      ended_ = true;
      return;
    }
    const int fd = ::dup(file_->fd());
    if (fd < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      if (fd >= 0) ::close(fd);
      error_ = "input ends early: " + std::string(std::strerror(errno));
      ended_ = true;
      return;
    }
    tail_ = MakeIsalSource(std::make_unique<InputFile>(fd, file_->path(), offset), true);
  }

  // Cuts the next blocks of the file into a free job and hands it over.
  void dispatch() {
    Job* job = free_.back();
    free_.pop_back();
    job->clear();
    while (job->sizes.size() < kJobBlocks) {
      file_->fill(kBgzfHeaderBytes);
      const size_t size = BgzfBlockSize(file_->data(), file_->available());
      if (size == 0 || !file_->fill(size)) {
        split_done_ = true;  // the end, or whatever it is: the tail reads it
        break;
      }
      job->offsets.push_back(file_->offset());
      job->sizes.push_back(static_cast<uint32_t>(size));
      job->in.insert(job->in.end(), file_->data(), file_->data() + size);
      file_->consume(size);
    }
    if (job->sizes.empty()) {
      free_.push_back(job);
      return;
    }
    pending_.push_back(job);
    if (workers_.empty()) {
      job->decompress(inline_state_, file_->fd());
      job->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(job);
    }
    changed_.notify_all();
  }

  void waitFor(Job& job) {
    if (workers_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return job.done || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }

  void release(Job* job) { free_.push_back(job); }

  void work() {
    inflate_state state{};  // zeroed, as the gzip reader's: see IsalSource
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (stopping_) return;
        job = queue_.front();
        queue_.pop_front();
      }
      try {
        job->decompress(state, file_->fd());
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->done = true;
      }
      changed_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& w : workers_) w.join();
    workers_.clear();
  }

  std::unique_ptr<InputFile> file_;
  std::vector<Job> jobs_;
  std::vector<Job*> free_;
  std::deque<Job*> pending_;  // in file order
  Job* current_ = nullptr;
  size_t at_ = 0;
  size_t end_ = 0;
  bool split_done_ = false;
  size_t in_flight_ = 1;  // jobs decompressed ahead at most, for now
  std::unique_ptr<ByteSource> tail_;
  bool ended_ = false;
  std::string error_;
  inflate_state inline_state_;

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace

int InflateBgzfBlock(inflate_state& state, const uint8_t* in, size_t size, uint8_t* out,
                     size_t& made) {
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP;
  state.next_in = const_cast<uint8_t*>(in);
  state.avail_in = static_cast<uint32_t>(size);
  state.next_out = out;
  state.avail_out = static_cast<uint32_t>(kBgzfDataBytes);
  const int result = isal_inflate(&state);
  made = kBgzfDataBytes - state.avail_out;
  if (result < 0) return result;
  // The member must end exactly where its block does.
  return state.block_state == ISAL_BLOCK_FINISH && state.avail_in == 0 ? kBgzfBlockWhole
                                                                       : kBgzfBlockNotWhole;
}

size_t BgzfBlockSize(const unsigned char* p, size_t size) {
  if (size < kBgzfHeaderBytes) return 0;
  const bool gzip = p[0] == 0x1f && p[1] == 0x8b && p[2] == 8 && (p[3] & 4) != 0;
  const unsigned extra = p[10] | (p[11] << 8);
  if (!gzip || extra < 6 || p[12] != 'B' || p[13] != 'C' || p[14] != 2 || p[15] != 0) return 0;
  const size_t block = (p[16] | (p[17] << 8)) + size_t{1};
  return block >= kBgzfHeaderBytes + 8 ? block : 0;
}

std::unique_ptr<ByteSource> MakeBgzfSource(std::unique_ptr<InputFile> file, int threads) {
  return std::make_unique<BgzfSource>(std::move(file), std::max(0, threads));
}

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

#include "io/gzip/FileBytes.h"

namespace {

constexpr size_t kBlockBytes = size_t{1} << 19;
constexpr size_t kBlocks = 4;

// Reads (and so decompresses) the inner source on a thread of its own, a few
// blocks ahead of the caller. Blocks are filled whole, so the caller sees the
// inner source's bytes and error exactly as a direct reader would.
class ReadAheadSource : public ByteSource {
 public:
  explicit ReadAheadSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {
    for (size_t i = 0; i < kBlocks; ++i) free_.emplace_back();
    thread_ = std::thread([this] { produce(); });
  }

  ~ReadAheadSource() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  int read(void* buf, int size) override {
    if (size <= 0) return 0;
    if (at_ == current_.size() && !nextBlock()) return 0;
    const size_t n = std::min(static_cast<size_t>(size), current_.size() - at_);
    std::memcpy(buf, current_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }

  std::string error() const override { return ended_ ? error_ : std::string(); }

  // Counted by the file as the thread reads it: ahead of the bytes handed out
  // by at most a few blocks.
  uint64_t consumed() const override { return inner_->consumed(); }

 private:
  // Gives the block read out back and takes the next one; false at the end.
  bool nextBlock() {
    if (ended_) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_.capacity() > 0) free_.push_back(std::move(current_));
    current_ = std::vector<char>();
    at_ = 0;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !filled_.empty() || done_; });
    if (filled_.empty()) {
      ended_ = true;
      if (failure_) std::rethrow_exception(failure_);
      return false;
    }
    current_ = std::move(filled_.front());
    filled_.pop_front();
    at_ = 0;
    return true;
  }

  void produce() {
    try {
      for (;;) {
        std::vector<char> block;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] { return !free_.empty() || stopping_; });
          if (stopping_) return;
          block = std::move(free_.back());
          free_.pop_back();
        }
        block.resize(kBlockBytes);
        size_t got = 0;
        while (got < block.size()) {
          const int n = inner_->read(block.data() + got, static_cast<int>(block.size() - got));
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        block.resize(got);
        std::lock_guard<std::mutex> lock(mutex_);
        if (got > 0) filled_.push_back(std::move(block));
        if (got < kBlockBytes) {
          error_ = inner_->error();
          finish();
          return;
        }
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = std::current_exception();
      finish();
    }
  }

  // Called with the lock held.
  void finish() {
    done_ = true;
    changed_.notify_all();
  }

  std::unique_ptr<ByteSource> inner_;
  std::vector<char> current_;
  size_t at_ = 0;
  bool ended_ = false;  // the caller has seen the end
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> free_;
  std::deque<std::vector<char>> filled_;
  bool done_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::string error_;  // written before done_ is set
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ByteSource> ReadAhead(std::unique_ptr<ByteSource> inner) {
  try {
    return std::make_unique<ReadAheadSource>(std::move(inner));
  } catch (const std::system_error& e) {
    throw std::runtime_error("could not start a decompressing thread: " + e.code().message());
  }
}

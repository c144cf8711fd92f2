#pragma once

#include <cstdint>
#include <memory>

#include "spectrum/SampleBuffer.h"

// A hasher's way into its pair's spectrum sample, when the run keeps one. A
// copy of a hasher (a hashing thread's) feeds the same sample through a
// buffer of its own, so that threads never share a buffer.
class SampleFeed {
 public:
  SampleFeed() = default;
  explicit SampleFeed(std::shared_ptr<SharedSample> shared)
      : shared_(std::move(shared)), buffer_(std::make_unique<SampleBuffer>(*shared_)) {}
  SampleFeed(const SampleFeed& other)
      : shared_(other.shared_),
        buffer_(other.shared_ ? std::make_unique<SampleBuffer>(*other.shared_) : nullptr) {}
  SampleFeed(SampleFeed&&) noexcept = default;
  SampleFeed& operator=(const SampleFeed&) = delete;
  // The buffer goes first: it flushes into the sample it was made for.
  SampleFeed& operator=(SampleFeed&& other) noexcept {
    buffer_ = std::move(other.buffer_);
    shared_ = std::move(other.shared_);
    return *this;
  }

  // Null when the run keeps no sample.
  SampleBuffer* buffer() const { return buffer_.get(); }
  SharedSample* shared() const { return shared_.get(); }

  // Hands what the buffer holds to the sample: before the sample is read.
  void flush() {
    if (buffer_) buffer_->flush();
  }

 private:
  std::shared_ptr<SharedSample> shared_;
  std::unique_ptr<SampleBuffer> buffer_;
};

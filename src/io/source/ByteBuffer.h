#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// Bytes in one block grown with realloc. A long record's buffer then moves to
// larger memory without being copied (the C library remaps large blocks) and
// never holds an old and a new copy at once, as a std::string would; room is
// taken without being filled first. Running out of memory throws
// std::bad_alloc.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { std::free(block_); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* data() const { return block_ + front_; }
  size_t size() const { return end_ - front_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size() == 0; }
  void clear() { front_ = end_ = 0; }

  void append(const char* from, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), from, n);
    end_ += n;
  }

  // Where `n` more bytes can be written; added() then counts those written.
  // Bytes dropped from the front are reclaimed here, so that what moves is
  // what is left when more is needed (the end of a record), not the rest of
  // the buffer after every drop.
  char* room(size_t n) {
    if (n > capacity_ - end_) {
      compact();
      if (n > capacity_ - end_) grow(end_ + n);
    }
    return block_ + end_;
  }
  void added(size_t n) { end_ += n; }

  // Keeps the first `size` bytes (no more than there are).
  void truncate(size_t size) { end_ = front_ + std::min(size, this->size()); }

  void dropFront(size_t n) {
    front_ += std::min(n, size());
    if (front_ == end_) front_ = end_ = 0;
  }

  // Gives back all of its memory.
  void release() {
    std::free(block_);
    block_ = nullptr;
    front_ = end_ = capacity_ = 0;
  }

  // Gives back memory beyond `keep` bytes when the contents fit in it.
  void shrink(size_t keep) {
    if (capacity_ <= keep || size() > keep) return;
    compact();
    if (void* smaller = std::realloc(block_, keep)) {
      block_ = static_cast<char*>(smaller);
      capacity_ = keep;
    }
  }

 private:
  // Moves the contents to the start of the block.
  void compact() {
    if (front_ == 0) return;
    std::memmove(block_, block_ + front_, size());
    end_ -= front_;
    front_ = 0;
  }

  void grow(size_t needed) {
    const size_t capacity = std::max(needed, capacity_ + capacity_ / 2);
    void* larger = std::realloc(block_, capacity);
    if (!larger) throw std::bad_alloc();
    block_ = static_cast<char*>(larger);
    capacity_ = capacity;
  }

  char* block_ = nullptr;
  size_t front_ = 0;  // bytes dropped but not yet reclaimed
  size_t end_ = 0;
  size_t capacity_ = 0;
};

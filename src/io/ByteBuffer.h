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
  ~ByteBuffer() { std::free(data_); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

  void append(const char* from, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), from, n);
    size_ += n;
  }

  // Where `n` more bytes can be written; added() then counts those written.
  char* room(size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    return data_ + size_;
  }
  void added(size_t n) { size_ += n; }

  // Keeps the first `size` bytes (no more than there are).
  void truncate(size_t size) { size_ = std::min(size, size_); }

  void dropFront(size_t n) {
    if (n == 0) return;
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
  }

  // Gives back all of its memory.
  void release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  // Gives back memory beyond `keep` bytes when the contents fit in it.
  void shrink(size_t keep) {
    if (capacity_ <= keep || size_ > keep) return;
    if (void* smaller = std::realloc(data_, keep)) {
      data_ = static_cast<char*>(smaller);
      capacity_ = keep;
    }
  }

 private:
  void grow(size_t needed) {
    const size_t capacity = std::max(needed, capacity_ + capacity_ / 2);
    void* larger = std::realloc(data_, capacity);
    if (!larger) throw std::bad_alloc();
    data_ = static_cast<char*>(larger);
    capacity_ = capacity;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

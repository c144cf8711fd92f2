#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A file read front to back through one buffer, for the decompressors: they
// look at the unread bytes, take what they use and ask for more. Read errors
// end the file and are kept as the rest of an error line.
class InputFile {
 public:
  // Null, with errno set, when the file cannot be opened or is a folder.
  static std::unique_ptr<InputFile> Open(const std::string& path);
  // Takes over `fd` (closed with the file); `path` names it in messages.
  // `offset`: where in the file the descriptor stands (for a file read
  // from a place on), so that faults are looked for where they lie.
  InputFile(int fd, std::string path, uint64_t offset = 0);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads until at least `n` unread bytes are buffered (no more than the
  // buffer holds); false when the file or a read error ends first.
  bool fill(size_t n);
  // Up to `size` bytes into `to`: the buffered ones first, else straight
  // from the descriptor, so that bytes used as they are (a plain file's)
  // skip the buffer. 0 at the end of the file or on a read error.
  size_t readInto(void* to, size_t size);
  const uint8_t* data() const { return buf_.get() + at_; }
  size_t available() const { return available_; }
  void consume(size_t n) {
    at_ += n;
    available_ -= n;
    offset_ += n;
  }
  // The file offset of data().
  uint64_t offset() const { return offset_; }
  // True once no byte is left beyond those buffered.
  bool ended() const { return ended_; }
  // Why reading stopped early ("input ends early: " and the system's reason),
  // or empty.
  const std::string& readError() const { return read_error_; }
  size_t capacity() const { return capacity_; }
  int fd() const { return fd_; }
  // Bytes read from the descriptor so far, for the progress bar: callable
  // from any thread while another one reads.
  uint64_t bytesRead() const { return bytes_read_.load(std::memory_order_relaxed); }
  const std::string& path() const { return path_; }

 private:
  // One read() of up to `size` bytes; 0 (and the file ended) at its end or
  // on an error.
  size_t readSome(uint8_t* to, size_t size);

  int fd_;
  std::string path_;
  // Left unset: reads touch only as much of it as they fill.
  std::unique_ptr<uint8_t[]> buf_;
  size_t capacity_ = 0;
  size_t at_ = 0;
  size_t available_ = 0;
  uint64_t offset_ = 0;
  bool ended_ = false;
  std::string read_error_;
  std::atomic<uint64_t> bytes_read_{0};
};

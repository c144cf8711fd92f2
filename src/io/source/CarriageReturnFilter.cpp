#include <cstring>

#include "io/source/ByteSource.h"

namespace {

class CarriageReturnFilter : public ByteSource {
 public:
  explicit CarriageReturnFilter(std::unique_ptr<ByteSource> bytes) : bytes_(std::move(bytes)) {}

  int read(void* buf, int size) override {
    char* const out = static_cast<char*>(buf);
    for (;;) {
      const int n = bytes_->read(buf, size);
      if (n <= 0) return 0;
      // Most files have none: one quick search and the block is handed on.
      char* const first = static_cast<char*>(std::memchr(out, '\r', static_cast<size_t>(n)));
      if (!first) return n;
      const char* const end = out + n;
      char* kept = first;
      for (const char* from = first + 1; from < end;) {
        const char* cr = static_cast<const char*>(std::memchr(from, '\r', end - from));
        const char* stop = cr ? cr : end;
        std::memmove(kept, from, stop - from);
        kept += stop - from;
        from = stop + 1;
      }
      // A block of carriage returns only is not the end of the input.
      if (kept != out) return static_cast<int>(kept - out);
    }
  }

  std::string error() const override { return bytes_->error(); }

  uint64_t consumed() const override { return bytes_->consumed(); }

 private:
  std::unique_ptr<ByteSource> bytes_;
};

}  // namespace

std::unique_ptr<ByteSource> DropCarriageReturns(std::unique_ptr<ByteSource> bytes) {
  return std::make_unique<CarriageReturnFilter>(std::move(bytes));
}

#include "cli/StatusLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <streambuf>

namespace {

// Columns of the terminal behind standard error.
size_t TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Everything or nothing of `text` (a terminal may take it in parts).
void WriteToStandardError(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// `text` made fit for one line of `width` columns: control characters (a
// newline in a file name) would break the line, and a line as wide as the
// terminal would wrap. A UTF-8 character is never cut in half.
std::string FitLine(const std::string& text, size_t width) {
  std::string line = text;
  for (char& c : line) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  const size_t room = width > 1 ? width - 1 : 1;
  if (line.size() <= room) return line;
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  return line;
}

}  // namespace

// Stands in for a stream's buffer while the line is up: erases the line
// before passing anything on. It keeps no buffer of its own, so every write
// comes through here.
class StatusLine::Guard : public std::streambuf {
 public:
  Guard(StatusLine& line, std::ostream& stream)
      : line_(line), stream_(stream), inner_(stream.rdbuf()) {
    stream_.rdbuf(this);
  }
  ~Guard() override { stream_.rdbuf(inner_); }

 protected:
  int_type overflow(int_type c) override {
    std::lock_guard<std::mutex> lock(line_.mutex_);
    line_.eraseLocked();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return inner_->sputc(traits_type::to_char_type(c));
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(line_.mutex_);
    line_.eraseLocked();
    return inner_->sputn(s, n);
  }

  int sync() override {
    std::lock_guard<std::mutex> lock(line_.mutex_);
    return inner_->pubsync();
  }

 private:
  StatusLine& line_;
  std::ostream& stream_;
  std::streambuf* inner_;
};

StatusLine::StatusLine(bool wanted) : on_(wanted && ::isatty(STDERR_FILENO) == 1) {
  if (!on_) return;
  error_guard_ = std::make_unique<Guard>(*this, std::cerr);
  if (::isatty(STDOUT_FILENO) == 1) output_guard_ = std::make_unique<Guard>(*this, std::cout);
}

StatusLine::~StatusLine() {
  erase();
  output_guard_.reset();
  error_guard_.reset();
}

bool StatusLine::due() {
  if (!on_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(1000 / kUpdatesPerSecond))
    return false;
  drawn_ = true;
  last_draw_ = now;
  return true;
}

void StatusLine::show(const std::string& text) {
  if (!on_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string line = FitLine(text, TerminalWidth());
  // Spaces over what is left of a longer line before.
  const size_t blank = shown_ > line.size() ? shown_ - line.size() : 0;
  std::string out = "\r" + line + std::string(blank, ' ');
  if (blank > 0) out += "\r" + line;
  WriteToStandardError(out);
  shown_ = line.size();
}

void StatusLine::erase() {
  if (!on_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  eraseLocked();
}

void StatusLine::eraseLocked() {
  if (shown_ == 0) return;
  WriteToStandardError("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

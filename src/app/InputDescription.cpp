/*
 * Names an input's format and compression from the start of the file, without parsing its records.
 * DescribeInput turns away what cannot be read twice, loads up to 64 KiB and has the compression
 * judged from those bytes. Plain bytes go straight to ContentOf, compressed ones through Inflated
 * first, and the compression then becomes the suffix of the answer.
 */
#include "app/InputDescription.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "io/gzip/FileBytes.h"
#include "io/source/InputName.h"

namespace {

constexpr size_t kLookBytes = 1 << 16;
constexpr size_t kTextBytes = 4096;

// The first bytes of a gzip stream's text (BGZF is gzip too).
std::string Inflated(const std::string& compressed) {
  std::string text(kTextBytes, '\0');
  z_stream z{};
  // 15 + 32 lets zlib take either a gzip or a zlib header, with the largest window.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return std::string();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(&text[0]);
  z.avail_out = static_cast<uInt>(text.size());
  inflate(&z, Z_SYNC_FLUSH);
  // The input may stop in mid-stream, so the length comes from the room left, not from inflate's
  // result: with 3796 of 4096 bytes still free, 300 are kept.
  text.resize(text.size() - z.avail_out);
  inflateEnd(&z);
  return text;
}

// The first character that is not blank.
char FirstCharacter(const std::string& text) {
  const size_t at = text.find_first_not_of(" \t\r\n");
  return at == std::string::npos ? '\0' : text[at];
}

std::string ContentOf(const std::string& text, bool raw) {
  if (text.compare(0, 4, "BAM\1") == 0) return "BAM";
  if (raw && text.compare(0, 4, "CRAM") == 0) return "CRAM";
  const char first = FirstCharacter(text);
  if (first == '>') return "FASTA";
  if (first == '@') {
    // A SAM header line is '@', one of its record types, then a tab.
    const size_t at = text.find('@');
    for (const char* type : {"@HD\t", "@SQ\t", "@RG\t", "@PG\t", "@CO\t"})
      if (text.compare(at, 4, type) == 0) return "SAM";
    return "FASTQ";
  }
  // Text starting with '>' or '@' has already returned, so a tab in a FASTA or FASTQ header cannot
  // make it SAM; alignment lines without a header end up here.
  if (text.find('\t') != std::string::npos) return "SAM";
  return text.empty() ? "empty" : "unknown";
}

}  // namespace

std::string DescribeInput(const std::string& path) {
  struct stat status;
  if (IsStandardInput(path) || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return "a stream";
  std::ifstream in(path, std::ios::binary);
  std::string start(kLookBytes, '\0');
  in.read(&start[0], static_cast<std::streamsize>(start.size()));
  // A file shorter than 64 KiB fills only part of the buffer; uncut, the zero padding would count
  // as content.
  start.resize(static_cast<size_t>(in.gcount()));
  const Compression kind =
      CompressionOfStart(reinterpret_cast<const unsigned char*>(start.data()), start.size());
  if (kind == Compression::Plain) {
    const std::string content = ContentOf(start, true);
    return content == "CRAM" || content == "empty" ? content : content + ", plain";
  }
  const std::string content = ContentOf(Inflated(start), false);
  if (content == "BAM") return content;
  return content + (kind == Compression::Bgzf ? ", BGZF" : ", gzip");
}

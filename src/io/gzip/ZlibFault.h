#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// zlib's words for the fault of the gzip member that starts at `offset` of
// the file (such as "invalid block type" or "incorrect data check"), so that
// a damaged file is described as it always was whichever decompressor read
// it; empty when zlib finds none. Reads the file again with pread, from
// that member on: a cost paid only for damaged files.
std::string ZlibFaultOfMember(int fd, uint64_t offset);

// What zlib makes of the gzip member that starts at `offset` of the file.
struct ZlibVerdict {
  std::string fault;        // its words for the fault; empty when it finds none
  uint64_t good_bytes = 0;  // the member's bytes it decompressed (before the fault)
  bool known = false;       // false: the file could not be read again (a pipe)
  bool kept_all = true;     // false: too many bytes to keep (none are kept)
};

// ZlibFaultOfMember, with how far zlib got; the member's bytes from
// `kept_from` on up to the fault are appended to `kept` (when not null).
// Decompressors differ in how many bytes they hand out before a fault
// (ISA-L's count even depends on where its calls begin and end), so a
// damaged member is cut where zlib cuts it, the same for every reader.
ZlibVerdict ZlibVerdictOnMember(int fd, uint64_t offset, uint64_t kept_from, std::string* kept);

// The same over a member that is read once (a pipe, which cannot be read
// again): `read(to, size)` gives its bytes from its first on, as read()
// does (0 at the end of the input; -1 when the rest cannot be had, and
// there is no verdict then).
ZlibVerdict ZlibVerdictOnReads(const std::function<ssize_t(unsigned char*, size_t)>& read,
                               uint64_t kept_from, std::string* kept);

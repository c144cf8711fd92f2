#pragma once

#include <memory>
#include <string>

#include "io/source/ByteSource.h"
#include "io/source/InputFile.h"

// A plain or gzip-compressed file (told apart by its first bytes), gzip
// decompressed with ISA-L: members one after the other, nothing after the
// last one but the end of the file. A damaged member hands out what zlib
// decompresses of it before the fault (see ZlibVerdictOnMember), then the
// fault is reported in zlib's words. A file that cannot be read again, such
// as a pipe, keeps each member's bytes as it reads them, up to a megabyte,
// for zlib to read on a fault, and so ends it as the file does. The limit: a
// member whose fault ISA-L meets more than a megabyte past its start (never
// a BGZF block) hands out all that ISA-L made of it, and the fault is
// ISA-L's, told in zlib's words.
// The bytes handed out do not depend on the callers' read sizes. Null
// (errno set) when the file cannot be opened or is a folder.
std::unique_ptr<ByteSource> OpenIsalSource(const std::string& path);

// The same over a file already open. With `after_member`, the file's next
// byte follows a complete gzip member: what comes is another member or the
// end, and anything else is data after the gzip stream.
std::unique_ptr<ByteSource> MakeIsalSource(std::unique_ptr<InputFile> file, bool after_member);

// The rest of an error line for a fault of the member that starts at
// `member_offset` (ISA-L's code `code`): zlib's words for it when zlib finds
// it too.
std::string DescribeGzipFault(const InputFile& file, uint64_t member_offset, int code);

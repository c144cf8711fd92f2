#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/source/ByteSource.h"

// What the first bytes of an input say it holds.
enum class InputKind {
  FastaOrFastq,  // a '>' or '@' record first, or nothing but blank lines
  Bam,
  Cram,
  Sam,
  Other,  // binary, or text that does not begin with a record
};

// Judges an input by its first bytes after decompression, from its first
// character that is not blank (space, tab, carriage return, line feed; a UTF-8
// byte order mark is passed over too) on: `size` is at most kInputHeadBytes
// and less only when the input is shorter.
InputKind KindOfInputStart(const char* start, size_t size);

// How many bytes of an input KindOfInputStart looks at.
constexpr size_t kInputHeadBytes = 4096;

// Opens a plain or gzip-compressed file for the FASTA/FASTQ reader and checks
// its first bytes; "-" is standard input, named "standard input" in messages.
// Returns null after one "Error: " line naming the file when
// it cannot be opened or is not FASTA/FASTQ ("... looks like BAM: use --bam",
// "... is not FASTA or FASTQ"); nothing of it is read then. A read error met
// while looking, after bytes that may begin FASTA/FASTQ, is left for the
// reader to report. `decoders` threads decompress ahead of the reader (see
// OpenFileBytes). With `same_file`, a named file's descriptor is duplicated
// into it (close-on-exec; -1 when the file is not opened), for reading parts
// of the very file the source reads. Throws std::bad_alloc when memory runs
// out.
//
// With a `quality_offset` above 33 (Phred+64), a FASTQ input whose first
// records hold quality characters below the offset is refused as well
// ("... the qualities look like Phred+33: leave out --q64"): such characters
// cannot occur in Phred+64 data, and read as Phred+64 every base of them
// would fail every cutoff without a word.
std::unique_ptr<ByteSource> OpenFastxInput(const std::string& path, int decoders = 0,
                                           int* same_file = nullptr, int64_t quality_offset = 33);

// True when a whole FASTQ record among the first bytes of an input (as
// KindOfInputStart takes them) has a quality character below `offset`.
bool QualitiesBelowOffset(const std::string& head, int64_t offset);

// Opening a BAM, SAM or CRAM file as a read source: checks of the file, its
// format, the CRAM reference and the header, each failure one "Error: " line.
#include <fcntl.h>
#include <htslib/hfile.h>
#include <htslib/sam.h>
#include <htslib/thread_pool.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "io/bam/BamLocalReference.h"
#include "io/bam/BamSource.h"
#include "io/source/InputName.h"

namespace {

void ReportOpenError(const std::string& what) {
  std::cerr << "Error: " << what << std::endl;
}

// A descriptor of its own for `path`; "-" gets a copy of standard input's,
// so that closing the file leaves descriptor 0 taken.
int OpenDescriptor(const std::string& path) {
  if (IsStandardInput(path)) return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Opens the file through its descriptor, so that its name is never taken for
// a URL or any other htslib location; the format is detected from the content.
HtsFilePtr OpenLocalFile(const std::string& path) {
  const std::string label = InputLabel(path);
  const int fd = OpenDescriptor(path);
  if (fd < 0) {
    ReportOpenError("cannot open " + label + ": " + std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    ReportOpenError("cannot read " + label + ": it is a directory");
    return nullptr;
  }
  hFILE* stream = hdopen(fd, "r");
  if (!stream) {
    ::close(fd);
    ReportOpenError("cannot open " + label + ": " + std::strerror(errno));
    return nullptr;
  }
  htsFile* file = hts_hopen(stream, path.c_str(), "r");
  if (!file) {
    hclose_abruptly(stream);
    ReportOpenError("cannot read " + label + ": not a readable BAM, SAM or CRAM file");
  }
  return HtsFilePtr(file);
}

bool KindOf(const htsFormat& format, BamSource::Kind& kind) {
  switch (format.format) {
    case sam:
      kind = BamSource::Kind::Text;
      return true;
    case bam:
      kind = BamSource::Kind::Binary;
      return true;
    case cram:
      kind = BamSource::Kind::Cram;
      return true;
    default:
      return false;
  }
}

// Why `path` cannot serve as a reference file, or empty. Checked before htslib
// sees it, since htslib leaks on its own failure path.
std::string ReferenceProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
    return std::string(": ") + std::strerror(errno);
  }
  return S_ISDIR(st.st_mode) ? ": it is a directory" : "";
}

bool UseReference(htsFile* file, const BamSource::Origin& origin) {
  const std::string local = LocalPathForHtslib(origin.reference);
  const std::string problem = ReferenceProblem(local);
  if (problem.empty() && hts_set_fai_filename(file, local.c_str()) == 0) return true;
  ReportOpenError("cannot use the reference " + origin.reference + " for " + origin.path + problem);
  return false;
}

// Reference and network-free lookup. Every field is decoded although only
// FLAG, SEQ and QUAL are used: htslib checks a block's CRC32 only when it
// uncompresses the block, and when asked for some fields only (required
// fields) it leaves the blocks of the others compressed, so damage there
// would pass unseen. Generating MD and NM is left off: it only costs time.
bool PrepareCram(htsFile* file, const BamSource::Origin& origin) {
  if (!origin.reference.empty() && !UseReference(file, origin)) return false;
  if (!DropRemoteReferenceLocations(file)) {
    ReportOpenError("cannot read " + origin.path +
                    ": its header names a reference location that is not a local file");
    return false;
  }
  hts_set_opt(file, CRAM_OPT_DECODE_MD, 0);
  return true;
}

// Decompressed BAM blocks kept ready per decompression thread. htslib keeps
// two; the reading thread then waits for blocks whenever the hashing threads
// hold the cores for a moment, since every block costs a wake-up or two. A
// deeper queue rides that out, for about 128 KiB of memory per block (its
// compressed and decompressed data).
constexpr int kBlocksPerThread = 8;

// Decompresses a BAM file's blocks on `threads` threads of a pool the source
// keeps, with a deeper queue than htslib's own; CRAM keeps htslib's threads.
// A file that cannot be given threads is read on the calling thread.
ThreadPoolPtr DecompressOnThreads(htsFile* file, BamSource::Kind kind, int threads) {
  if (kind != BamSource::Kind::Binary) {
    hts_set_threads(file, threads);
    return nullptr;
  }
  if (file->format.compression != bgzf) return nullptr;  // nothing to decompress
  htsThreadPool pool{hts_tpool_init(threads), threads * kBlocksPerThread};
  if (!pool.pool) return nullptr;
  ThreadPoolPtr owner(pool.pool);
  if (hts_set_thread_pool(file, &pool) != 0) return nullptr;
  return owner;
}

// Whether the blocks of `file` can be read apart from htslib, with a
// descriptor of their own: BAM in BGZF blocks from a file (not standard
// input) whose end-of-file marker is in place.
bool BlocksCanBeReadApart(htsFile* file, const std::string& path, const BamSource::Origin& origin) {
  return origin.kind == BamSource::Kind::Binary && file->is_bgzf &&
         file->format.compression == bgzf && !IsStandardInput(path) && !origin.eof_marker_missing &&
         !origin.eof_marker_unknown;
}

std::unique_ptr<BamSource> OpenBam(const std::string& path, int decompression_threads,
                                   const std::string& reference, bool blocks_apart) {
  RestrictHtslibToLocalFiles();
  HtsFilePtr file = OpenLocalFile(path);
  if (!file) return nullptr;
  BamSource::Origin origin;
  origin.path = InputLabel(path);
  if (!KindOf(file->format, origin.kind)) {
    const bool empty = file->format.format == empty_format;
    ReportOpenError("cannot read " + origin.path +
                    (empty ? ": the file is empty" : ": not a BAM, SAM or CRAM file"));
    return nullptr;
  }
  const int eof_marker = hts_check_EOF(file.get());
  origin.eof_marker_missing = eof_marker == 0;
  origin.eof_marker_unknown = eof_marker == 2;
  if (origin.kind == BamSource::Kind::Cram) {
    origin.reference = reference;
    if (!PrepareCram(file.get(), origin)) return nullptr;
  }
  SamHeaderPtr header(sam_hdr_read(file.get()));
  if (!header) {
    ReportOpenError("cannot read the header of " + origin.path);
    return nullptr;
  }
  // Blocks read apart are decompressed by whoever takes them, not by htslib.
  if (blocks_apart && BlocksCanBeReadApart(file.get(), path, origin)) {
    origin.block_descriptor = OpenDescriptor(path);
    if (origin.block_descriptor >= 0) decompression_threads = 0;
  }
  // Threads only after the header: htslib can hang on a broken header when its
  // reader thread runs. SAM text stays on one thread, where a bad line can be
  // skipped. So does a file without its end-of-file marker: when the data ends
  // inside a block, htslib's threaded reader drops blocks it has already
  // decoded, so the reads before the damage would be lost. A stream may be
  // cut anywhere and cannot be checked beforehand, so it stays there too.
  ThreadPoolPtr pool;
  if (decompression_threads > 1 && origin.kind != BamSource::Kind::Text &&
      !origin.eof_marker_missing && !origin.eof_marker_unknown) {
    pool = DecompressOnThreads(file.get(), origin.kind, decompression_threads);
  }
  return std::make_unique<BamSource>(std::move(origin), std::move(file), std::move(header),
                                     std::move(pool));
}

}  // namespace

std::unique_ptr<ReadSource> OpenBamSource(const std::string& path, int decompression_threads,
                                          const std::string& reference) {
  return OpenBam(path, decompression_threads, reference, false);
}

std::unique_ptr<BamSource> OpenBamSourceForBlocks(const std::string& path,
                                                  int decompression_threads,
                                                  const std::string& reference) {
  return OpenBam(path, decompression_threads, reference, true);
}

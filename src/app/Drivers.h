#pragma once

#include <iostream>
#include <vector>

#include "app/Options.h"
#include "app/ProgramOptions.h"
#include "app/ReadingProgress.h"
#include "app/Resources.h"
#include "app/WriteResults.h"
#include "hash/ReadQualityHasher.h"
#include "io/bam/BamSource.h"
#include "io/fastx/FastxSource.h"
#include "run/BamBlockProducer.h"
#include "run/ParallelRun.h"
#include "run/SequentialRun.h"
#include "run/ThreadSplit.h"

// The three runs. Each builds the hashers, hashes every file, writes the
// results and returns false when anything was lost or could not be written.
// Each first unties the standard streams from C's (before the progress bar
// takes them up); the bar, shown on a terminal unless --quiet, is erased once
// the input is hashed.

// `decoders`: threads that decompress beside the `threads` that hash.
template <typename Hasher>
bool RunWith(const ProgramOptions& opt, size_t threads, const SourceOpener& open,
             BatchProducer& producer, ReadingProgress& bar, int decoders = 0) {
  if (!SketchesFitInMemory(opt, threads)) return false;
  const RunSettings settings = RunSettingsOf(opt);
  std::vector<Hasher> hashers = makeHashers(settings);
  AttachSpectrumSamples(opt, hashers);
  const bool read_ok =
      threads > 1 ? HashFilesInParallel(settings, producer, opt.online, threads, hashers)
                  : HashFilesSequentially(settings, open, opt.online, hashers, bar.ifShown());
  bar.finish();
  const bool written = WriteResults(opt, hashers);
  const bool spectra_written = WriteSpectra(opt, hashers);
  if (opt.verbose) TellRun(opt, threads, decoders, hashers);
  return read_ok && written && spectra_written;
}

// One thread: every read to every pair in turn; --online prints progress.
template <typename Hasher>
bool RunFastqStream(const ProgramOptions& opt) {
  std::ios_base::sync_with_stdio(false);
  ReadingProgress bar(opt.files, !opt.quiet, opt.verbose);
  FastxChunkProducer unused(opt.files, 0);
  const SourceOpener open = [&opt](const std::string& path) {
    return OpenFastxSource(path, 0, opt.q_base);
  };
  return RunWith<Hasher>(opt, 1, open, unused, bar);
}

// -t 2 or more: the calling thread cuts the input into chunks of whole records
// while the other threads of -t parse and hash them, and decompress ahead of
// the calling thread (run/ThreadSplit.h). Large plain files are instead handed
// out in segments that the hashing threads read and check themselves.
template <typename Hasher>
bool RunThreadedFastqStream(const ProgramOptions& opt) {
  std::ios_base::sync_with_stdio(false);
  ReadingProgress bar(opt.files, !opt.quiet, opt.verbose);
  // --online lines are running estimates over the reads in file order, so
  // with them the files are read one after the other (the split then reads
  // one at a time), and not in segments.
  const ThreadSplit split =
      SplitThreads(opt.files, HashingThreads(opt), opt.q.size() * opt.k.size(), opt.online);
  const int per_file = DecodersPerFile(split);
  FastxChunkProducer chunks(opt.files, per_file, split.files_at_once, bar.ifShown(),
                            opt.online ? 0 : kBatchTextBytes, opt.q_base);
  const SourceOpener open = [per_file, &opt](const std::string& path) {
    return OpenFastxSource(path, per_file, opt.q_base);
  };
  return RunWith<Hasher>(opt, split.hashers, open, chunks, bar, split.decoders);
}

// --bam: BAM, SAM or CRAM. With -t above 1, the hashing threads decompress the
// blocks of a BAM file themselves (run/BamBlockProducer.h), and htslib reads on,
// on the calling thread, from anything they leave to it. CRAM and other BAM
// (see OpenBamSource) htslib decompresses on -t threads of its own while the
// hashing threads decode and hash the records; so it does every BAM file with
// --online, whose lines need batches of exact read counts, or nothing to hash.
template <typename Hasher>
bool RunBamStream(const ProgramOptions& opt) {
  std::ios_base::sync_with_stdio(false);
  ReadingProgress bar(opt.files, !opt.quiet, opt.verbose);
  const size_t threads = HashingThreads(opt);
  const int decoders = threads > 1 ? static_cast<int>(threads) : 0;
  const SourceOpener open = [&opt, decoders](const std::string& path) {
    return OpenBamSource(path, decoders, opt.reference);
  };
  const bool hashing = !opt.q.empty() && !opt.k.empty();
  if (threads > 1 && hashing && !opt.online) {
    BamBlockProducer blocks(
        opt.files,
        [&opt, decoders](const std::string& path) {
          return OpenBamSourceForBlocks(path, decoders, opt.reference);
        },
        bar.ifShown());
    return RunWith<Hasher>(opt, threads, open, blocks, bar);
  }
  PackedReadProducer records(opt.files, open, bar.ifShown());
  return RunWith<Hasher>(opt, threads, open, records, bar);
}

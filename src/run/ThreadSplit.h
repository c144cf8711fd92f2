#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How a run's -t threads are shared between hashing and decompressing.
struct ThreadSplit {
  size_t hashers;
  int decoders;              // threads that decompress ahead of the reader
  size_t files_at_once = 1;  // files read in turn, each decompressed on a thread
};

// For `threads` of -t (2 or more), `pairs` pairs and the files of a
// FASTA/FASTQ run (SplitThreadsFor on how many are gzip and BGZF), read one
// after the other when `one_file_at_a_time` (--online). Plain files leave
// every thread to hashing.
ThreadSplit SplitThreads(const std::vector<std::string>& files, size_t threads, size_t pairs,
                         bool one_file_at_a_time);

// Compressed input shares the threads by the work of each side: a byte takes
// about as long to decompress (ISA-L) as one pair takes to hash it, and
// every further pair adds about two fifths of that pair's hashing. So at
// -t 8 one pair gets 4 decompressing threads and six pairs 2. Gzip takes
// no more decompressing threads than there are gzip files, one stream each,
// as many files read at once (one when files are read one after the other);
// BGZF decompresses the blocks of one file at a time on all of them. BGZF
// files alone, not read one after the other, are read in segments that the
// hashing threads decompress themselves: every thread hashes, and the
// decompressing threads serve only what the segments leave to the calling
// thread (the end of a file, a file too small to split). From 6
// threads on, the calling thread, which cuts the decompressed text (about a
// tenth of the work, then most of a core), takes one of them: more threads
// than cores would leave it waiting for a core, and every hashing thread
// with it. At least one thread hashes.
//
// Gzip files that can all be shared out (regular files of at least
// kSplitGzipMinBytes, not read one file at a time), `split_gzip`, are read
// one after the other, each decompressed on several threads at once
// (ParallelGzipSource.h), when that is faster than their ISA-L streams, one
// each, side by side: for one file and one pair from 4 threads on, for two
// (a pair of read ends) from 8 on, for more files from more threads. Decoding in stretches costs
// one and a half to two and a quarter times one pair's hashing per byte, the more the more threads
// decompress; the threads are shared so that neither side waits long for the other, and the calling
// thread, which hands the text on and fills in part of it, runs beside them.
ThreadSplit SplitThreadsFor(size_t gzip_files, size_t bgzf_files, size_t threads, size_t pairs,
                            bool one_file_at_a_time = false, bool split_gzip = false);

// The decompressing threads of one file: a gzip file read beside others
// (one stream each) takes one.
int DecodersPerFile(const ThreadSplit& split);

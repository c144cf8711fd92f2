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

// For `threads` of -t (2 or more) and the files of a FASTA/FASTQ run: plain
// files leave every thread to hashing; gzip takes a quarter (at least one) to
// decompress as many files at once, one stream each, but no more threads
// than there are gzip files; BGZF, whose blocks decompress apart, takes a
// third (rounded, at least one) for the blocks of one file at a time: a
// block takes about half as long to decompress as its reads take to hash, so
// a third keeps both sides busy. At least one thread hashes.
ThreadSplit SplitThreads(const std::vector<std::string>& files, size_t threads);

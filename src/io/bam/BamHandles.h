#pragma once

#include <memory>

// Owners for the htslib objects behind a BAM/SAM/CRAM source, so that the
// headers using them need not include htslib.
struct htsFile;
struct sam_hdr_t;
struct bam1_t;
struct hts_tpool;

struct HtsFileCloser {
  void operator()(htsFile* file) const;
};
struct SamHeaderFreer {
  void operator()(sam_hdr_t* header) const;
};
struct BamRecordFreer {
  void operator()(bam1_t* record) const;
};
struct ThreadPoolDestroyer {
  void operator()(hts_tpool* pool) const;
};

using HtsFilePtr = std::unique_ptr<htsFile, HtsFileCloser>;
using SamHeaderPtr = std::unique_ptr<sam_hdr_t, SamHeaderFreer>;
using BamRecordPtr = std::unique_ptr<bam1_t, BamRecordFreer>;
// Must outlive every file that uses it.
using ThreadPoolPtr = std::unique_ptr<hts_tpool, ThreadPoolDestroyer>;

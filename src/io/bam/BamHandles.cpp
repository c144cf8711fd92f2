/*
 * Hands each htslib object to the library function that releases it; unique_ptr calls these
 * deleters only for non-null pointers.
 */
#include "io/bam/BamHandles.h"

#include <htslib/sam.h>
#include <htslib/thread_pool.h>

void HtsFileCloser::operator()(htsFile* file) const {
  hts_close(file);
}

void SamHeaderFreer::operator()(sam_hdr_t* header) const {
  sam_hdr_destroy(header);
}

void BamRecordFreer::operator()(bam1_t* record) const {
  bam_destroy1(record);
}

void ThreadPoolDestroyer::operator()(hts_tpool* pool) const {
  hts_tpool_destroy(pool);
}

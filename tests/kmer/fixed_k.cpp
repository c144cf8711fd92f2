// The k-mer length is process-wide and may be set only once, so every
// executable built from this file fixes it to KMER_TEST_K before its tests run.
#include <gtest/gtest.h>

#include "kmer/Kmer.h"

namespace {

class FixedKmerLength : public ::testing::Environment {
 public:
  void SetUp() override { Kmer::set_k(KMER_TEST_K); }
};

const ::testing::Environment* const kFixedLength =
    ::testing::AddGlobalTestEnvironment(new FixedKmerLength);

}  // namespace

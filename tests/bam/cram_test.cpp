// CRAM input: read with its reference, refused or failed without it, and never
// a network connection, whatever the environment or the file's header says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BamDrain.h"
#include "BamFixtures.h"
#include "LoopbackListener.h"
#include "TempDir.h"

namespace {

constexpr int64_t kChr1Length = 3000;

// Each test gets its own folder with the same records as BAM and as CRAM, plus the FASTA reference
// the CRAM was written against.
class CramTest : public testing::Test {
 protected:
  void SetUp() override {
    chr1_ = RandomBases(kChr1Length, 11);
    records_ = ReadsOn(chr1_, 60, 5);
    WriteReference(ref_, chr1_);
    WriteAlignments(bam_, "wb", records_, kChr1Length);
    WriteAlignments(cram_, "wc", records_, kChr1Length, ref_);
  }

  // The index goes too, so that nothing of the reference is left to find.
  void RemoveReference() {
    std::remove(ref_.c_str());
    std::remove((ref_ + ".fai").c_str());
  }

  // Sequences are expected as stored, so reads on the reverse strand are not turned back. has_qual
  // is true throughout because ReadsOn gives every record qualities.
  std::vector<ReadCopy> Expected() const {
    std::vector<ReadCopy> reads;
    for (const FixtureRecord& r : records_) reads.push_back({r.seq, r.qual, true});
    return reads;
  }

  TempDir dir_;
  std::string chr1_;
  std::vector<FixtureRecord> records_;
  // These paths are built from dir_, which must therefore stay declared above them.
  const std::string ref_ = dir_.path("ref.fa");
  const std::string bam_ = dir_.path("in.bam");
  const std::string cram_ = dir_.path("in.cram");
};

// Restores the working directory when it goes out of scope.
class InDirectory {
 public:
  // With a null buffer getcwd allocates the string itself; the destructor frees it.
  explicit InDirectory(const std::string& dir) : old_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() {
    EXPECT_EQ(chdir(old_), 0);
    std::free(old_);
  }

 private:
  char* old_;
};

TEST_F(CramTest, GivesTheReadsOfTheSameRecordsAsBam) {
  // The BAM file is checked against the records first, so a later mismatch points at the CRAM
  // side.
  EXPECT_TRUE(ReadAll(bam_).reads == Expected());
  for (int threads : {1, 4}) {
    const Drained d = ReadAll(cram_, threads, ref_);
    EXPECT_TRUE(d.reads == Expected()) << "threads " << threads;
    EXPECT_FALSE(d.failed);
    EXPECT_TRUE(d.errors.empty());
  }
}

TEST_F(CramTest, FindsTheLocalReferenceItsHeaderNames) {
  // No reference is passed: the path comes from the file's own header, and ref_ still exists
  // there.
  const Drained d = ReadAll(cram_);
  EXPECT_TRUE(d.reads == Expected());
  EXPECT_FALSE(d.failed);
}

TEST_F(CramTest, MissingReferenceIsOneErrorNamingTheFile) {
  RemoveReference();
  for (int threads : {1, 4}) {
    const Drained d = ReadAll(cram_, threads);
    // Opening succeeds without the reference; the failure comes once records have to be decoded.
    EXPECT_TRUE(d.opened);
    EXPECT_TRUE(d.reads.empty());
    EXPECT_TRUE(d.failed);
    EXPECT_TRUE(OneErrorNaming(d, cram_)) << "threads " << threads;
  }
}

TEST_F(CramTest, WrongReferenceIsOneErrorNamingTheFile) {
  const std::string other = dir_.path("other.fa");
  // Same name and length as the real reference but other bases, so only the content can give it
  // away.
  WriteReference(other, RandomBases(kChr1Length, 12));
  const Drained d = ReadAll(cram_, 1, other);
  EXPECT_TRUE(d.failed);
  EXPECT_TRUE(OneErrorNaming(d, cram_));
}

TEST_F(CramTest, UnusableReferenceRefusesTheFile) {
  // A path that does not exist and one that is a directory. Unlike a reference missing from the
  // header's path, one given explicitly is refused at opening.
  for (const std::string& reference : {dir_.path("no-such.fa"), dir_.root()}) {
    const Drained d = ReadAll(cram_, 1, reference);
    EXPECT_FALSE(d.opened);
    EXPECT_TRUE(OneErrorNaming(d, cram_)) << reference;
  }
}

TEST_F(CramTest, RelativeReferenceNamedLikeAUrlIsALocalFile) {
  const std::string url_like = "http://127.0.0.1:1/ref.fa";
  ASSERT_EQ(std::system(("mkdir -p '" + dir_.path("http:/127.0.0.1:1") + "' && cp '" + ref_ +
                         "' '" + dir_.path(url_like) + "'")
                            .c_str()),
            0);
  // Without the original, only the copy under the URL-like name can supply the bases.
  RemoveReference();
  InDirectory here(dir_.root());
  const Drained d = ReadAll("in.cram", 1, url_like);
  EXPECT_TRUE(d.reads == Expected());
  EXPECT_FALSE(d.failed);
}

TEST_F(CramTest, ReferenceIsIgnoredForBam) {
  const Drained d = ReadAll(bam_, 1, dir_.path("no-such.fa"));
  EXPECT_TRUE(d.reads == Expected());
  EXPECT_FALSE(d.failed);
}

// The environment names a reference server; it must not be asked.
TEST_F(CramTest, ReferenceSearchPathFromTheEnvironmentIsNotUsed) {
  RemoveReference();
  LoopbackListener server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/%s";
  // htslib puts the sequence's MD5 in place of %s, so a lookup through this path would reach the
  // listener and be counted.
  setenv("REF_PATH", url.c_str(), 1);
  setenv("REF_CACHE", dir_.path("cache/%s").c_str(), 1);
  const Drained d = ReadAll(cram_);
  EXPECT_TRUE(d.failed);
  EXPECT_TRUE(OneErrorNaming(d, cram_));
  EXPECT_EQ(server.stopAndCount(), 0);
  // Reading must also have removed REF_CACHE from the environment. REF_PATH is cleared below so
  // that later tests in this process do not inherit it.
  EXPECT_EQ(std::getenv("REF_CACHE"), nullptr);
  unsetenv("REF_PATH");
}

// The header's UR tag is a URL; it must not be fetched, with or without a
// reference given.
TEST_F(CramTest, ReferenceUrlInTheHeaderIsNotFetched) {
  ASSERT_EQ(std::system("samtools --version > /dev/null 2>&1"), 0)
      << "samtools is needed (tools/setup installs it)";
  LoopbackListener server;
  const std::string remote = dir_.path("remote.cram");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ref.fa";
  // Takes the header out, points every UR tag at the listener and puts the header back on the same
  // records. --no-PG keeps samtools from adding a program line of its own.
  const std::string rewrite = "samtools view --no-PG -H '" + cram_ +
                              "' | sed 's#UR:[^\t]*#UR:" + url + "#' > '" +
                              dir_.path("header.sam") + "' && samtools reheader '" +
                              dir_.path("header.sam") + "' '" + cram_ + "' > '" + remote + "'";
  ASSERT_EQ(std::system(rewrite.c_str()), 0);
  // Makes sure the rewrite took hold; otherwise the test would pass without a URL to fetch.
  ASSERT_EQ(std::system(("samtools view -H '" + remote + "' | grep -q 'UR:" + url + "'").c_str()),
            0);
  // samtools may itself have connected while preparing the file, so the final count is compared
  // with this one and not with 0.
  const int before = server.count();
  const std::string kept_ref = dir_.path("kept.fa");
  // Moved away so that it can be found only when passed explicitly, as the second read does.
  ASSERT_EQ(std::rename(ref_.c_str(), kept_ref.c_str()), 0);
  std::remove((ref_ + ".fai").c_str());

  const Drained without = ReadAll(remote);
  EXPECT_TRUE(without.failed);
  EXPECT_TRUE(OneErrorNaming(without, remote));
  const Drained with = ReadAll(remote, 2, kept_ref);
  EXPECT_TRUE(with.reads == Expected());
  EXPECT_FALSE(with.failed);
  EXPECT_EQ(server.stopAndCount(), before);
}

}  // namespace

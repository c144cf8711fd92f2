#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "JoinRun.h"
#include "JoinTestUtil.h"

namespace join_test {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JOIN_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(JOIN_TEST_UNDER_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

uint64_t AddressSpaceInUse() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return uint64_t{pages} * 4096;
}

// Runs the merge with only `headroom` bytes of address space left, in a child
// process so the limit dies with it.
[[noreturn]] void MergeWithHeadroom(const join::ProgramOptions& options, uint64_t headroom) {
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + headroom;
  ::setrlimit(RLIMIT_AS, &limit);
  std::exit(join::RunJoin(options));
}

using JoinMemory = JoinToolTest;

TEST_F(JoinMemory, AllocationFailureEndsWithOneErrorLine) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
  // A table of 2^17 words per level asks for 32 MiB: more than is left once the
  // working sketch exists, so loading it as the first file fails. (Later
  // files are never loaded whole.)
  const StreamCounter big(0.004, 1);
  ASSERT_EQ(big.words_per_level, uint64_t{1} << 17);
  write(big, "big");
  write(RandomSketch(0.01, 1, 100), "small");
  join::ProgramOptions options;
  options.output = work.path("out");
  options.files = {work.path("big"), work.path("small")};

  const char one_error_line[] = "^Error: [^\n]*out of memory[^\n]*\n$";
  // No room even for the working sketch.
  EXPECT_EXIT(MergeWithHeadroom(options, 1 << 20), ::testing::ExitedWithCode(1), one_error_line);
  // Room for it but not for the big file.
  EXPECT_EXIT(MergeWithHeadroom(options, 24 << 20), ::testing::ExitedWithCode(1), one_error_line);
  EXPECT_EQ(work.entries(), (std::vector<std::string>{"big", "small"}));
}

}  // namespace
}  // namespace join_test

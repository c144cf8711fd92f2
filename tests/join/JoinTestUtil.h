#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "sketch/SketchFile.h"
#include "sketch/StreamCounter.h"

namespace join_test {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A sketch fed `values` pseudo-random hash values; shifting some of them makes
// the higher levels and counters above 1 appear too.
inline StreamCounter RandomSketch(double e, int seed, int values, HashKind kind = HashKind::Xor) {
  StreamCounter s(e, seed);
  s.hash_kind = kind;
  std::mt19937_64 gen(static_cast<uint64_t>(seed) * 7919 + values);
  for (int i = 0; i < values; ++i) s.addHash(gen() >> (i % 3));
  return s;
}

// The same sketch as the estimator makes it by default: of the min kind, with
// the pair it was made for.
inline StreamCounter MinSketch(double e, int seed, int values, SketchPair pair = {0, 31}) {
  StreamCounter s = RandomSketch(e, seed, values, HashKind::Min);
  s.pair = pair;
  return s;
}

inline StreamCounter Load(const std::string& path) {
  StreamCounter s(0.01, 0);
  EXPECT_TRUE(LoadSketchFile(s, path)) << path;
  return s;
}

struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

// Runs the join program in `work` (so names on its command line are relative to
// it) and captures its output streams in files kept elsewhere.
class JoinToolTest : public ::testing::Test {
 protected:
  ToolResult run(const std::vector<std::string>& args) {
    std::string command = "cd '" + work.root() + "' && '" CORVANE_BUILD_DIR "/CorvaneJoin'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + capture.path("out") + "' 2>'" + capture.path("err") + "'";
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {status, Slurp(capture.path("out")), Slurp(capture.path("err"))};
  }

  std::string write(const StreamCounter& sketch, const std::string& name) {
    EXPECT_TRUE(WriteSketchFile(sketch, work.path(name)));
    return name;
  }

  std::string bytes(const std::string& name) { return Slurp(work.path(name)); }

  TempDir work;
  TempDir capture;
};

}  // namespace join_test

#pragma once

#include <string>

#include "Sequences.h"

namespace kmer_test {

using ::ReverseComplement;

// Regex for the failure message of an assertion in the k-mer type: it names
// the source file, the operation and the expression text.
inline std::string AssertionPattern(const std::string& function, const std::string& expr) {
  std::string escaped;
  for (char c : "`" + expr + "' failed") {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return "Kmer\\.cpp.*" + function + ".*" + escaped;
}

}  // namespace kmer_test

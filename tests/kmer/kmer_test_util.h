#pragma once

#include <string>

namespace kmer_test {

inline std::string ReverseComplement(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) {
    switch (c) {
      case 'A':
        c = 'T';
        break;
      case 'C':
        c = 'G';
        break;
      case 'G':
        c = 'C';
        break;
      case 'T':
        c = 'A';
        break;
    }
  }
  return out;
}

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

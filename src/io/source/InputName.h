#pragma once

#include <string>

// The input file name "-" stands for standard input. Messages call it
// "standard input": "Error: -: ..." would read as a typo.
inline bool IsStandardInput(const std::string& path) {
  return path == "-";
}

// How messages and the progress bar name an input.
inline std::string InputLabel(const std::string& path) {
  return IsStandardInput(path) ? "standard input" : path;
}

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hash/HashSettings.h"

// What the run engines read: the hashers' settings, the input files in order
// and the reads per batch that the hashing threads are handed. Filled from
// the command line by the program (app/Options.h), so that nothing below it
// depends on how the options were given.
struct RunSettings : HashSettings {
  std::vector<std::string> files;
  uint64_t chunk_size = 100000;
};

#include "JoinOptions.h"

#include <getopt.h>
#include <sys/stat.h>

#include <iostream>

namespace join {

void ParseOptions(int argc, char** argv, ProgramOptions& options) {
  int verbose_flag = 0;
  const option long_options[] = {
      {"verbose", no_argument, &verbose_flag, 1},
      {"output", required_argument, nullptr, 'o'},
      {nullptr, 0, nullptr, 0},
  };
  // 0 rather than 1 makes getopt_long start afresh, so a process may parse
  // more than one command line.
  optind = 0;
  int c;
  while ((c = getopt_long(argc, argv, "o:", long_options, nullptr)) != -1) {
    if (c == 'o') {
      options.output = optarg;
    } else if (c != 0) {
      // Running on would quietly do something other than what was asked.
      options.bad_option = true;
    }
  }
  if (verbose_flag) options.verbose = true;
  for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);
}

bool CheckOptions(ProgramOptions& options) {
  // getopt_long's own diagnostic says what is wrong.
  if (options.bad_option) return false;
  bool ok = true;
  if (options.files.empty()) {
    std::cerr << "Need to specify files for input" << std::endl;
    ok = false;
  }
  // Every name is tested so that one run lists all missing files.
  for (const std::string& file : options.files) {
    struct stat status;
    if (::stat(file.c_str(), &status) != 0) {
      std::cerr << "Error: file not found, " << file << std::endl;
      ok = false;
    }
  }
  if (options.output.empty() && options.files.size() != 1) {
    std::cerr << "Missing output file" << std::endl;
    ok = false;
  }
  return ok;
}

void PrintUsage() {
  std::cout << "CorvaneJoin "
            << "1.1" << std::endl
            << std::endl
            << "Creates union of many stream estimates" << std::endl
            << std::endl
            << "Usage: CorvaneJoin -o output files ..." << std::endl
            << "       CorvaneJoin merged-file" << std::endl
            << std::endl
            << "-o, --output=STRING      Filename for output" << std::endl
            << "    --verbose            Print output at the end" << std::endl
            << std::endl;
}

}  // namespace join

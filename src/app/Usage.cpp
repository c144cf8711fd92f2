/*
 * Prints the usage text and the version line on standard output, both built around the same
 * version macro.
 */
#include <iostream>

#include "app/Options.h"
#include "cli/Version.h"

// The defaults quoted here are typed into the text, not taken from ProgramOptions, so a default
// changed there has to be changed here as well.
void PrintUsage() {
  // The compiler joins neighbouring string literals, so an entry split over two source lines
  // prints as one line, and only a comma ends it. Dropping a comma would silently merge two
  // options into one line. CORVANE_VERSION has to be a string literal for the same reason. An
  // empty string prints a blank line.
  static const char* const kLines[] = {
      "Corvane " CORVANE_VERSION,
      "",
      "Estimates occurrences of k-mers in fastq or fasta files and saves results",
      "",
      "Usage: Corvane [options] ... FASTQ files",
      "",
      "-k, --kmer-size=INT      Size of k-mers, either a single value or comma separated list",
      "-q, --quality-cutoff=INT Comma separated list, keep k-mers with bases above quality "
      "threshold in PHRED (default 0)",
      "-o, --output=STRING      Filename for output",
      "-e, --error-rate=FLOAT   Error rate guaranteed (default value 0.01)",
      "-t, --threads=INT        SNumber of threads to use (default value 1)",
      "-s, --seed=INT           Seed value for the randomness (default value 0, use time based "
      "randomness)",
      "-b, --bam                Input is in BAM format (default false)",
      "    --binary             Output is written in binary format (default false)",
      "    --tsv                Output is written in TSV format (default false)",
      "    --verbose            Print lots of messages during run",
      "    --online             Prints out estimates every 100K reads",
      "    --q64                set if PHRED+64 scores are used (@...h) default used PHRED+33",
      "    --hash=STRING        Strand-independent value of a k-mer, min or xor (default value "
      "min); xor reproduces the results and sketch files of earlier versions",
      "    --reference=FILE     FASTA reference for CRAM input that needs one (local files only)",
      "    --quiet              No progress bar on a terminal",
      "-h, --help               Print this help and exit",
      "-V, --version            Print the version and exit",
      "    --hist=PREFIX        Also write the k-mer spectrum of each pair to "
      "PREFIX_Q_<Q>_k_<k>.histo (needs --hash=min); with --binary, its sample beside each "
      "sketch file (.spectrum)",
      "    --hist-max=INT       Last bin of the spectrum, counting k-mers seen that often or "
      "more (default value 10000)",
      "    --hist-memory=INT    MiB of sample per pair for the spectrum (default value 64)",
      ""};
  // The array's length comes from its entries, so a line can be added or removed without touching
  // this loop.
  for (const char* line : kLines) std::cout << line << std::endl;
}

void PrintVersion() {
  std::cout << "Corvane " CORVANE_VERSION << std::endl;
}

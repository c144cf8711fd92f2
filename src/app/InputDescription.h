#pragma once

#include <string>

// What an input holds, told from its first bytes for --verbose: "FASTQ, gzip",
// "FASTA, plain", "FASTQ, BGZF", "BAM", "SAM", "SAM, gzip", "CRAM". Only a
// regular file is looked at (opened again, apart from the reader); standard
// input, a pipe or a device can be read only once and is "a stream".
std::string DescribeInput(const std::string& path);

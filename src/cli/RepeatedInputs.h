#pragma once

#include <string>
#include <vector>

// Inputs named twice (the same name twice, a link and its target, a glob that
// matches one file twice) would be counted twice: every k-mer seen once
// would look seen twice. Prints one "Error: " line for each name that leads
// to a file named before it (same device and inode) and returns false then.
// Names that lead nowhere are left to the check that reports missing files;
// "-" is standard input, which counts as the file it reads.
bool InputsAreDistinct(const std::vector<std::string>& names);

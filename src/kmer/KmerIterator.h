#pragma once

#include <cstddef>
#include <utility>

#include "kmer/Kmer.h"

// Walks the k-mers of a NUL-terminated string that consist of upper-case
// A, C, G, T only, in order of position. The string is not owned and must not
// change while the iterator is in use.
class KmerIterator {
 public:
  // An end iterator.
  KmerIterator();
  // Positioned on the first valid k-mer of s, or an end iterator if s has none.
  explicit KmerIterator(const char* s);

  KmerIterator& operator++();
  KmerIterator operator++(int);
  // Advances; if still valid, stores the new k-mer and its canonical form.
  void raise(Kmer& km, Kmer& rep);

  bool operator==(const KmerIterator& o) const;
  std::pair<Kmer, int>& operator*();
  std::pair<Kmer, int>* operator->();

  // Moves to the next valid k-mer starting after i, examining characters from
  // j + 1 on; valid says whether current holds the k-mer that starts at i.
  void find_next(size_t i, size_t j, bool valid);

  const char* seq;
  std::pair<Kmer, int> current;
  bool invalid;
};

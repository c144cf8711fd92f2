/*
 * Slides a window of Kmer::k characters over a string and keeps the packed k-mer and its start
 * position in current. find_next does the searching; the constructor starts it with an empty
 * window and operator++ with the present one. Kmer::set_k has to come before either.
 */
#include "kmer/KmerIterator.h"

namespace {

bool IsBase(char c) {
  return c == 'A' || c == 'C' || c == 'G' || c == 'T';
}

}  // namespace

KmerIterator::KmerIterator() : seq(nullptr), current(Kmer(), -1), invalid(true) {}

KmerIterator::KmerIterator(const char* s) : seq(s), current(Kmer(), -1), invalid(false) {
  // Both indices stand one before the first character; the wrap-around of the
  // unsigned index is undone by the first increment in find_next.
  find_next(static_cast<size_t>(-1), static_cast<size_t>(-1), false);
}

void KmerIterator::find_next(size_t i, size_t j, bool valid) {
  ++i;
  ++j;
  for (char c = seq[j]; c != '\0'; c = seq[j]) {
    // No window may contain this character, so the search restarts behind it: with k = 3, ACNGTA
    // yields only GTA, at position 3.
    if (!IsBase(c)) {
      valid = false;
      ++j;
      i = j;
      continue;
    }
    const bool complete = i + Kmer::k - 1 == j;
    // The k-mer one position back is known, so one new base is enough instead of repacking all k.
    if (valid) {
      current.first = current.first.forwardBase(c);
      if (complete) {
        current.second = static_cast<int>(i);
      } else {
        invalid = true;
      }
      return;
    }
    if (complete) {
      current.first.set_kmer(seq + i);
      current.second = static_cast<int>(i);
      return;
    }
    ++j;
  }
  invalid = true;
}

KmerIterator& KmerIterator::operator++() {
  if (invalid) return *this;
  const size_t pos = static_cast<size_t>(current.second);
  // In bounds, as the current k-mer ends at pos + k - 1 and the terminator comes no earlier than
  // the next character.
  if (seq[pos + Kmer::k] == '\0') {
    invalid = true;
  } else {
    find_next(pos, pos + Kmer::k - 1, true);
  }
  return *this;
}

KmerIterator KmerIterator::operator++(int) {
  KmerIterator before(*this);
  ++*this;
  return before;
}

// At the end km and rep keep their old values, so callers have to check invalid.
void KmerIterator::raise(Kmer& km, Kmer& rep) {
  ++*this;
  if (invalid) return;
  km = current.first;
  rep = km.rep();
}

// All end iterators are equal, whatever string they walked.
bool KmerIterator::operator==(const KmerIterator& o) const {
  if (invalid || o.invalid) return invalid && o.invalid;
  return seq == o.seq && current.second == o.current.second;
}

// This is the iterator's own state: the next step builds on it and overwrites it.
std::pair<Kmer, int>& KmerIterator::operator*() {
  return current;
}

std::pair<Kmer, int>* KmerIterator::operator->() {
  return &current;
}

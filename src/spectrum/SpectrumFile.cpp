/*
 * Writes a sample as a fixed header followed by its sorted entries, and reads such a file back
 * into a new sample. Saving and encoding share one header builder, so both give the same layout.
 * Loading runs in a strict order: the header is checked on its own and against the file's size,
 * the table is then allocated from its capacity, the threshold lowered, and the entries read in
 * runs and checked one by one. The first failure ends the load with a reason that names the path,
 * and no partly filled sample is returned.
 */
#include "spectrum/SpectrumFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "output/OutputFile.h"
#include "output/RawWords.h"

namespace {

// Entries read and checked at a time.
constexpr uint64_t kEntriesPerRead = uint64_t{1} << 16;

}  // namespace

// The order and widths of these words are the format: ReadHead takes each back from a fixed
// offset, the version at 8, the capacity at 40, the entry count at 56. A field moved here must
// move there too.
std::string SpectrumFileHead(const SpectrumSample& sample) {
  const SpectrumIdentity& id = sample.identity();
  std::string head(kSpectrumMagic, sizeof(kSpectrumMagic));
  PutRawWord<uint32_t>(head, kSpectrumFormatVersion);
  PutRawWord<uint32_t>(head, static_cast<uint32_t>(id.hash_kind));
  PutRawWord<int32_t>(head, id.hash_seed);
  PutRawWord<uint32_t>(head, sample.halvings());
  PutRawWord<uint64_t>(head, id.pair.q);
  PutRawWord<uint64_t>(head, id.pair.k);
  PutRawWord<uint64_t>(head, sample.capacity());
  PutRawWord<uint64_t>(head, sample.total());
  // ReadHead works out the expected file size from this count, so it must equal the number of
  // entries that follow the header.
  PutRawWord<uint64_t>(head, sample.size());
  return head;
}

std::string EncodeSpectrumSample(const SpectrumSample& sample) {
  const std::vector<SampleEntry> entries = sample.sortedEntries();
  std::string bytes = SpectrumFileHead(sample);
  bytes.append(reinterpret_cast<const char*>(entries.data()), entries.size() * kSpectrumEntryBytes);
  return bytes;
}

bool SaveSpectrumSample(const SpectrumSample& sample, const std::string& path, std::string& error) {
  const std::vector<SampleEntry> entries = sample.sortedEntries();
  // Header and entries are handed over as separate pieces, which spares the copy into one string
  // that EncodeSpectrumSample makes.
  if (!WriteFileAtomically(path, SpectrumFileHead(sample), entries.data(),
                           entries.size() * kSpectrumEntryBytes, nullptr, 0)) {
    error = "could not write to file " + path;
    return false;
  }
  return true;
}

namespace {

// The file's descriptor, closed on every way out.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// What a header says, once each field is within range.
struct SpectrumHead {
  SpectrumIdentity identity;
  unsigned halvings = 0;
  uint64_t capacity = 0;
  uint64_t total = 0;
  uint64_t entries = 0;
};

// Checks the header's fields against each other and the file's size. An
// empty string when they can be a sample's, else the reason.
std::string ReadHead(const unsigned char* h, uint64_t got, uint64_t file_bytes, SpectrumHead& out) {
  // Compares only the bytes that were read: a file cut after 3 matching bytes is reported as
  // ending inside its header, while an empty one is no spectrum file.
  const uint64_t magic_got = std::min<uint64_t>(got, sizeof(kSpectrumMagic));
  if (magic_got == 0 || std::memcmp(h, kSpectrumMagic, magic_got) != 0)
    return "not a spectrum file";
  if (got < kSpectrumHeaderBytes) return "the file ends inside its header";
  const uint32_t version = TakeRawWord<uint32_t>(h + 8);
  if (version != kSpectrumFormatVersion) return "unknown format version " + std::to_string(version);
  const uint32_t kind = TakeRawWord<uint32_t>(h + 12);
  // Checked before the cast, so that hash_kind never holds a value outside these kinds.
  if (kind != static_cast<uint32_t>(HashKind::Xor) &&
      kind != static_cast<uint32_t>(HashKind::Min) &&
      kind != static_cast<uint32_t>(HashKind::MinLong))
    return "unknown hash kind " + std::to_string(kind);
  out.identity.hash_kind = static_cast<HashKind>(kind);
  out.identity.hash_seed = TakeRawWord<int32_t>(h + 16);
  const uint32_t halvings = TakeRawWord<uint32_t>(h + 20);
  if (halvings > SpectrumSample::kMaxHalvings)
    return std::to_string(halvings) + " halvings of the threshold, more than 64";
  out.halvings = halvings;
  out.identity.pair = SketchPair{TakeRawWord<uint64_t>(h + 24), TakeRawWord<uint64_t>(h + 32)};
  out.capacity = TakeRawWord<uint64_t>(h + 40);
  // The capacity sizes the table later, so it is bounded before anything is allocated from it.
  if (out.capacity < SpectrumSample::kMinCapacity || out.capacity > SpectrumMaxCapacity())
    return "a capacity of " + std::to_string(out.capacity) + " values, outside " +
           std::to_string(SpectrumSample::kMinCapacity) + " to " +
           std::to_string(SpectrumMaxCapacity());
  out.total = TakeRawWord<uint64_t>(h + 48);
  out.entries = TakeRawWord<uint64_t>(h + 56);
  // A count equal to the capacity is refused too: loading keeps the sample strictly below it.
  if (out.entries >= out.capacity)
    return std::to_string(out.entries) + " entries for a capacity of " +
           std::to_string(out.capacity) + " values";
  // Below the capacity, the size cannot overflow.
  const uint64_t expected = kSpectrumHeaderBytes + out.entries * kSpectrumEntryBytes;
  // The match is exact, so trailing bytes are refused as well as missing ones: with a 64-byte
  // header, 10 entries of 12 bytes need 184 bytes.
  if (file_bytes != expected)
    return "expected " + std::to_string(expected) + " bytes for " + std::to_string(out.entries) +
           " entries, found " + std::to_string(file_bytes);
  return "";
}

// Checks a run of entries that follows the value `*last` (none before the
// first run) and adds them to the sample. An empty string, or the reason.
std::string TakeEntries(const SampleEntry* entries, uint64_t n, uint64_t first_index,
                        std::optional<uint64_t>& last, unsigned __int128& counted,
                        SpectrumSample& sample) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t value = entries[i].value;
    const uint32_t count = entries[i].count;
    const char* fault = nullptr;
    // Strictly rising values rule out duplicates without a lookup. While nothing precedes it, a
    // first value of 0 passes. Room is asked for each entry just before its insert, since the
    // earlier inserts may have filled its segment.
    if (last && value <= *last)
      fault = " is out of order or repeated";
    else if (value > sample.limit())
      fault = " lies above the sample's threshold";
    else if (count == 0)
      fault = " has a count of 0";
    else if (!sample.hasRoomFor(value))
      fault = " crowds its segment of the table";
    if (fault) return "entry " + std::to_string(first_index + i) + fault;
    last = value;
    // Summed in 128 bits: more than 2^32 entries with the largest counts could wrap a 64-bit sum
    // and slip under the total.
    counted += count;
    sample.insertCounted(value, count);
  }
  return "";
}

std::string ReadEntries(int fd, const SpectrumHead& head, SpectrumSample& sample) {
  std::vector<SampleEntry> buffer(std::min(head.entries, kEntriesPerRead));
  std::optional<uint64_t> last;
  unsigned __int128 counted = 0;
  // For 150000 entries the runs are 65536, 65536 and 18928; `last` and `counted` carry over
  // between them, so order is checked across the seams too.
  for (uint64_t done = 0; done < head.entries;) {
    const uint64_t n = std::min(head.entries - done, kEntriesPerRead);
    const uint64_t bytes = n * kSpectrumEntryBytes;
    // A short read counts as an error, as when the file shrank after its size was taken.
    if (ReadRawBytesAt(fd, buffer.data(), bytes,
                       kSpectrumHeaderBytes + done * kSpectrumEntryBytes) != bytes)
      return "read error";
    const std::string why = TakeEntries(buffer.data(), n, done, last, counted, sample);
    if (!why.empty()) return why;
    done += n;
  }
  // Known only after the last run. A total above the sum is accepted; one below it contradicts the
  // entries.
  if (counted > head.total)
    return "a total of " + std::to_string(head.total) + " values, fewer than the entries count";
  return "";
}

std::optional<SpectrumSample> Refuse(const std::string& path, const std::string& why,
                                     std::string& error) {
  error = "cannot load spectrum file " + path + ": " + why;
  return std::nullopt;
}

}  // namespace

std::optional<SpectrumSample> LoadSpectrumSample(const std::string& path, std::string& error) {
  OpenFile file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  // The tests depend on their order: fstat needs an open descriptor, and st_mode is read only once
  // fstat has filled it.
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
    return Refuse(path, "not a readable file", error);
  unsigned char h[kSpectrumHeaderBytes];
  const uint64_t got = ReadRawBytesAt(file.fd, h, sizeof(h), 0);
  SpectrumHead head;
  std::string why = ReadHead(h, got, static_cast<uint64_t>(status.st_size), head);
  if (!why.empty()) return Refuse(path, why, error);
  std::optional<SpectrumSample> sample;
  // A capacity within bounds can still be more than memory allows; that becomes a load error like
  // the others.
  try {
    sample.emplace(head.identity, head.capacity);
  } catch (const std::bad_alloc&) {
    return Refuse(
        path, "out of memory for " + std::to_string(SpectrumTableBytes(head.capacity)) + " bytes",
        error);
  }
  // Must come before the entries, as TakeEntries holds each value against the sample's limit.
  sample->halveTo(head.halvings);
  why = ReadEntries(file.fd, head, *sample);
  if (!why.empty()) return Refuse(path, why, error);
  sample->addToTotal(head.total);
  return sample;
}

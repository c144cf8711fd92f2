#include "io/bam/BamRecordInBlock.h"

#include <htslib/bgzf.h>
#include <htslib/sam.h>

#include <climits>
#include <cstring>

namespace {

// The 32 bytes of fixed fields that follow a record's length.
constexpr uint64_t kCoreBytes = 32;

// BAM is little-endian, as is every host this reads on (TakeRecordFromBlock
// leaves big-endian hosts to htslib).
uint32_t Load32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

int32_t LoadSigned32(const uint8_t* at) {
  return static_cast<int32_t>(Load32(at));
}

// Bases the CIGAR operations consume from the read.
int64_t QueryLength(const uint8_t* cigar, uint32_t operations) {
  int64_t length = 0;
  for (uint32_t i = 0; i < operations; ++i) {
    const uint32_t op = Load32(cigar + 4 * i);
    if (bam_cigar_type(bam_cigar_op(op)) & 1) length += bam_cigar_oplen(op);
  }
  return length;
}

bool TargetInRange(int32_t tid, int32_t targets) {
  return tid >= -1 && tid < targets;
}

}  // namespace

uint64_t CheckRecordInPlace(const uint8_t* bytes, uint64_t available, int32_t targets,
                            BamRecordFields& fields) {
  if (available < 4 + kCoreBytes) return 0;
  const int32_t block_len = LoadSigned32(bytes);
  if (block_len < static_cast<int32_t>(kCoreBytes)) return 0;
  if (uint64_t{4} + static_cast<uint32_t>(block_len) > available) return 0;

  const uint8_t* core = bytes + 4;
  const int32_t tid = LoadSigned32(core);
  const int32_t pos = LoadSigned32(core + 4);
  const uint32_t name_bytes = Load32(core + 8) & 0xFF;
  const uint32_t flag_and_cigar = Load32(core + 12);
  const uint16_t flag = static_cast<uint16_t>(flag_and_cigar >> 16);
  const uint32_t cigar_ops = flag_and_cigar & 0xFFFF;
  const int32_t l_qseq = LoadSigned32(core + 16);
  const int32_t mtid = LoadSigned32(core + 20);

  // The sizes as htslib checks them, its padding of the name included: the
  // name, CIGAR, bases and qualities must fit in the record.
  const uint32_t padding = name_bytes % 4 ? 4 - name_bytes % 4 : 0;
  const uint64_t data_bytes = static_cast<uint32_t>(block_len) - kCoreBytes + padding;
  if (data_bytes > INT_MAX || l_qseq < 0 || name_bytes < 1) return 0;
  const uint64_t seq_len = static_cast<uint32_t>(l_qseq);
  if (uint64_t{cigar_ops} * 4 + name_bytes + padding + (seq_len + 1) / 2 + seq_len > data_bytes)
    return 0;
  if (!TargetInRange(tid, targets) || !TargetInRange(mtid, targets)) return 0;

  const uint8_t* cigar = core + kCoreBytes + name_bytes;
  if (cigar_ops > 0) {
    // A read soft-clipped whole may keep its real CIGAR in a CG tag, which
    // htslib moves into place (or rejects when the tags are damaged).
    const uint32_t first = Load32(cigar);
    if (tid >= 0 && pos >= 0 && bam_cigar_op(first) == BAM_CSOFT_CLIP &&
        bam_cigar_oplen(first) == seq_len)
      return 0;
    if (seq_len > 0 && !(flag & BAM_FUNMAP) &&
        QueryLength(cigar, cigar_ops) != static_cast<int64_t>(seq_len))
      return 0;
  }

  fields.flag = flag;
  fields.read.bases = cigar + 4 * uint64_t{cigar_ops};
  fields.read.len = seq_len;
  fields.read.phred = fields.read.bases + (seq_len + 1) / 2;
  return 4 + static_cast<uint32_t>(block_len);
}

bool TakeRecordFromBlock(BGZF* file, int32_t targets, BamRecordFields& fields) {
  if (file->is_be || file->block_offset >= file->block_length) return false;
  const auto* block = static_cast<const uint8_t*>(file->uncompressed_block);
  const uint64_t left = static_cast<uint64_t>(file->block_length - file->block_offset);
  const uint64_t size = CheckRecordInPlace(block + file->block_offset, left, targets, fields);
  if (size == 0) return false;
  if (size < left) {
    file->block_offset += static_cast<int>(size);
    file->uncompressed_address += static_cast<int64_t>(size);
    return true;
  }
  // The record ends the block: its last byte goes through htslib, which books
  // the end of a block (its address, the offsets) as it does for any read. The
  // block's data stays in place until the next read.
  file->block_offset += static_cast<int>(size - 1);
  file->uncompressed_address += static_cast<int64_t>(size - 1);
  uint8_t last;
  return bgzf_read(file, &last, 1) == 1;  // a byte at hand: no block is read
}

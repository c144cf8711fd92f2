#pragma once

#include <memory>
#include <string>

#include "io/ByteSource.h"

// A plain or gzip-compressed file (told apart by its first bytes), gzip
// decompressed with ISA-L: members one after the other, every byte before a
// fault handed out before the fault is reported in error(). Null (errno set)
// when the file cannot be opened or is a folder.
std::unique_ptr<ByteSource> OpenIsalSource(const std::string& path);

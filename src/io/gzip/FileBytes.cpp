#include "io/gzip/FileBytes.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "io/gzip/BgzfSource.h"
#include "io/gzip/IsalSource.h"
#include "io/gzip/ParallelGzipSource.h"
#include "io/source/InputFile.h"

Compression CompressionOfStart(const unsigned char* p, size_t size) {
  if (size < 2 || p[0] != 0x1f || p[1] != 0x8b) return Compression::Plain;
  return BgzfBlockSize(p, size) > 0 ? Compression::Bgzf : Compression::Gzip;
}

Compression CompressionOfFile(const std::string& path) {
  // A pipe, a terminal or a socket can be read only once: what a look here
  // took would be missing for the reader, and a named pipe would wait for a
  // second writer. Only regular files are looked at.
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return Compression::Plain;
  unsigned char start[kBgzfHeaderBytes] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(start), sizeof(start));
  return CompressionOfStart(start, static_cast<size_t>(in.gcount()));
}

std::unique_ptr<ByteSource> OpenFileBytes(const std::string& path, int decoders) {
  std::unique_ptr<InputFile> file = InputFile::Open(path);
  if (!file) return nullptr;
  return ReadFileBytes(std::move(file), decoders);
}

std::unique_ptr<ByteSource> ReadFileBytes(std::unique_ptr<InputFile> file, int decoders) {
  file->fill(kBgzfHeaderBytes);
  const Compression kind = CompressionOfStart(file->data(), file->available());
  struct stat status;
  const bool regular = ::fstat(file->fd(), &status) == 0 && S_ISREG(status.st_mode);
  if (kind == Compression::Bgzf && regular && decoders > 0)
    return MakeBgzfSource(std::move(file), decoders);
  // One gzip stream on several threads: only a regular file large enough to
  // share out, for the stretches are found by reading at any place.
  if (kind == Compression::Gzip && regular && decoders >= 2 &&
      static_cast<uint64_t>(status.st_size) >= kSplitGzipMinBytes)
    return MakeParallelGzipSource(std::move(file), decoders);
  std::unique_ptr<ByteSource> bytes = MakeIsalSource(std::move(file), false);
  return kind != Compression::Plain && decoders > 0 ? ReadAhead(std::move(bytes))
                                                    : std::move(bytes);
}

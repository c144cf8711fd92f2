#pragma once

#include <cstdint>
#include <string>

// Writes `head`, then the two bodies (either may be null with 0 bytes), to
// `path`. A new or regular file (also behind symbolic links) is written
// through a temporary file in its folder, flushed to disk and renamed over it
// only when everything was written; a pipe or device is written in place (see
// OutputTarget.h). False on any failure; a temporary file is then removed and
// an existing regular file is untouched.
bool WriteFileAtomically(const std::string& path, const std::string& head, const void* body1,
                         uint64_t body1_bytes, const void* body2, uint64_t body2_bytes);

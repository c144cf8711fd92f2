#include "io/bam/BamLocalReference.h"

#include <htslib/cram.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A search path without a single entry: checksum lookups find nothing, and,
// unlike an unset or empty REF_PATH, it does not send htslib to its default
// server.
constexpr const char* kNoReferenceSearch = ":";

bool IsLocalLocation(const std::string& location) {
  if (location.empty() || location[0] == '/') return true;
  if (location.compare(0, 5, "file:") == 0) return true;
  return location.find(':') == std::string::npos;
}

// Whether a local location names a file that can be read. A location that
// does not is not handed on: when the FASTA file is gone but its .fai index is
// still there, htslib writes a bare message of its own to standard error
// (outside its log) besides failing.
bool IsReadableFile(std::string location) {
  if (location.compare(0, 7, "file://") == 0) {
    location.erase(0, 7);
  } else if (location.compare(0, 5, "file:") == 0) {
    location.erase(0, 5);
  }
  struct stat st {};
  return ::stat(location.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(location.c_str(), R_OK) == 0;
}

// The SN names of the @SQ lines whose UR tag is not a local path, or with
// `unreadable_too` not a readable local file (an empty name for such a line
// without one).
std::vector<std::string> LocationNamesToDrop(sam_hdr_t* header, bool unreadable_too) {
  std::vector<std::string> names;
  kstring_t value = KS_INITIALIZE;
  const int lines = sam_hdr_count_lines(header, "SQ");
  for (int i = 0; i < lines; ++i) {
    if (sam_hdr_find_tag_pos(header, "SQ", i, "UR", &value) != 0) continue;
    const std::string location(value.s, value.l);
    if (IsLocalLocation(location) && (!unreadable_too || IsReadableFile(location))) continue;
    const char* name = sam_hdr_line_name(header, "SQ", i);
    names.emplace_back(name ? name : "");
  }
  ks_free(&value);
  return names;
}

}  // namespace

void RestrictHtslibToLocalFiles() {
  hts_set_log_level(HTS_LOG_OFF);
  const char* search = std::getenv("REF_PATH");
  if (!search || std::strcmp(search, kNoReferenceSearch) != 0) {
    setenv("REF_PATH", kNoReferenceSearch, 1);
  }
  if (std::getenv("REF_CACHE")) unsetenv("REF_CACHE");
}

bool DropRemoteReferenceLocations(htsFile* cram_file) {
  sam_hdr_t* header = cram_fd_get_header(cram_file->fp.cram);
  if (!header) return true;
  for (const std::string& name : LocationNamesToDrop(header, true)) {
    if (!name.empty()) sam_hdr_remove_tag_id(header, "SQ", "SN", name.c_str(), "UR");
  }
  return LocationNamesToDrop(header, false).empty();
}

std::string LocalPathForHtslib(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return "./" + path;
}

#pragma once

#include <string>

struct htsFile;

// Reading a CRAM file can make htslib look for its reference on its own: by
// the checksums of the header's @SQ lines in the places that REF_PATH and
// REF_CACHE name (by default a public server on the internet), and by the
// location in their UR tags, which may be a URL. Input files must never make
// the program open network connections, so the lookup is kept to local files:
// the reference the user gives and UR tags that name local paths.

// Process-wide settings for reading with htslib: REF_PATH set to a search path
// that holds nothing, REF_CACHE removed (no environment variable steers the
// lookup), and htslib's own log off, since the sources report every problem in
// their own words. Call on the thread that opens files, before each opening;
// it changes the environment only when something else has changed it.
void RestrictHtslibToLocalFiles();

// Removes every UR tag that is not a local path, or names a local file that
// cannot be read, from the @SQ lines of an open CRAM file. Call before the
// first record is read. False when a tag that is not a local path is left (a
// line without a usable SN name); such a file must not be read.
bool DropRemoteReferenceLocations(htsFile* cram_file);

// `path` in a form that htslib cannot take for a URL: a relative path gets "./"
// in front, so a name such as "http://x/ref.fa" stays a local file name.
std::string LocalPathForHtslib(const std::string& path);

#pragma once

// src/output/: writing a file so that a failed or interrupted run never
// leaves half of it: where a name leads (here), the writing itself
// (OutputFile.h) and the temporary files removed when a signal ends the
// process (PendingFiles.h). Used by the results file, the sketch files and
// the join tool's output; it includes nothing of the project.

#include <sys/types.h>

#include <string>

// Where an output name leads, and so how it must be written.
//
// A name that does not exist, or names a regular file, is written through a
// temporary file beside the final file and renamed over it, so that a failed
// or interrupted run never leaves half a file. Symbolic links are followed to
// the file they point to, which is replaced; the link stays a link. Anything
// else that exists (a pipe, a character device, a socket, or an open file
// reached through a /proc descriptor link) is written in place and never
// replaced: replacing a device node or a pipe would break whatever else uses it.
struct OutputTarget {
  enum class Kind {
    kReplace,  // create or replace `path` (a temporary file in its folder, then rename)
    kInPlace,  // open `path` for writing and write into it
    kFolder,   // the name is a folder: refused
    kUnusable  // the name cannot be resolved (a loop of links, no permission, ...)
  };
  Kind kind = Kind::kUnusable;
  std::string path;     // the file to replace, or the name to open in place
  bool exists = false;  // kReplace: whether `path` is an existing regular file
  mode_t mode = 0;      // kReplace of an existing file: its permission bits
  uid_t owner = 0;
  gid_t group = 0;
  bool append = false;  // kInPlace: a regular file behind a descriptor link
  // kInPlace through a descriptor link of this process (/dev/stdout): that
  // descriptor, written through as it stands, so that its offset moves on
  // for whoever shares it; -1 otherwise.
  int descriptor = -1;
};

// The folder part of `path` ("." when it has none).
std::string FolderOf(const std::string& path);

// Resolves `name` without creating, opening or changing anything.
OutputTarget ResolveOutput(const std::string& name);

// True when `name` looks writable: its target is not a folder, a file to be
// replaced has a writable folder, a file written in place allows writing.
// Touches nothing (a pipe is not opened, since its reader would see the end of
// its input). Used before any input is read, so that a bad path fails at once.
bool OutputLooksWritable(const std::string& name);

#pragma once

// Temporary output files that exist only while an output is being written.
// When SIGINT or SIGTERM ends the process, the handler removes them and the
// process then ends by that signal (a shell sees 128 + its number).

// Installs the handlers for SIGINT and SIGTERM and ignores SIGPIPE, so that a
// pipe whose reader went away gives a write error rather than a silent death.
// Call once at the start of main.
void InstallOutputCleanup();

// Registers a temporary file; returns its slot, or -1 when every slot is taken
// (the file is then only removed by the writer itself).
int AddPendingFile(const char* path);
// Forgets the file of `slot` (after it was renamed into place or removed).
void DropPendingFile(int slot);

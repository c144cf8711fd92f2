#pragma once

// `fd` when it can be read as a stream of bytes; -1, with the descriptor
// closed and errno EISDIR, when it is a folder, which opens as a file does and
// fails only when read. -1 stays -1.
int UnlessFolder(int fd);

/*
 * Screens a descriptor with fstat, refusing only folders.
 */
#include "io/source/InputDescriptor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int UnlessFolder(int fd) {
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) return fd;
  ::close(fd);
  // Set after close(), which may overwrite errno.
  errno = EISDIR;
  return -1;
}

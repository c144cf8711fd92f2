#include "output/PendingFiles.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace {

// A run writes one output at a time; a few slots leave room for threads.
constexpr int kSlots = 8;

// The handler may only read what is complete: a slot's path is written before
// its flag is raised, and the flag is lowered before the path is reused.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> live{false};
  char path[PATH_MAX];
};
Slot slots[kSlots];

void removePendingAndReraise(int signal_number) {
  for (Slot& slot : slots)
    if (slot.live.load()) ::unlink(slot.path);
  // SA_RESETHAND has restored the default action, which ends the process.
  ::raise(signal_number);
}

}  // namespace

void InstallOutputCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = removePendingAndReraise;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int AddPendingFile(const char* path) {
  if (std::strlen(path) >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].used.compare_exchange_strong(expected, true)) continue;
    std::strcpy(slots[i].path, path);
    slots[i].live.store(true);
    return i;
  }
  return -1;
}

void DropPendingFile(int slot) {
  if (slot < 0) return;
  slots[slot].live.store(false);
  slots[slot].used.store(false);
}

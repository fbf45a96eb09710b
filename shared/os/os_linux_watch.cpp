// The watch of an input's writers, by Linux's inotify, where the build check
// finds it (elsewhere os_no_watch.cpp stands in): the kernel reports every
// write of the file, by anyone through any descriptor.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "os.h"

namespace qim {
namespace os {
namespace {

// The inotify instance that watches the one file, and whether it reported
// a write.
int watch = -1;
bool written = false;

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Adds the watch on fd: through its name in /proc, which leads to the open
// file itself; where /proc is not there, through name, when name leads to
// that file before and after.
bool AddWatch(int fd, const char* name, const struct stat& open) {
  constexpr std::uint32_t kEvents = IN_MODIFY;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (inotify_add_watch(watch, proc, kEvents) >= 0) return true;
  struct stat before {};
  struct stat after {};
  return stat(name, &before) == 0 && SameInode(before, open) &&
         inotify_add_watch(watch, name, kEvents) >= 0 && stat(name, &after) == 0 &&
         SameInode(after, open);
}

}  // namespace

bool WatchWrites(int fd, const char* name) {
  EndWatch();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return false;
  if (AddWatch(fd, name, st)) return true;
  EndWatch();
  return false;
}

bool WritesSeen() {
  if (watch < 0) return written;
  // Events are gathered: every one but the removal of the watch, which
  // comes when the file is gone, tells of a write, or of reports lost.
  alignas(struct inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = read(watch, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // none waiting (EAGAIN)
    for (ssize_t at = 0; at < n;) {
      struct inotify_event event {};
      std::memcpy(&event, events + at, sizeof event);
      if ((event.mask & IN_IGNORED) == 0) written = true;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  return written;
}

void EndWatch() {
  if (watch >= 0) close(watch);
  watch = -1;
  written = false;
}

}  // namespace os
}  // namespace qim

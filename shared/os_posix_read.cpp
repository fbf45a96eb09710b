// Reading files on POSIX systems. Where the build check finds what it needs,
// a regular file can also be mapped, on a 2 MiB boundary, with a guard
// against its pages vanishing (os_no_mapping.cpp stands in elsewhere), and
// watched for writers, by inotify (os_no_watch.cpp stands in elsewhere).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if QIM_HAVE_INOTIFY
#include <sys/inotify.h>
#endif
#if QIM_HAVE_MAPPING
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "os.h"

namespace qim {
namespace os {

int OpenInput(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

Size InputSize(int fd, std::int64_t* length) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return Size::kDirectory;
  // A block device reports its size only this way.
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return Size::kUnknown;
  *length = end;
  return Size::kKnown;
}

std::int64_t ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = pread(fd, bytes + got, length - got,
                            static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // the end of the file
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

#if QIM_HAVE_MAPPING
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

// Reserves length bytes of zeroed, read-only address space. A large one
// starts on a 2 MiB boundary, and the file mapped there is marked for huge
// pages: where the page cache holds the file in large blocks, the kernel
// then maps them with fewer faults and fewer TLB entries.
void* Reserve(std::size_t length) {
  const std::size_t extra = length >= kHuge ? kHuge : 0;
  void* base = ::mmap(nullptr, length + extra, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (extra == 0) return base;
  // The reservation spans the pages of length bytes and extra more; keep
  // the pages of length bytes from the first 2 MiB boundary on.
  auto* start = static_cast<std::uint8_t*>(base);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(start) % kHuge;
  const std::size_t head = misalignment == 0 ? 0 : kHuge - misalignment;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t used = (length + page - 1) / page * page;
  if (head != 0) ::munmap(start, head);
  ::munmap(start + head + used, extra - head);
  return start + head;
}

sigjmp_buf guard_return;
volatile sig_atomic_t guarding = 0;

extern "C" void OnBusError(int signal_number) {
  if (guarding != 0) siglongjmp(guard_return, 1);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

bool MapsFiles() { return true; }

// A regular file of exactly length bytes is mapped into a private
// reservation of length + 1 zeroed bytes, so that a zero byte follows the
// contents even when the length is a multiple of the page size.
void* MapInput(int fd, std::size_t length) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(length)) {
    return nullptr;
  }
  void* base = Reserve(length + 1);
  if (base == nullptr) return nullptr;
  if (::mmap(base, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) != base) {
    ::munmap(base, length + 1);
    return nullptr;
  }
#if QIM_HAVE_MADV_HUGEPAGE
  if (length >= kHuge) madvise(base, length, MADV_HUGEPAGE);
#endif
  return base;
}

void UnmapInput(void* buffer, std::size_t length) { ::munmap(buffer, length + 1); }

bool Guarded(void (*walk)(void*), void* context) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = OnBusError;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &old);
  // Volatile: after the jump back it must hold false, not a stale register.
  volatile bool whole = false;
  if (sigsetjmp(guard_return, 1) == 0) {
    guarding = 1;
    walk(context);
    whole = true;
  }
  guarding = 0;
  sigaction(SIGBUS, &old, nullptr);
  return whole;
}
#endif

#if QIM_HAVE_INOTIFY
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
#endif

}  // namespace os
}  // namespace qim

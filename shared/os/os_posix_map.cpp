// Regular files mapped into memory, on POSIX systems where the build check
// finds what that needs (elsewhere os_no_mapping.cpp and os_own_memory.cpp
// stand in): on a 2 MiB boundary, marked for huge pages where the system
// has them, with a guard against the pages vanishing when another program
// cuts the file.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "os.h"

namespace qim {
namespace os {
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

}  // namespace os
}  // namespace qim

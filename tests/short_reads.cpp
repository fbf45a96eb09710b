// Preloaded into the tools (LD_PRELOAD) by the short-read test: pread as a
// file system may do it, at most 4,097 bytes a call however many are asked.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr std::size_t kMost = 4097;

using Pread = ssize_t (*)(int, void*, std::size_t, off_t);

Pread Real(const char* name) { return reinterpret_cast<Pread>(dlsym(RTLD_NEXT, name)); }

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved
extern "C" ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  static const Pread real = Real("pread");
  return real(fd, buffer, count < kMost ? count : kMost, offset);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc's names are reserved
extern "C" ssize_t pread64(int fd, void* buffer, std::size_t count, off_t offset) {
  static const Pread real = Real("pread64");
  return real(fd, buffer, count < kMost ? count : kMost, offset);
}

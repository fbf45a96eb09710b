// Writing files on POSIX systems: whole ranges, going on after a short
// write. How the ranges of one gathered write reach the file is chosen by
// the build check: in one writev (os_posix_writev.cpp) or a write each
// (os_posix_write_each.cpp); and where the kernel copies between files,
// os_linux_splice.cpp does (os_no_kernel_copy.cpp elsewhere).
#include "os_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "os.h"

namespace qim {

namespace posix {

int WriteAll(int fd, const std::uint8_t* data, std::size_t length, WriteCall call) {
  while (length > 0) {
    const ssize_t n = call(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteGathered(int fd, struct iovec* ranges, int count, WritevCall call) {
  while (count > 0) {
    const ssize_t n = call(fd, ranges, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    // Step over what was written, which may end inside a range.
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= ranges->iov_len) {
      done -= ranges->iov_len;
      ++ranges;
      --count;
    }
    if (count > 0) {
      ranges->iov_base = static_cast<std::uint8_t*>(ranges->iov_base) + done;
      ranges->iov_len -= done;
    }
  }
  return 0;
}

}  // namespace posix

namespace os {

int OpenForWriting(const char* name, bool* writable) {
  *writable = true;
  return open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
}

bool Truncate(int fd) { return ftruncate(fd, 0) == 0; }

bool Sync(int fd) { return fsync(fd) == 0; }

}  // namespace os
}  // namespace qim

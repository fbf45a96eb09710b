// Reading files on POSIX systems, by pread. Where the build check finds
// what it needs, a regular file is mapped instead (os_posix_map.cpp), and
// watched for writers (os_linux_watch.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

}  // namespace os
}  // namespace qim

// Writing files on POSIX systems. The fast paths (gathered writes, copies by
// the kernel) are each chosen by a build check and each has a plain
// fallback.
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

bool WriteGathered(int fd, const Span* spans, int count) {
#if QIM_HAVE_WRITEV
  constexpr int kMaxRanges = 1024;  // the smallest IOV_MAX that POSIX allows
  iovec ranges[kMaxRanges];
  while (count > 0) {
    const int now = count < kMaxRanges ? count : kMaxRanges;
    for (int i = 0; i < now; ++i) {
      ranges[i].iov_base = const_cast<std::uint8_t*>(spans[i].data);
      ranges[i].iov_len = spans[i].length;
    }
    if (posix::WriteGathered(fd, ranges, now, ::writev) != 0) return false;
    spans += now;
    count -= now;
  }
#else
  for (int i = 0; i < count; ++i) {
    if (posix::WriteAll(fd, spans[i].data, spans[i].length, ::write) != 0) return false;
  }
#endif
  return true;
}

#if QIM_HAVE_SPLICE
namespace {

// The pipe that kernel copies go through, made at the first one: a pipe of
// 1 MiB, which splice fills and empties in calls of that size.
constexpr std::size_t kPipeLength = std::size_t{1} << 20;
int copy_pipe[2] = {-1, -1};

bool MakeCopyPipe() {
  if (copy_pipe[0] >= 0) return true;
  if (pipe2(copy_pipe, O_CLOEXEC) != 0) return false;
  fcntl(copy_pipe[1], F_SETPIPE_SZ, static_cast<int>(kPipeLength));
  return true;
}

// Drops the pipe, with whatever it still holds.
void DropCopyPipe() {
  close(copy_pipe[0]);
  close(copy_pipe[1]);
  copy_pipe[0] = copy_pipe[1] = -1;
}

}  // namespace

std::int64_t KernelCopy(int in, std::int64_t offset, int out, std::int64_t length) {
  // splice moves the origin's pages into the pipe by reference, and from
  // there into the destination: one copy of each byte, where a read and a
  // write make two.
  if (!MakeCopyPipe()) return 0;
  std::int64_t copied = 0;
  while (copied < length) {
    const std::int64_t left = length - copied;
    const std::size_t ask =
        left < std::int64_t{kPipeLength} ? static_cast<std::size_t>(left) : kPipeLength;
    loff_t at = offset + copied;
    const ssize_t in_pipe = splice(in, &at, copy_pipe[1], nullptr, ask, SPLICE_F_MOVE);
    if (in_pipe < 0 && errno == EINTR) continue;
    if (in_pipe <= 0) break;  // refused, failed, or the file shrank: the usual way finds out
    for (ssize_t done = 0; done < in_pipe;) {
      const ssize_t n = splice(copy_pipe[0], nullptr, out, nullptr,
                               static_cast<std::size_t>(in_pipe - done), SPLICE_F_MOVE);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // What the pipe still holds is not written: the usual way writes
        // it again, from the file.
        DropCopyPipe();
        return copied + done;
      }
      done += n;
    }
    copied += in_pipe;
  }
  return copied;
}
#endif

bool Sync(int fd) { return fsync(fd) == 0; }

}  // namespace os
}  // namespace qim

// Copies between files inside the kernel, by Linux's splice through a pipe,
// where the build check finds it (elsewhere os_no_kernel_copy.cpp stands
// in).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "os.h"

namespace qim {
namespace os {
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

}  // namespace os
}  // namespace qim

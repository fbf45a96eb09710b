// A gathered write in one call, writev, where the build check finds it.
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>

#include "os.h"
#include "os_posix.h"

namespace qim {
namespace os {

bool WriteGathered(int fd, const Span* spans, int count) {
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
  return true;
}

}  // namespace os
}  // namespace qim

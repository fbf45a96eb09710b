// A gathered write as a write of each range, where the build has no writev
// (or it is turned off).
#include <unistd.h>

#include "os.h"
#include "os_posix.h"

namespace qim {
namespace os {

bool WriteGathered(int fd, const Span* spans, int count) {
  for (int i = 0; i < count; ++i) {
    if (posix::WriteAll(fd, spans[i].data, spans[i].length, ::write) != 0) return false;
  }
  return true;
}

}  // namespace os
}  // namespace qim

// How the writes of a file are stamped with their time, where the system
// does not tell a file system of its own from one of another machine (plain
// POSIX): every one is taken for this machine's, stamped by its real-time
// clock.
#include <time.h>

#include <cstdint>

#include "os.h"
#include "os_posix.h"

namespace qim {
namespace os {

Stamps HowStamped(int /*fd*/) { return Stamps::kHere; }

std::int64_t FileClockNow() {
  // The clock that stamps files may lag the real one by a tick of its own
  // (Linux's coarse clock, 10 ms at most): a time that far back it has
  // surely reached.
  constexpr std::int64_t kLag = 20 * INT64_C(1000000);
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return posix::Nanoseconds(now) - kLag;
}

}  // namespace os
}  // namespace qim

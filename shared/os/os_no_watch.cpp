// Where the system reports no writes to a file (Windows, whose inputs
// refuse writers while they are open; the web page's memory; POSIX systems
// without inotify, or with it turned off): nothing is watched, and what
// the system tells of a file before and after is all there is to compare.
#include "os.h"

namespace qim {
namespace os {

bool WatchWrites(int /*fd*/, const char* /*name*/) { return false; }

bool WritesSeen() { return false; }

void EndWatch() {}

}  // namespace os
}  // namespace qim

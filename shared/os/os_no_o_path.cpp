// Where a folder can be held only by reading it (plain POSIX), one that may
// not be read serves no replacement.
#include <cerrno>

#include "os_posix.h"

namespace qim {
namespace posix {

int OpenFolderUnread(const char* /*path*/) {
  errno = EACCES;
  return -1;
}

bool SyncFileSystem(int /*fd*/) { return false; }

}  // namespace posix
}  // namespace qim

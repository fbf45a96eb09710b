// Where the system makes no file without a name (plain POSIX), every
// replacement is named from the start.
#include <cerrno>

#include "os_posix.h"

namespace qim {
namespace posix {

int MakeUnnamed(int /*folder*/) {
  errno = ENOTSUP;
  return -1;
}

bool LinkUnnamed(int /*folder*/, int /*fd*/, char* /*name*/, void (* /*pick*/)(char* name)) {
  return false;
}

}  // namespace posix
}  // namespace qim

// Where the system exchanges no two names in one step (plain POSIX), a
// replacement takes its target's place by a rename.
#include <cerrno>

#include "os_posix.h"

namespace qim {
namespace posix {

bool ExchangeAt(int /*folder*/, const char* /*a*/, const char* /*b*/) {
  errno = ENOSYS;
  return false;
}

}  // namespace posix
}  // namespace qim

// Two names exchanged in one step, where the build check finds Linux's
// renameat2.
#include <fcntl.h>
#include <stdio.h>

#include "os_posix.h"

namespace qim {
namespace posix {

bool ExchangeAt(int folder, const char* a, const char* b) {
  return renameat2(folder, a, folder, b, RENAME_EXCHANGE) == 0;
}

}  // namespace posix
}  // namespace qim

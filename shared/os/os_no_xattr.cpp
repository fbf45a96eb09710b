// Where the system has no extended attributes that the build knows (plain
// POSIX), a replacement gets none, and none can be inherited.
#include "os_posix.h"

namespace qim {
namespace posix {

bool DropAclsNotOn(int /*from*/, int /*fd*/) { return true; }

bool CopyExtendedAttributes(int /*from*/, int /*fd*/) { return true; }

}  // namespace posix
}  // namespace qim

// Where the system offers no copy between files inside the kernel
// (Windows, the web page's memory, POSIX systems without splice, or with it
// turned off): every kept byte is written the usual way.
#include "os.h"

namespace qim {
namespace os {

std::int64_t KernelCopy(int /*in*/, std::int64_t /*offset*/, int /*out*/, std::int64_t /*length*/) {
  return 0;
}

}  // namespace os
}  // namespace qim

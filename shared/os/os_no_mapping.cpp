// Where files are not mapped (Windows, and POSIX systems without what the
// mapping needs, or with it turned off): every input is read into memory
// of our own (os_own_memory.cpp).
#include "os.h"

namespace qim {
namespace os {

bool MapsFiles() { return false; }

void* MapInput(int /*fd*/, std::size_t /*length*/) { return nullptr; }

}  // namespace os
}  // namespace qim

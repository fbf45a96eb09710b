// Where files are not mapped (Windows, memory, POSIX systems without what
// the mapping needs, or with it turned off): every input is read into memory
// of our own, which no other program can take away.
#include "os.h"

namespace qim {
namespace os {

void* MapInput(int /*fd*/, std::size_t /*length*/) { return nullptr; }

void UnmapInput(void* /*buffer*/, std::size_t /*length*/) {}

bool Guarded(void (*walk)(void*), void* context) {
  walk(context);
  return true;
}

}  // namespace os
}  // namespace qim

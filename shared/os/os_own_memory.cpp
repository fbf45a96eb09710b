// Where every input lies in memory of our own (read into it, or handed over
// by the web page), which no other program can take away: there is nothing
// to unmap and nothing to guard.
#include "os.h"

namespace qim {
namespace os {

void UnmapInput(void* /*buffer*/, std::size_t /*length*/) {}

bool Guarded(void (*walk)(void*), void* context) {
  walk(context);
  return true;
}

}  // namespace os
}  // namespace qim

// What the memory floor offers beyond os.h: the one input file, which the
// host reads on request or fills in advance, under the one name it has, and
// the name of the one output.
#ifndef QIM_OS_MEMORY_H
#define QIM_OS_MEMORY_H

#include <cstdint>

namespace qim {
namespace os {

constexpr char kInputName[] = "input";
constexpr char kOutputName[] = "output";

// Declares the input, a file of length bytes that the host reads through
// its qim.read. Once per module instance.
void DeclareInput(std::uint32_t length);

// Fresh pages for the input's first length bytes, which the host fills
// itself, as it reads them, before any operation reads the input: then
// every operation that needs no more of it finds them there and reads
// nothing. Null when memory cannot grow so far.
std::uint8_t* PrepareInput(std::uint32_t length);

}  // namespace os
}  // namespace qim

#endif  // QIM_OS_MEMORY_H

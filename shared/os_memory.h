// What the memory floor offers beyond os.h: the one input file, which the
// host reads on request, under the one name it has, and the name of the one
// output.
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

}  // namespace os
}  // namespace qim

#endif  // QIM_OS_MEMORY_H

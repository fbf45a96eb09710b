// What the memory floor offers beyond os.h: the one input file, which the
// host fills, under the one name it has, and the name of the one output.
#ifndef QIM_OS_MEMORY_H
#define QIM_OS_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace qim {
namespace os {

constexpr char kInputName[] = "input";
constexpr char kOutputName[] = "output";

// Makes room for an input of length bytes (and the zero byte after them)
// and returns where the host puts them; null when memory runs out. Once per
// module instance.
std::uint8_t* MakeInput(std::size_t length);

}  // namespace os
}  // namespace qim

#endif  // QIM_OS_MEMORY_H

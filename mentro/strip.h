// Copying a version-2 QIM file without the real sprites a keep mask leaves out.
#ifndef MENTRO_STRIP_H
#define MENTRO_STRIP_H

#include <cstdint>

#include "selection.h"

namespace qim {

// The line mentro prints after a strip that succeeded, with the origin's
// name and then the destination's.
constexpr char kStrippedLine[] = "Stripped %s into %s successfully\n";

// Copies origin to dest, leaving out the real sprites that keep does not
// select. Null on success, otherwise a constant message. When dest names the
// origin itself, the origin is replaced only after a complete write.
const char* Strip(const char* origin, const char* dest, std::uint32_t keep);

}  // namespace qim

#endif  // MENTRO_STRIP_H

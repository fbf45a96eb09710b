// Copying a version-2 QIM file without the real sprites a keep mask leaves out.
#ifndef MENTRO_STRIP_H
#define MENTRO_STRIP_H

#include <cstdint>

#include "qim.h"

namespace qim {

// Bit (depth class + zoom index) of a keep mask selects the real sprites of
// that colour depth and zoom level.
constexpr std::uint32_t kDepth8bpp = 0;
constexpr std::uint32_t kDepth32bpp = 16;

// True when an entry with this type and zoom byte is copied under the mask.
inline bool Keeps(std::uint32_t keep, std::uint8_t type, std::uint8_t zoom) {
  if (type == kNonImage) return true;  // non-image entries are always copied
  const std::uint32_t depth = (type & 0x07) == 4 ? kDepth8bpp : kDepth32bpp;
  return ((keep >> ((depth + zoom) % 32)) & 1) != 0;
}

// Copies origin to dest, leaving out the real sprites that keep does not
// select. Null on success, otherwise a constant message. When dest names the
// origin itself, the origin is replaced only after a complete write.
const char* Strip(const char* origin, const char* dest, std::uint32_t keep);

}  // namespace qim

#endif  // MENTRO_STRIP_H

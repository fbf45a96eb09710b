// The selection rule: which real sprites of the sprite section a copy keeps.
#ifndef MENTRO_SELECTION_H
#define MENTRO_SELECTION_H

#include <cstdint>

#include "qim.h"

namespace qim {

// A keep mask has bit (depth class + zoom index) set for each colour depth
// and zoom level whose real sprites are kept.
constexpr std::uint32_t kDepth8bpp = 0;
constexpr std::uint32_t kDepth32bpp = 16;

// The depth names of the command line and their classes.
struct Depth {
  const char* name;
  std::uint32_t depth_class;
};
constexpr Depth kDepths[] = {{"32bpp", kDepth32bpp}, {"8bpp", kDepth8bpp}};
constexpr std::uint32_t kDepthCount = sizeof kDepths / sizeof kDepths[0];

// Zoom level names by index.
constexpr const char* zoom[] = {"normal", "zi4", "zi2", "zo2", "zo4", "zo8"};
constexpr std::uint32_t kZoomLevels = sizeof zoom / sizeof zoom[0];

// The keep mask's bit for the real sprites of a depth class at a zoom index.
constexpr std::uint32_t KeepBit(std::uint32_t depth_class, std::uint32_t zoom_index) {
  return std::uint32_t{1} << (depth_class + zoom_index);
}

// The mask every copy starts from: 8bpp sprites at "normal" are always kept.
constexpr std::uint32_t kDefaultKeep = KeepBit(kDepth8bpp, 0);

// True for a sprite of 8 bits per pixel: the low three bits of its type
// byte are 4. Every other real sprite has 32 bits per pixel.
constexpr bool Is8bpp(std::uint8_t type) { return (type & 0x07) == 4; }

// The keep mask's bit that a real sprite of this type and zoom byte falls
// on: its depth class plus its zoom byte, modulo 32, so that zoom bytes
// above 5 fall on other bits.
constexpr std::uint32_t KeepBitIndex(std::uint8_t type, std::uint8_t zoom_byte) {
  const std::uint32_t depth = kDepth32bpp * static_cast<std::uint32_t>(!Is8bpp(type));
  return (depth + zoom_byte) % 32;
}

// True when an entry with this type and zoom byte is copied under the mask:
// a non-image entry always, a real sprite by its bit. Computed without a
// branch: the copy asks it of every entry, and the answer follows the
// entries' depths and zooms.
constexpr bool Keeps(std::uint32_t keep, std::uint8_t type, std::uint8_t zoom_byte) {
  const std::uint32_t bit = (keep >> KeepBitIndex(type, zoom_byte)) & 1;
  return (bit | static_cast<std::uint32_t>(type == kNonImage)) != 0;
}

}  // namespace qim

#endif  // MENTRO_SELECTION_H

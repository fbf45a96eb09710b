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

// What the sprite section of a version-2 file holds, by the keep mask's bit
// that each real sprite falls on (its depth class plus its zoom byte,
// modulo 32), and what every copy of it holds: the header, the data
// section, the non-image entries and the trailer.
struct Census {
  std::uint32_t sprites[32];
  std::uint32_t bytes[32];
  std::uint32_t non_image;  // entries, counted in always
  std::uint32_t always;     // bytes
};

// Takes the census of origin by the walk that Strip makes, reading no more
// of it: null, or the message Strip would give for it (every keep mask
// meets the same faults).
const char* TakeCensus(const char* origin, Census* census);

// The length of the copy that Strip makes under keep of the file that
// census counted.
std::uint32_t StrippedSize(const Census& census, std::uint32_t keep);

}  // namespace qim

#endif  // MENTRO_STRIP_H

/*
 * Defines the single buffer and cursor state that the inline reads in qim.h share, and their
 * fallback beyond the loaded bytes.
 */
#include "qim.h"

#include <cstdint>
#include <cstring>

namespace qim {

const std::uint8_t header[kMagicLength] = {0x00, 0x00, 0x51, 0x49, 0x4D,
                                           0x82, 0x0D, 0x0A, 0x1A, 0x0A};

const std::uint8_t* _file_buffer = nullptr;
std::int32_t _file_length = 0;
std::int64_t _buffer = 0;
std::int32_t _file_loaded = 0;
bool _file_missed = false;

std::uint8_t ReadUnloaded() {
  if (BeforeEnd()) {
    _file_missed = true;
    ++_buffer;
  }
  return 0;
}

bool StartsContainerV2(const std::uint8_t* bytes, std::int64_t length) {
  // Length is tested first, so memcmp never touches an empty or short buffer; a file of exactly 10
  // bytes yields false.
  return length > static_cast<std::int64_t>(kMagicLength) &&
         std::memcmp(bytes, header, kMagicLength) == 0;
}

}  // namespace qim

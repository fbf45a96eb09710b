// GetMD5 on arbitrary bytes, into a fresh state that is then finished.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "identify.h"
#include "md5.h"
#include "memfile.h"
#include "qim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemFile file("md5");
  file.Set(data, size);
  qim::ClearFileBuffer();
  md5_state_s state;
  md5_init(&state);
  const char* message = qim::GetMD5(file.path(), &state);
  md5_byte_t digest[16];
  md5_finish(&state, digest);
  if (message == nullptr && size <= 14) {
    // Short inputs are checksummed whole: the same digest, appended byte by byte.
    md5_state_s again;
    md5_init(&again);
    for (std::size_t i = 0; i < size; ++i) md5_append(&again, data + i, 1);
    md5_byte_t expected[16];
    md5_finish(&again, expected);
    if (std::memcmp(digest, expected, sizeof digest) != 0) std::abort();
  }
  return 0;
}

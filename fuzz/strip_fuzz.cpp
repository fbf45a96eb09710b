// Strip on arbitrary bytes: the first four bytes are the keep mask, the rest
// is the origin; the destination is an in-memory file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "memfile.h"
#include "qim.h"
#include "strip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemFile origin("origin");
  static const MemFile dest("dest");
  if (size < 4) return 0;
  std::uint32_t keep;
  std::memcpy(&keep, data, sizeof keep);
  keep |= qim::kDefaultKeep;  // the command line always starts from it
  origin.Set(data + 4, size - 4);
  dest.Set(nullptr, 0);
  qim::ClearFileBuffer();
  const char* message = qim::Strip(origin.path(), dest.path(), keep);
  const std::string out = dest.Contents();
  // Never more than the origin, and on success its header and data section
  // unchanged and its last byte (part of the trailer) copied last.
  if (out.size() > size - 4) std::abort();
  if (message == nullptr) {
    const std::size_t head = 14;  // at least the magic and sprite offset
    if (out.size() < head || std::memcmp(out.data(), data + 4, head) != 0) std::abort();
    if (out.back() != static_cast<char>(data[size - 1])) std::abort();
  }
  // The census of the web page foretells the strip: its message, or the
  // length of the copy to the byte.
  qim::Census census{};
  const char* counted = qim::TakeCensus(origin.path(), &census);
  if ((counted == nullptr) != (message == nullptr)) std::abort();
  if (message != nullptr && std::strcmp(counted, message) != 0) std::abort();
  if (message == nullptr && qim::StrippedSize(census, keep) != out.size()) std::abort();
  return 0;
}

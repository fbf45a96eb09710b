// GetKorval on arbitrary bytes.
#include <cstdint>
#include <cstdlib>

#include "identify.h"
#include "memfile.h"
#include "qim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemFile file("korval");
  file.Set(data, size);
  qim::ClearFileBuffer();
  std::uint32_t id = 1;
  const char* message = qim::GetKorval(file.path(), &id);
  // Success and a stored ID go together; a failure leaves the ID at 0.
  if ((message == nullptr) != (id != 0)) std::abort();
  if (qim::_file_buffer != nullptr) std::abort();  // the copy was released
  return 0;
}

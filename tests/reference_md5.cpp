/*
 * Feeds OpenSSL the prefix and then blocks of zeros, so memory use does not grow with the length
 * of the sparse file.
 */
#include "reference_md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "fixture.h"

namespace testing_support {

std::string ReferenceMd5OfSparse(const std::string& prefix, std::uint64_t length) {
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL MD5");
  }
  // A prefix longer than length is cut to length, and the loop below then adds nothing.
  EVP_DigestUpdate(context.get(), prefix.data(), std::min<std::uint64_t>(prefix.size(), length));
  const std::string zeros(std::size_t{1} << 24, '\0');
  // With a prefix of 5 bytes and a length of 16777226, the rounds add 16777216 zeros, then 5.
  for (std::uint64_t at = prefix.size(); at < length;) {
    const std::uint64_t n = std::min<std::uint64_t>(zeros.size(), length - at);
    EVP_DigestUpdate(context.get(), zeros.data(), n);
    at += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  return fixture::HexDigits(std::string(reinterpret_cast<const char*>(digest), size));
}

std::string ReferenceMd5(const std::string& bytes) {
  return ReferenceMd5OfSparse(bytes, bytes.size());
}

}  // namespace testing_support

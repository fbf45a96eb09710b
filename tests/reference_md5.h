// An MD5 independent of the project's own: OpenSSL's.
#ifndef QIM_TESTS_REFERENCE_MD5_H
#define QIM_TESTS_REFERENCE_MD5_H

#include <cstdint>
#include <string>

namespace testing_support {

// The digest of bytes as 32 hexadecimal digits.
std::string ReferenceMd5(const std::string& bytes);

// The digest of prefix followed by zeros up to length bytes in all, as
// 32 hexadecimal digits: the contents of a sparse file.
std::string ReferenceMd5OfSparse(const std::string& prefix, std::uint64_t length);

}  // namespace testing_support

#endif  // QIM_TESTS_REFERENCE_MD5_H

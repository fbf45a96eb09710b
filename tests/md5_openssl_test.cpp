// The MD5 unit against OpenSSL's MD5: every length around the block
// boundaries, and messages long enough to carry the bit count into its
// high word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "md5.h"
#include "md5_digest.h"
#include "reference_md5.h"

using testing_support::Digest;
using testing_support::Pattern;
using testing_support::ReferenceMd5;

namespace {

TEST(Md5, BlockBoundaryLengths) {
  // 55 bytes leave room for the length in one block; 56 need a second.
  for (const std::size_t length : {55, 56, 63, 64, 65, 119, 120, 128}) {
    SCOPED_TRACE(length);
    const std::string message = Pattern(length, static_cast<unsigned>(length));
    EXPECT_EQ(Digest(message), ReferenceMd5(message));
  }
}

TEST(Md5, AgreesWithOpenSslOverManyLengths) {
  const std::string message = Pattern(300, 3);
  for (std::size_t length = 0; length <= 300; ++length) {
    const std::string prefix = message.substr(0, length);
    ASSERT_EQ(Digest(prefix), ReferenceMd5(prefix)) << "length " << length;
  }
  const std::string large = Pattern((std::size_t{5} << 20) + 17, 9);
  EXPECT_EQ(Digest(large), ReferenceMd5(large));
  EXPECT_EQ(Digest(large, {4096 + 5}), ReferenceMd5(large));
}

// 512 MiB is 2^32 bits: past it the bit count's low word wraps and carries
// into the high word, which the last block holds. Appended in pieces that
// end at and around that point.
TEST(Md5, MessagesOfMoreThan512MiB) {
  const std::size_t length = (std::size_t{512} << 20) + 4099;
  const std::string message = Pattern(1 << 20, 11);
  std::string whole;
  whole.reserve(length);
  while (whole.size() < length)
    whole.append(message, 0, std::min(message.size(), length - whole.size()));
  EXPECT_EQ(Digest(whole, {(std::size_t{512} << 20) - 1, 2, 4098}), ReferenceMd5(whole));
}

}  // namespace

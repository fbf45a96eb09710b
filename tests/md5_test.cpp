// The MD5 unit against RFC 1321's own suite, appended whole, byte by byte,
// in pieces and from unaligned memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "md5_digest.h"
#include "rfc1321_suite.h"

using testing_support::BytesOf;
using testing_support::Digest;
using testing_support::Pattern;

namespace {

TEST(Md5, Rfc1321Suite) {
  for (const KnownDigest& c : kRfc1321Suite) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Digest(c.message), c.digest);
    EXPECT_EQ(Digest(c.message, {1}), c.digest);
  }
}

TEST(Md5, PiecesGiveTheSameDigest) {
  const std::string message = Pattern(1000);
  const std::string whole = Digest(message);
  // Digest cycles these sizes until the message runs out and cuts the last piece to fit. The last
  // list sums to 195, three blocks and 3 bytes, so each cycle starts 3 bytes further into a block;
  // after five cycles 25 bytes remain, taken as 3 and 22.
  for (const std::vector<std::size_t>& pieces :
       {std::vector<std::size_t>{1}, {63}, {64}, {65}, {3, 64, 1, 120, 7}}) {
    EXPECT_EQ(Digest(message, pieces), whole);
  }
  std::mt19937 random(7);
  std::vector<std::size_t> split;
  split.reserve(50);
  // Sizes run from 0 to 129, so a piece may be empty or span more than two blocks. A zero leaves
  // Digest's position unchanged, so its loop ends only because other sizes are positive.
  for (int i = 0; i < 50; ++i) split.push_back(random() % 130);
  EXPECT_EQ(Digest(message, split), whole);
}

TEST(Md5, UnalignedInput) {
  const std::string message = Pattern(64 * 5 + 3);
  const std::string expected = Digest(message, {1});
  // The 8 spare bytes leave room for the largest offset, 3.
  std::vector<md5_byte_t> storage(message.size() + 8);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    std::copy(message.begin(), message.end(), storage.begin() + static_cast<long>(offset));
    md5_state_s state;
    md5_init(&state);
    md5_append(&state, storage.data() + offset, static_cast<int>(message.size()));
    EXPECT_EQ(testing_support::Finish(&state), expected);
  }
}

TEST(Md5, NonPositiveCountAppendsNothing) {
  md5_state_s state;
  md5_init(&state);
  // The temporary string lives until the call returns, so the pointer stays valid.
  md5_append(&state, BytesOf("abc"), 0);
  md5_append(&state, BytesOf("abc"), -5);
  // This is the digest of the empty message.
  EXPECT_EQ(testing_support::Finish(&state), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace

// The MD5 unit against RFC 1321's own suite and against OpenSSL's MD5.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "rfc1321_suite.h"

namespace {

std::string ToHex(const md5_byte_t* digest) {
  std::string text;
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

const md5_byte_t* Bytes(const std::string& s) {
  return reinterpret_cast<const md5_byte_t*>(s.data());
}

// The digest of message appended in pieces of the given sizes, cycled.
std::string Digest(const std::string& message, const std::vector<std::size_t>& pieces = {}) {
  md5_state_s state;
  md5_init(&state);
  std::size_t at = 0;
  for (std::size_t i = 0; at < message.size(); ++i) {
    const std::size_t piece = pieces.empty() ? message.size() : pieces[i % pieces.size()];
    const std::size_t n = std::min(piece, message.size() - at);
    md5_append(&state, Bytes(message) + at, static_cast<int>(n));
    at += n;
  }
  md5_byte_t digest[16];
  md5_finish(&state, digest);
  return ToHex(digest);
}

std::string OpenSslDigest(const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), digest, &length, EVP_md5(), nullptr);
  return ToHex(digest);
}

std::string Pattern(std::size_t length, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string text(length, '\0');
  std::generate(text.begin(), text.end(), [&random] { return static_cast<char>(random()); });
  return text;
}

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
  EXPECT_EQ(whole, OpenSslDigest(message));
  for (const std::vector<std::size_t>& pieces :
       {std::vector<std::size_t>{1}, {63}, {64}, {65}, {3, 64, 1, 120, 7}}) {
    EXPECT_EQ(Digest(message, pieces), whole);
  }
  std::mt19937 random(7);
  std::vector<std::size_t> split;
  split.reserve(50);
  for (int i = 0; i < 50; ++i) split.push_back(random() % 130);
  EXPECT_EQ(Digest(message, split), whole);
}

TEST(Md5, BlockBoundaryLengths) {
  // 55 bytes leave room for the length in one block; 56 need a second.
  for (const std::size_t length : {55, 56, 63, 64, 65, 119, 120, 128}) {
    SCOPED_TRACE(length);
    const std::string message = Pattern(length, static_cast<unsigned>(length));
    EXPECT_EQ(Digest(message), OpenSslDigest(message));
  }
}

TEST(Md5, UnalignedInput) {
  const std::string message = Pattern(64 * 5 + 3);
  const std::string expected = OpenSslDigest(message);
  std::vector<md5_byte_t> storage(message.size() + 8);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    std::copy(message.begin(), message.end(), storage.begin() + static_cast<long>(offset));
    md5_state_s state;
    md5_init(&state);
    md5_append(&state, storage.data() + offset, static_cast<int>(message.size()));
    md5_byte_t digest[16];
    md5_finish(&state, digest);
    EXPECT_EQ(ToHex(digest), expected);
  }
}

TEST(Md5, NonPositiveCountAppendsNothing) {
  md5_state_s state;
  md5_init(&state);
  md5_append(&state, Bytes("abc"), 0);
  md5_append(&state, Bytes("abc"), -5);
  md5_byte_t digest[16];
  md5_finish(&state, digest);
  EXPECT_EQ(ToHex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, AgreesWithOpenSslOverManyLengths) {
  const std::string message = Pattern(300, 3);
  for (std::size_t length = 0; length <= 300; ++length) {
    const std::string prefix = message.substr(0, length);
    ASSERT_EQ(Digest(prefix), OpenSslDigest(prefix)) << "length " << length;
  }
  const std::string large = Pattern((std::size_t{5} << 20) + 17, 9);
  EXPECT_EQ(Digest(large), OpenSslDigest(large));
  EXPECT_EQ(Digest(large, {4096 + 5}), OpenSslDigest(large));
}

}  // namespace

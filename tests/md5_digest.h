// Digests of the project's MD5 unit for its tests.
#ifndef QIM_TESTS_MD5_DIGEST_H
#define QIM_TESTS_MD5_DIGEST_H

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "md5.h"

namespace testing_support {

inline const md5_byte_t* BytesOf(const std::string& s) {
  return reinterpret_cast<const md5_byte_t*>(s.data());
}

inline std::string Finish(md5_state_s* state) {
  md5_byte_t digest[16];
  md5_finish(state, digest);
  return fixture::HexDigits(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The digest of message appended in pieces of the given sizes, cycled.
inline std::string Digest(const std::string& message, const std::vector<std::size_t>& pieces = {}) {
  md5_state_s state;
  md5_init(&state);
  std::size_t at = 0;
  for (std::size_t i = 0; at < message.size(); ++i) {
    const std::size_t piece = pieces.empty() ? message.size() : pieces[i % pieces.size()];
    const std::size_t n = std::min(piece, message.size() - at);
    md5_append(&state, BytesOf(message) + at, static_cast<int>(n));
    at += n;
  }
  return Finish(&state);
}

// Pseudo-random bytes, the same for the same seed.
inline std::string Pattern(std::size_t length, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string text(length, '\0');
  std::generate(text.begin(), text.end(), [&random] { return static_cast<char>(random()); });
  return text;
}

}  // namespace testing_support

#endif  // QIM_TESTS_MD5_DIGEST_H

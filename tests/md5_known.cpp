// The MD5 unit's known answers without any test framework, so that it runs
// on hosts the framework is not built for (a big-endian one under qemu).
// Exits 0 when every digest matches.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "md5.h"
#include "md5_digest.h"
#include "rfc1321_suite.h"

namespace {

std::string Digest(const std::string& message, std::size_t offset, std::size_t piece) {
  // Copies the message to offset bytes into a buffer to vary its alignment.
  std::string storage(offset, '\0');
  storage += message;
  const auto* bytes = reinterpret_cast<const md5_byte_t*>(storage.data()) + offset;
  md5_state_s state;
  md5_init(&state);
  for (std::size_t at = 0; at < message.size(); at += piece) {
    const std::size_t n = message.size() - at < piece ? message.size() - at : piece;
    md5_append(&state, bytes + at, static_cast<int>(n));
  }
  return testing_support::Finish(&state);
}

}  // namespace

int main() {
  struct Known {
    std::string message;
    const char* digest;
  };
  std::vector<Known> known;
  std::transform(std::begin(kRfc1321Suite), std::end(kRfc1321Suite), std::back_inserter(known),
                 [](const KnownDigest& k) {
                   return Known{k.message, k.digest};
                 });
  known.push_back({std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"});
  int failures = 0;
  int passed = 0;
  for (const auto& k : known) {
    for (const std::size_t offset : {0, 1, 2, 3}) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                      std::size_t{65}, std::size_t{1} << 30}) {
        if (piece == 1 && k.message.size() > 100000) continue;
        const std::string got = Digest(k.message, offset, piece);
        if (got == k.digest) {
          ++passed;
        } else {
          ++failures;
          std::printf("FAIL: message of %zu bytes, offset %zu, pieces of %zu: %s, not %s\n",
                      k.message.size(), offset, piece, got.c_str(), k.digest);
        }
      }
    }
  }
  std::printf("%d passed, %d failed\n", passed, failures);
  return failures == 0 ? 0 : 1;
}

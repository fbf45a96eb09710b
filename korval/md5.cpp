// MD5 as RFC 1321 defines it. The 64 steps are written out so that each
// step's rotation amount and additive constant are compile-time values.
#include "md5.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// 0x80 and zeros: the padding that starts after the last message byte.
const md5_byte_t pad[64] = {0x80};

// Holds 1; its first byte tells the host's byte order.
const md5_word_t w = 1;

// The initial chaining values A, B, C, D.
constexpr md5_word_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

inline md5_word_t Rotl(md5_word_t x, int s) { return (x << s) | (x >> (32 - s)); }

// One step of each round: a = b + ((a + f(b, c, d) + x + t) <<< s).
// F and G are written in forms that need fewer operations on b, the value
// the previous step has just produced; G's two terms share no bits, so the
// one that does not involve b can be added first.
inline void Round1(md5_word_t& a, md5_word_t b, md5_word_t c, md5_word_t d, md5_word_t x, int s,
                   md5_word_t t) {
  a += x + t;
  a += d ^ (b & (c ^ d));
  a = Rotl(a, s) + b;
}
inline void Round2(md5_word_t& a, md5_word_t b, md5_word_t c, md5_word_t d, md5_word_t x, int s,
                   md5_word_t t) {
  a += x + t + (c & ~d);
  a += b & d;
  a = Rotl(a, s) + b;
}
inline void Round3(md5_word_t& a, md5_word_t b, md5_word_t c, md5_word_t d, md5_word_t x, int s,
                   md5_word_t t) {
  a += x + t;
  a += b ^ c ^ d;
  a = Rotl(a, s) + b;
}
inline void Round4(md5_word_t& a, md5_word_t b, md5_word_t c, md5_word_t d, md5_word_t x, int s,
                   md5_word_t t) {
  a += x + t;
  a += c ^ (b | ~d);
  a = Rotl(a, s) + b;
}

// A little-endian word from four bytes in memory, on a little-endian host.
inline md5_word_t NativeWord(const md5_byte_t* p) {
  md5_word_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A little-endian word assembled byte by byte, on any host.
inline md5_word_t ByteWord(const md5_byte_t* p) {
  return static_cast<md5_word_t>(p[0]) | static_cast<md5_word_t>(p[1]) << 8 |
         static_cast<md5_word_t>(p[2]) << 16 | static_cast<md5_word_t>(p[3]) << 24;
}

// The compression function on one 64-byte block.
void md5_process(md5_state_s* state, const md5_byte_t* data) {
  md5_word_t x[16];
  if (*reinterpret_cast<const md5_byte_t*>(&w) == 1) {
    // Little-endian host: the block's words as they lie, from an aligned
    // copy of the block when it is not aligned. On x86-64 neither the copy
    // nor the loads in place cost or gain anything measurable: words
    // assembled byte by byte, as on a big-endian host, hash at the same
    // speed (bench/md5_bench.cpp, Md5Append with and without a skew of one
    // byte: 693 to 725 MB/s either way). What a compiler makes of the copy
    // on a host that requires aligned loads is its own: a call of memcpy
    // and byte loads again, on some.
    alignas(4) md5_byte_t aligned[64];
    if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) {
      std::memcpy(aligned, data, sizeof aligned);
      data = aligned;
    }
    for (std::size_t i = 0; i < 16; ++i) x[i] = NativeWord(data + 4 * i);
  } else {
    for (std::size_t i = 0; i < 16; ++i) x[i] = ByteWord(data + 4 * i);
  }

  md5_word_t a = state->chain[0];
  md5_word_t b = state->chain[1];
  md5_word_t c = state->chain[2];
  md5_word_t d = state->chain[3];

  Round1(a, b, c, d, x[0], 7, 0xd76aa478);
  Round1(d, a, b, c, x[1], 12, 0xe8c7b756);
  Round1(c, d, a, b, x[2], 17, 0x242070db);
  Round1(b, c, d, a, x[3], 22, 0xc1bdceee);
  Round1(a, b, c, d, x[4], 7, 0xf57c0faf);
  Round1(d, a, b, c, x[5], 12, 0x4787c62a);
  Round1(c, d, a, b, x[6], 17, 0xa8304613);
  Round1(b, c, d, a, x[7], 22, 0xfd469501);
  Round1(a, b, c, d, x[8], 7, 0x698098d8);
  Round1(d, a, b, c, x[9], 12, 0x8b44f7af);
  Round1(c, d, a, b, x[10], 17, 0xffff5bb1);
  Round1(b, c, d, a, x[11], 22, 0x895cd7be);
  Round1(a, b, c, d, x[12], 7, 0x6b901122);
  Round1(d, a, b, c, x[13], 12, 0xfd987193);
  Round1(c, d, a, b, x[14], 17, 0xa679438e);
  Round1(b, c, d, a, x[15], 22, 0x49b40821);

  Round2(a, b, c, d, x[1], 5, 0xf61e2562);
  Round2(d, a, b, c, x[6], 9, 0xc040b340);
  Round2(c, d, a, b, x[11], 14, 0x265e5a51);
  Round2(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  Round2(a, b, c, d, x[5], 5, 0xd62f105d);
  Round2(d, a, b, c, x[10], 9, 0x02441453);
  Round2(c, d, a, b, x[15], 14, 0xd8a1e681);
  Round2(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  Round2(a, b, c, d, x[9], 5, 0x21e1cde6);
  Round2(d, a, b, c, x[14], 9, 0xc33707d6);
  Round2(c, d, a, b, x[3], 14, 0xf4d50d87);
  Round2(b, c, d, a, x[8], 20, 0x455a14ed);
  Round2(a, b, c, d, x[13], 5, 0xa9e3e905);
  Round2(d, a, b, c, x[2], 9, 0xfcefa3f8);
  Round2(c, d, a, b, x[7], 14, 0x676f02d9);
  Round2(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  Round3(a, b, c, d, x[5], 4, 0xfffa3942);
  Round3(d, a, b, c, x[8], 11, 0x8771f681);
  Round3(c, d, a, b, x[11], 16, 0x6d9d6122);
  Round3(b, c, d, a, x[14], 23, 0xfde5380c);
  Round3(a, b, c, d, x[1], 4, 0xa4beea44);
  Round3(d, a, b, c, x[4], 11, 0x4bdecfa9);
  Round3(c, d, a, b, x[7], 16, 0xf6bb4b60);
  Round3(b, c, d, a, x[10], 23, 0xbebfbc70);
  Round3(a, b, c, d, x[13], 4, 0x289b7ec6);
  Round3(d, a, b, c, x[0], 11, 0xeaa127fa);
  Round3(c, d, a, b, x[3], 16, 0xd4ef3085);
  Round3(b, c, d, a, x[6], 23, 0x04881d05);
  Round3(a, b, c, d, x[9], 4, 0xd9d4d039);
  Round3(d, a, b, c, x[12], 11, 0xe6db99e5);
  Round3(c, d, a, b, x[15], 16, 0x1fa27cf8);
  Round3(b, c, d, a, x[2], 23, 0xc4ac5665);

  Round4(a, b, c, d, x[0], 6, 0xf4292244);
  Round4(d, a, b, c, x[7], 10, 0x432aff97);
  Round4(c, d, a, b, x[14], 15, 0xab9423a7);
  Round4(b, c, d, a, x[5], 21, 0xfc93a039);
  Round4(a, b, c, d, x[12], 6, 0x655b59c3);
  Round4(d, a, b, c, x[3], 10, 0x8f0ccc92);
  Round4(c, d, a, b, x[10], 15, 0xffeff47d);
  Round4(b, c, d, a, x[1], 21, 0x85845dd1);
  Round4(a, b, c, d, x[8], 6, 0x6fa87e4f);
  Round4(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  Round4(c, d, a, b, x[6], 15, 0xa3014314);
  Round4(b, c, d, a, x[13], 21, 0x4e0811a1);
  Round4(a, b, c, d, x[4], 6, 0xf7537e82);
  Round4(d, a, b, c, x[11], 10, 0xbd3af235);
  Round4(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  Round4(b, c, d, a, x[9], 21, 0xeb86d391);

  state->chain[0] += a;
  state->chain[1] += b;
  state->chain[2] += c;
  state->chain[3] += d;
}

}  // namespace

extern "C" {

void md5_init(md5_state_s* state) {
  state->bits[0] = 0;
  state->bits[1] = 0;
  std::memcpy(state->chain, kInitial, sizeof state->chain);
}

void md5_append(md5_state_s* state, const md5_byte_t* data, int count) {
  if (count <= 0) return;
  auto left = static_cast<std::size_t>(count);
  const std::size_t waiting = (state->bits[0] >> 3) % 64;
  const md5_word_t added = static_cast<md5_word_t>(count) << 3;
  state->bits[1] += static_cast<md5_word_t>(count) >> 29;
  state->bits[0] += added;
  if (state->bits[0] < added) ++state->bits[1];

  if (waiting != 0) {
    const std::size_t take = left < 64 - waiting ? left : 64 - waiting;
    std::memcpy(state->block + waiting, data, take);
    if (waiting + take < 64) return;
    md5_process(state, state->block);
    data += take;
    left -= take;
  }
  for (; left >= 64; data += 64, left -= 64) md5_process(state, data);
  if (left != 0) std::memcpy(state->block, data, left);
}

void md5_finish(md5_state_s* state, md5_byte_t digest[16]) {
  md5_byte_t length[8];
  for (int i = 0; i < 8; ++i) {
    length[i] = static_cast<md5_byte_t>(state->bits[i / 4] >> (8 * (i % 4)));
  }
  const std::size_t waiting = (state->bits[0] >> 3) % 64;
  md5_append(state, pad, static_cast<int>((55 - waiting) % 64) + 1);
  md5_append(state, length, 8);
  for (int i = 0; i < 16; ++i) {
    digest[i] = static_cast<md5_byte_t>(state->chain[i / 4] >> (8 * (i % 4)));
  }
}

}  // extern "C"

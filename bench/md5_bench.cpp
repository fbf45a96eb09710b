// Micro-benchmarks: the MD5 unit's throughput for appends of several sizes,
// and the walk over a version-1 code stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "identify.h"
#include "md5.h"
#include "qim.h"

namespace {

// Appends of range(0) bytes that start range(1) bytes past an aligned
// address: blocks read in place, or (1) read from where no word is aligned.
void Md5Append(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto skew = static_cast<std::size_t>(state.range(1));
  std::vector<md5_byte_t> data(size + skew, 0x5A);
  md5_state_s md5;
  md5_init(&md5);
  for (auto _ : state) {
    md5_append(&md5, data.data() + skew, static_cast<int>(size));
    benchmark::DoNotOptimize(md5.chain[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(Md5Append)->ArgsProduct({{64, 4096, 1 << 20}, {0, 1}});

// A code stream of random chunks that decodes to about 64 MiB.
std::vector<std::uint8_t> CodeStream(std::int32_t* decoded) {
  std::mt19937 random(1);
  std::vector<std::uint8_t> stream;
  *decoded = 0;
  while (*decoded < (64 << 20)) {
    const std::uint32_t r = random();
    if (r % 3 == 0) {
      // The code falls in -128..-8 and decodes to 1 to 16 bytes: -8 gives 15 / 8 = 1, -128 gives
      // 135 / 8 = 16.
      const int code = -static_cast<int>(8 + r / 3 % 121);
      stream.push_back(static_cast<std::uint8_t>(code & 0xFF));
      stream.push_back(0);
      *decoded += (7 - code) / 8;
    } else {
      const int n = r % 4 == 1 ? 128 : 1 + static_cast<int>(r / 3 % 127);
      stream.push_back(static_cast<std::uint8_t>(n == 128 ? 0 : n));
      stream.insert(stream.end(), static_cast<std::size_t>(n), 0x11);
      *decoded += n;
    }
  }
  return stream;
}

void CodeStreamWalk(benchmark::State& state) {
  std::int32_t decoded = 0;
  const std::vector<std::uint8_t> stream = CodeStream(&decoded);
  for (auto _ : state) {
    // The walk moves the cursor, so each iteration sets it back to 0. The file buffer only borrows
    // the bytes of stream, which must outlive the loop.
    qim::_file_buffer = stream.data();
    qim::_file_length = qim::_file_loaded = static_cast<std::int32_t>(stream.size());
    qim::_buffer = 0;
    qim::SkipSpriteData(0x01, decoded);
    benchmark::DoNotOptimize(qim::_buffer);
  }
  // Counts the coded bytes walked, not the roughly 64 MiB they decode to.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(CodeStreamWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

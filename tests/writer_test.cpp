// Writing whole ranges when the descriptor takes only a few bytes per call,
// or fails part-way.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os_posix_write.h"

namespace {

// A stand-in descriptor: takes at most 3 bytes per call into its contents,
// and fails with ENOSPC once it holds `room` bytes.
std::string taken;
std::size_t room = 0;
int calls = 0;

ssize_t TakeFew(int /*fd*/, const void* data, std::size_t length) {
  ++calls;
  if (taken.size() >= room) {
    errno = ENOSPC;
    return -1;
  }
  const std::size_t n = std::min({length, std::size_t{3}, room - taken.size()});
  taken.append(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

ssize_t TakeFewGathered(int fd, const iovec* ranges, int count) {
  // Like a real writev: as much of the first ranges as it takes.
  for (int i = 0; i < count; ++i) {
    if (ranges[i].iov_len != 0) return TakeFew(fd, ranges[i].iov_base, ranges[i].iov_len);
  }
  return 0;
}

void Reset(std::size_t limit) {
  taken.clear();
  room = limit;
  calls = 0;
}

TEST(PosixWriter, GoesOnAfterShortWrites) {
  const std::string data = "0123456789abcdefghij";
  Reset(1000);
  EXPECT_EQ(qim::posix::WriteAll(-1, reinterpret_cast<const std::uint8_t*>(data.data()),
                                 data.size(), TakeFew),
            0);
  EXPECT_EQ(taken, data);
  EXPECT_EQ(calls, 7);
}

TEST(PosixWriter, GatheredRangesGoOnInsideARange) {
  std::vector<std::string> pieces = {"a", "", "bcdefgh", "ij", "klmnopqrstu", "v"};
  std::string all;
  std::vector<iovec> ranges;
  for (std::string& piece : pieces) {
    ranges.push_back({piece.data(), piece.size()});
    all += piece;
  }
  Reset(1000);
  EXPECT_EQ(qim::posix::WriteGathered(-1, ranges.data(), static_cast<int>(ranges.size()),
                                      TakeFewGathered),
            0);
  EXPECT_EQ(taken, all);
}

TEST(PosixWriter, FailurePartWayIsReported) {
  const std::string data(40, 'x');
  Reset(10);
  EXPECT_EQ(qim::posix::WriteAll(-1, reinterpret_cast<const std::uint8_t*>(data.data()),
                                 data.size(), TakeFew),
            ENOSPC);
  EXPECT_EQ(taken.size(), 10U);
  std::string piece = data;
  iovec range{piece.data(), piece.size()};
  Reset(10);
  EXPECT_EQ(qim::posix::WriteGathered(-1, &range, 1, TakeFewGathered), ENOSPC);
  EXPECT_EQ(taken.size(), 10U);
}

}  // namespace

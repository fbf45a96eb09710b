// Writing whole ranges when the descriptor takes only a few bytes per call,
// or fails part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "os_posix.h"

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

// A call that leaves the last `short_by` bytes of what it is asked unwritten
// the first time, and takes everything afterwards.
std::size_t short_by = 0;

ssize_t CutShortOnce(int /*fd*/, const void* data, std::size_t length) {
  std::size_t n = length;
  if (calls++ == 0) n = length > short_by ? length - short_by : 0;
  taken.append(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

ssize_t CutShortOnceGathered(int /*fd*/, const iovec* ranges, int count) {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += ranges[i].iov_len;
  std::size_t n = calls++ == 0 && total > short_by ? total - short_by : total;
  const std::size_t written = n;
  for (int i = 0; i < count && n > 0; ++i) {
    const std::size_t part = std::min(n, ranges[i].iov_len);
    taken.append(static_cast<const char*>(ranges[i].iov_base), part);
    n -= part;
  }
  return static_cast<ssize_t>(written);
}

// A write cut short at every remainder length loses no byte and repeats
// none, inside a range and at its edges.
TEST(PosixWriter, EveryRemainderOfAShortWrite) {
  const std::vector<std::string> pieces = {"abc", "d", "efghijk", "", "lmnopq"};
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  for (short_by = 1; short_by < all.size(); ++short_by) {
    SCOPED_TRACE(short_by);
    Reset(0);
    EXPECT_EQ(qim::posix::WriteAll(-1, reinterpret_cast<const std::uint8_t*>(all.data()),
                                   all.size(), CutShortOnce),
              0);
    EXPECT_EQ(taken, all);
    std::vector<std::string> copies = pieces;
    std::vector<iovec> ranges(copies.size());
    std::transform(copies.begin(), copies.end(), ranges.begin(), [](std::string& piece) {
      return iovec{piece.data(), piece.size()};
    });
    Reset(0);
    EXPECT_EQ(qim::posix::WriteGathered(-1, ranges.data(), static_cast<int>(ranges.size()),
                                        CutShortOnceGathered),
              0);
    EXPECT_EQ(taken, all);
  }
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

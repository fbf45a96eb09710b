// The bounded reads, container detection and the loader of the shared code.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "load.h"
#include "os.h"
#include "qim.h"
#include "scratch.h"

using fixture::Bytes;
using fixture::Hex;

namespace {

// Points the file buffer at bytes, cursor at start.
void Use(const Bytes& bytes, std::int64_t start = 0) {
  qim::_file_buffer = reinterpret_cast<const std::uint8_t*>(bytes.data());
  qim::_file_length = qim::_file_loaded = static_cast<std::int32_t>(bytes.size());
  qim::_buffer = start;
}

struct ReadCase {
  const char* name;
  Bytes bytes;
  std::int64_t start;
  char read;                    // 'b' ReadByte, 'w' ReadWord, 'd' ReadDWord
  std::uint32_t first, second;  // two reads in a row
  std::int64_t cursor;          // where the cursor stands after them
};

TEST(BoundedReads, ReadTwiceFromStart) {
  const ReadCase cases[] = {
      {"bytes", Hex("81 02"), 0, 'b', 0x81, 0x02, 2},
      {"byte at end", Hex("81"), 1, 'b', 0, 0, 1},
      {"words little-endian", Hex("34 12 78 56"), 0, 'w', 0x1234, 0x5678, 4},
      {"word with one byte left", Hex("00 AB"), 1, 'w', 0xAB, 0, 2},
      {"dword little-endian", Hex("78 56 34 12 01"), 0, 'd', 0x12345678, 0x01, 5},
      {"dword with one byte left", Hex("00 00 C3"), 2, 'd', 0xC3, 0, 3},
      {"far beyond the end", Hex("11 22"), INT64_C(1) << 40, 'd', 0, 0, INT64_C(1) << 40},
      {"empty file", Bytes(), 0, 'd', 0, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.bytes, c.start);
    const auto read = [&]() -> std::uint32_t {
      return c.read == 'b' ? qim::ReadByte() : c.read == 'w' ? qim::ReadWord() : qim::ReadDWord();
    };
    const std::uint32_t first = read();
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(read(), c.second);
    EXPECT_EQ(qim::_buffer, c.cursor);
  }
}

TEST(BoundedReads, SkipKeepsExactPositionBeyondTheEnd) {
  const Bytes bytes = Hex("01 02 03 04");
  Use(bytes);
  qim::SkipBytes(INT64_C(0xFFFFFFFF) * 3);
  EXPECT_FALSE(qim::BeforeEnd());
  EXPECT_EQ(qim::ReadByte(), 0);
  qim::SkipBytes(-INT64_C(0xFFFFFFFF) * 3 + 2);
  EXPECT_EQ(qim::ReadByte(), 0x03);
  qim::SkipBytes(-2);  // a step back from the end lands inside again
  EXPECT_EQ(qim::ReadWord(), 0x0302);
}

TEST(ContainerDetection, MagicAndLength) {
  const Bytes magic = fixture::Magic();
  const struct {
    const char* name;
    Bytes bytes;
    bool v2;
  } cases[] = {
      {"magic alone is version 1", magic, false},
      {"magic and one byte", magic + '\x05', true},
      {"magic and a header", magic + fixture::U32(1) + Hex("00 00"), true},
      {"nine bytes of magic", magic.substr(0, 9), false},
      {"last byte one more", Hex("00 00 51 49 4D 82 0D 0A 1A 0B 00"), false},
      {"last byte one less", Hex("00 00 51 49 4D 82 0D 0A 1A 09 00"), false},
      {"empty", Bytes(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.bytes);
    EXPECT_EQ(qim::IsContainerV2(), c.v2);
  }
}

// Loads path through the shared loader; the message, or null.
const char* Load(const std::string& path) {
  const int fd = qim::os::OpenInput(path.c_str());
  if (fd < 0) return "cannot open";
  const char* message = qim::LoadFile(fd);
  qim::os::Close(fd);  // the loaded copy does not need the file
  return message;
}

TEST(Loader, ContentsFollowedByZeroByte) {
  testing_support::ScratchDir dir;
  // Small files, multiples of the common page sizes (4 KiB and 64 KiB), and
  // large files, which are mapped on a 2 MiB boundary where files are mapped.
  for (const std::size_t length : {std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                   std::size_t{8192}, std::size_t{3 * 4096 + 7}, std::size_t{65536},
                                   std::size_t{2} << 20, (std::size_t{3} << 20) + 5}) {
    SCOPED_TRACE(length);
    Bytes contents(length, '\0');
    for (std::size_t i = 0; i < length; ++i) contents[i] = static_cast<char>(i * 7 + 1);
    ASSERT_EQ(Load(dir.Write("f", contents)), nullptr);
    ASSERT_EQ(qim::_file_length, static_cast<std::int32_t>(length));
    EXPECT_EQ(qim::_buffer, 0);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(qim::_file_buffer), length), contents);
    EXPECT_EQ(qim::_file_buffer[length], 0);
    qim::ReleaseFile();
  }
}

TEST(Loader, EmptyFileIsNullBufferOfLengthZero) {
  testing_support::ScratchDir dir;
  EXPECT_EQ(Load(dir.Write("empty", "")), nullptr);
  EXPECT_EQ(qim::_file_buffer, nullptr);
  EXPECT_EQ(qim::_file_length, 0);
  EXPECT_EQ(qim::ReadDWord(), 0U);
  qim::ReleaseFile();
}

TEST(Loader, RefusesADirectory) {
  testing_support::ScratchDir dir;
  EXPECT_STREQ(Load(dir.path()), qim::kLoadDirectory);
  EXPECT_EQ(qim::_file_buffer, nullptr);
}

}  // namespace

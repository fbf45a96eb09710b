// korval through its real binary: the ID of fixture files of both container
// versions, the content checksum, and the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "reference_md5.h"
#include "run.h"

using fixture::Bytes;
using fixture::FailureLine;
using fixture::Fill;
using fixture::Hex;
using fixture::U16;
using fixture::U32;
using fixture::V1First;
using fixture::V1Id;
using fixture::V2First;
using fixture::V2Id;
using testing_support::Outcome;
using testing_support::ScratchDir;

namespace {

Outcome Korval(const std::vector<std::string>& args, const std::string& cwd = "") {
  Outcome outcome = testing_support::RunTool(KORVAL_PATH, args, cwd);
  EXPECT_EQ(outcome.err, "") << "korval wrote to standard error";
  return outcome;
}

std::string Md5Line(const Bytes& bytes) { return testing_support::ReferenceMd5(bytes) + "\n"; }

// An ID whose four bytes all differ, the first with its top bit set.
constexpr std::uint32_t kId = 0x8F314E20;

const char kNoMagic[] = "No magic header";
const char kCorrupt[] = "Corrupt QIM; would read beyond buffer";
const char kNoKorval[] = "File valid but no Korval found";
const char kBadOffset[] = "Invalid sprite location offset";

Bytes V2(const Bytes& data_section) { return fixture::V2File(data_section, ""); }

TEST(KorvalId, FixtureFiles) {
  // A code stream of decoded length 200: chunks of 128 and 72 bytes.
  const Bytes stream200 = Hex("00") + Fill(128) + Hex("48") + Fill(72);
  // F8 stands for 1 decoded byte and 80 for 16; each is followed by one byte.
  const Bytes stream17 = Hex("F8 FF 80 FF");
  const struct {
    const char* name;
    Bytes file;
    std::string message;  // empty: the ID below
    std::string id;
  } cases[] = {
      {"version 1", V1First() + V1Id(kId), "", "8f314e20"},
      {"version 2", V2(V2First() + V2Id(kId)), "", "8f314e20"},
      {"version 2 after other records",
       V2(V2First() + fixture::V2NonImage(Hex("01 02 03")) + U32(3) + Hex("FD 01 02 03 04") +
          V2Id(0x0A0B0C0D)),
       "", "0a0b0c0d"},
      {"first ID record wins", V1First() + V1Id(0xAABBCCDD) + V1Id(0x11111111), "", "aabbccdd"},
      {"ID 0 before a real one", V1First() + V1Id(0) + V1Id(0x11111111), kNoKorval, ""},
      {"version 2 type 00 before the ID",
       V2(V2First() + U32(4) + Hex("00 01 02 03 04") + V2Id(kId)), kNoKorval, ""},
      {"version 2 type FE before the ID",
       V2(V2First() + U32(3) + Hex("FE 01 02 03 04") + V2Id(kId)), kNoKorval, ""},
      {"kind 09 is no ID record",
       V1First() + fixture::V1NonImage(Hex("09 00 8F 31 4E 20")) + V1Id(0x01020304), "",
       "01020304"},
      {"size 0 ends the list", V1First() + Hex("00 00") + V1Id(kId), kNoKorval, ""},
      {"first size 0", Hex("00 00 FF 00 00 00 00") + V1Id(kId), kNoMagic, ""},
      {"stored sprite", V1First() + fixture::V1Stored(0x02, Fill(30)) + V1Id(0xCAFE0001), "",
       "cafe0001"},
      {"coded sprite of 200 bytes",
       V1First() + fixture::V1Coded(0x01, 200, stream200) + V1Id(0xCAFE0002), "", "cafe0002"},
      {"code bytes F8 and 80",
       V1First() + fixture::V1Coded(0x00, 17, stream17) + V1Id(0xCAFE0003) + Fill(8), "",
       "cafe0003"},
      {"coded sprite larger than the file",
       V1First() + fixture::V1Coded(0x01, 200, Hex("05") + Fill(5)) + V1Id(1), kCorrupt, ""},
      {"size equal to the bytes left", V1First() + Hex("06 00 FF 08 00 12 34 56"), "", "12345600"},
      {"size one more than the bytes left", V1First() + Hex("07 00 FF 08 00 12 34 56"), kCorrupt,
       ""},
      {"size FF FF FF FF", V2(V2First() + Hex("FF FF FF FF FF 08 00") + Fill(40)), kCorrupt, ""},
      {"sprite stepping back onto the end", Hex("04 00 FF 00 00 00 00 03 00 02 05 00 00 00"),
       kNoKorval, ""},
      {"three bytes", Hex("04 00 FF"), kNoKorval, ""},
      {"two bytes", Hex("04 00"), kNoMagic, ""},
      {"empty", "", kNoMagic, ""},
      {"version 2 of 19 bytes", fixture::Magic() + U32(5) + Hex("00 04 00 00 00"), kNoMagic, ""},
      {"first size not 4", Hex("05 00 FF 00 00 00 00 00") + V1Id(1), kNoMagic, ""},
      {"first type not FF", Hex("04 00 FE 00 00 00 00") + V1Id(1), kNoMagic, ""},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Korval({dir.Write("f.qim", c.file)});
    EXPECT_EQ(run.out, c.message.empty() ? c.id + "\n" : FailureLine(c.message));
    EXPECT_EQ(run.status, c.message.empty() ? 0 : 1);
  }
}

// Version-1 sprites with coded data, one per kind of code and boundary. Each
// is followed by an ID record, which the walk finds only when it steps over
// the stream to exactly the byte after it.
TEST(KorvalId, CodeStreamsEndExactly) {
  const Bytes x = Hex("E1");  // the byte after a run code, not interpreted
  const struct {
    const char* name;
    std::uint16_t decoded;
    Bytes stream;
  } cases[] = {
      {"literal of 1", 1, Hex("01") + Fill(1)},
      {"literal of 0x7F", 127, Hex("7F") + Fill(127)},
      {"0 is a literal of 128", 128, Hex("00") + Fill(128)},
      {"run 0x80 is 16 bytes", 16, Hex("80") + x},
      {"run 0xF8 is 1 byte", 1, Hex("F8") + x},
      {"run 0xF7 is 2 bytes", 2, Hex("F7") + x},
      {"run 0xFF is 1 byte", 1, Hex("FF") + x},
      {"runs back to back", 17, Hex("F8") + x + Hex("80") + x},
      {"literals, landing exactly", 200, Hex("00") + Fill(128) + Hex("48") + Fill(72)},
      {"overshooting by a literal", 5, Hex("7F") + Fill(127)},
      {"overshooting by a run", 3, Hex("80") + x},
      {"ending in a literal of 1", 17, Hex("80") + x + Hex("01") + Fill(1)},
      {"ending in a run after literals", 19, Hex("10") + Fill(16) + Hex("E8") + x},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeros after the ID record leave room for the decoded length, which the
    // record's size counts rather than the stream's own length.
    const Bytes file =
        V1First() + fixture::V1Coded(0x01, c.decoded, c.stream) + V1Id(kId) + Fill(200, 0);
    const Outcome run = Korval({dir.Write("f.qim", file)});
    EXPECT_EQ(run.out, "8f314e20\n");
    EXPECT_EQ(run.status, 0);
  }
}

// A file is version 2 only when all ten bytes of its magic match: each one
// off by one either way makes it version 1, for all three requests.
TEST(KorvalId, EveryMagicByteCounts) {
  const Bytes head = fixture::V2File(fixture::V2Data(kId), "");
  const Bytes file = head + fixture::Entry(1, 0x04, 0) + fixture::Terminator();
  ScratchDir dir;
  const std::string dest = dir.path() + "/out.qim";
  for (std::size_t at = 0; at < 10; ++at) {
    for (const int step : {-1, 1}) {
      Bytes changed = file;
      changed[at] = static_cast<char>(changed[at] + step);
      SCOPED_TRACE("byte " + std::to_string(at) + (step < 0 ? " less" : " more"));
      const std::string path = dir.Write("f.qim", changed);
      EXPECT_EQ(Korval({path}).out, FailureLine(kNoMagic));
      EXPECT_EQ(Korval({"-m", path}).out, Md5Line(changed));
      EXPECT_EQ(testing_support::RunTool(MENTRO_PATH, {path, dest}).out,
                FailureLine("No QIM with container version 2."));
    }
  }
  const std::string path = dir.Write("f.qim", file);
  EXPECT_EQ(Korval({path}).out, "8f314e20\n");
  EXPECT_EQ(Korval({"-m", path}).out, Md5Line(head));
}

TEST(KorvalChecksum, CoveredBytes) {
  const Bytes data = fixture::V2Data();
  const Bytes v2_head = fixture::V2File(data, "");
  const Bytes sprites = fixture::Entry(1, 0x04, 0) + fixture::Terminator();
  const struct {
    const char* name;
    Bytes file;
    std::string out;
  } cases[] = {
      {"version 1, whole file", V1First() + V1Id(7) + Fill(100),
       Md5Line(V1First() + V1Id(7) + Fill(100))},
      {"not a QIM file at all", "hello, world\n", Md5Line("hello, world\n")},
      {"version 2 with sprites", v2_head + sprites, Md5Line(v2_head)},
      {"version 2 with other sprites", v2_head + fixture::Entry(9, 0x05, 3) + sprites,
       Md5Line(v2_head)},
      {"version 2 without sprites", v2_head, Md5Line(v2_head)},
      {"ten bytes of magic", fixture::Magic(), Md5Line(fixture::Magic())},
      {"fourteen bytes, offset 0", fixture::V2Header(0, ""), Md5Line(fixture::V2Header(0, ""))},
      {"fourteen bytes, offset 1", fixture::V2Header(1, ""), FailureLine(kBadOffset)},
      {"largest offset", fixture::V2Header(0xFFFFFFFF, Fill(20)), FailureLine(kBadOffset)},
      {"eleven bytes", fixture::Magic() + Hex("00"), FailureLine(kBadOffset)},
      {"thirteen bytes", fixture::Magic() + Hex("00 00 00"), FailureLine(kBadOffset)},
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e\n"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Korval({"-m", dir.Write("f.qim", c.file)});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.out.rfind("Unable", 0) == 0 ? 1 : 0);
  }
}

// A stripped file keeps its checksum, whatever was stripped, and its ID as
// long as the records before the ID record keep within what the copy holds:
// the size of an FD record is never used to step over it, but is still
// compared with what is left of the file.
// The ID walk of a version-2 file is bounded by the end of the file, not
// by that of the data section: where the walk reads on into the sprite
// section, what it finds there counts, as it does where the file is read
// up to its data section only (the builds that do not map files load no
// more at first), and the checksum still covers the data section alone.
TEST(KorvalId, WalkReadingOnIntoTheSpriteSection) {
  const Bytes first = V2First();
  const Bytes big = fixture::V2NonImage(Hex("01") + Fill(40));  // reaches past the data section
  const struct {
    const char* name;
    Bytes data, sprites;
    std::string id;
  } cases[] = {
      {"ID record after the data section", first, V2Id(0xABCDEF01), "abcdef01\n"},
      {"record reaching past it", first + big.substr(0, 20), big.substr(20) + V2Id(0x0BADF00D),
       "0badf00d\n"},
      {"first record cut by it", first.substr(0, 6), first.substr(6) + V2Id(0x00C0FFEE),
       "00c0ffee\n"},
      {"nothing after it", first, "", FailureLine(kNoKorval)},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes contents = fixture::V2File(c.data, c.sprites);
    const std::string file = dir.Write("in.qim", contents);
    EXPECT_EQ(Korval({file}).out, c.id);
    const Bytes header_and_data = contents.substr(0, contents.size() - c.sprites.size());
    EXPECT_EQ(Korval({"-m", file}).out, testing_support::ReferenceMd5(header_and_data) + "\n");
  }
}

TEST(KorvalChecksum, StrippedFileKeepsTheChecksum) {
  const Bytes sprites = fixture::Entry(1, 0x04, 0) + fixture::Entry(1, 0x05, 0, Fill(200)) +
                        fixture::Entry(1, 0x04, 3) + fixture::Terminator();
  const struct {
    const char* name;
    Bytes data;
    std::string stripped_id;
  } cases[] = {
      {"well-formed", fixture::V2Data(), "12345678\n"},
      {"FD record of size 99", V2First() + U32(99) + Hex("FD 01 02 03 04") + V2Id(0x12345678),
       FailureLine(kCorrupt)},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string origin = dir.Write("in.qim", fixture::V2File(c.data, sprites));
    const std::string stripped = dir.path() + "/out.qim";
    ASSERT_EQ(testing_support::Run(MENTRO_PATH, {origin, stripped}).status, 0);
    ASSERT_LT(testing_support::ReadFile(stripped).size(), testing_support::ReadFile(origin).size());
    const Outcome before = Korval({"-m", origin});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(Korval({"-m", stripped}).out, before.out);
    EXPECT_EQ(Korval({origin}).out, "12345678\n");
    EXPECT_EQ(Korval({stripped}).out, c.stripped_id);
  }
}

TEST(KorvalCommandLine, RequestsAndStatuses) {
  ScratchDir dir;
  const Bytes file = V1First() + V1Id(0x01020304);
  const std::string qim = dir.Write("f.qim", file);
  dir.Write("-x", file);
  const std::string missing = dir.path() + "/missing.qim";
  const std::string banner = "KORVAL " QIM_VERSION " - prints the ID or checksum of a QIM file\n";
  const std::string usage = banner +
                            "\n"
                            "Usage:\n"
                            "    KORVAL <NewQIM-File>\n"
                            "        Get the QIM ID from the NewQIM file\n"
                            "    KORVAL -m <NewQIM-File>\n"
                            "        Get the MD5 checksum of the NewQIM file\n"
                            "    KORVAL -v\n"
                            "        Get the version of KORVAL\n"
                            "\n" +
                            fixture::kLicenceNotice +
                            "MD5 by this project's own implementation, written from RFC 1321.\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1, usage},
      {{"-h"}, 1, usage},
      {{"-h", qim}, 1, usage},
      {{"-m"}, 1, usage},
      {{"-v"}, 0, banner},
      {{"-v", qim}, 0, banner},
      {{qim, "ignored"}, 0, "01020304\n"},
      {{"-m", qim, missing}, 0, Md5Line(file)},
      {{"-x"}, 0, "01020304\n"},
      {{"-M", qim}, 1, FailureLine("Unable to open file")},
      {{missing}, 1, FailureLine("Unable to open file")},
      {{"-m", missing}, 1, FailureLine("Unable to open file")},
      {{dir.path()}, 1, FailureLine("Is a directory")},
      {{"-m", dir.path()}, 1, FailureLine("Is a directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = Korval(c.args, dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
  }
}

}  // namespace

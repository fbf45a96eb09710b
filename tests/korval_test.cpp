// korval through its real binary: the ID of fixture files of both container
// versions, the content checksum, and the command line.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "run.h"

using fixture::Bytes;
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

std::string Failure(const std::string& message) {
  return "Unable to get requested information: " + message + "\n";
}

std::string Md5Line(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string line;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    line += pair;
  }
  return line + "\n";
}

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
      {"version 1", V1First() + V1Id(0x12345678), "", "12345678"},
      {"version 2", V2(V2First() + V2Id(0x12345678)), "", "12345678"},
      {"version 2 after other records",
       V2(V2First() + fixture::V2NonImage(Hex("01 02 03")) + U32(3) + Hex("FD 01 02 03 04") +
          V2Id(0x0A0B0C0D)),
       "", "0a0b0c0d"},
      {"first ID record wins", V1First() + V1Id(0xAABBCCDD) + V1Id(0x11111111), "", "aabbccdd"},
      {"ID 0 before a real one", V1First() + V1Id(0) + V1Id(0x11111111), kNoKorval, ""},
      {"version 2 type 00 before the ID",
       V2(V2First() + U32(4) + Hex("00 01 02 03 04") + V2Id(0x12345678)), kNoKorval, ""},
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
    EXPECT_EQ(run.out, c.message.empty() ? c.id + "\n" : Failure(c.message));
    EXPECT_EQ(run.status, c.message.empty() ? 0 : 1);
  }
}

TEST(KorvalChecksum, CoveredBytes) {
  const Bytes data = V2First() + V2Id(0x12345678);
  const Bytes v2_head = fixture::V2File(data, "");
  const Bytes sprites = fixture::Entry(1, 0x04, 0) + fixture::Terminator();
  const auto v2_with = [](std::uint32_t offset, const Bytes& rest) {
    return fixture::Magic() + U32(offset) + rest;
  };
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
      {"fourteen bytes, offset 0", v2_with(0, ""), Md5Line(v2_with(0, ""))},
      {"fourteen bytes, offset 1", v2_with(1, ""), Failure(kBadOffset)},
      {"largest offset", v2_with(0xFFFFFFFF, Fill(20)), Failure(kBadOffset)},
      {"eleven bytes", fixture::Magic() + Hex("00"), Failure(kBadOffset)},
      {"thirteen bytes", fixture::Magic() + Hex("00 00 00"), Failure(kBadOffset)},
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

TEST(KorvalChecksum, StrippedFileKeepsTheChecksum) {
  ScratchDir dir;
  const Bytes data = V2First() + V2Id(0x12345678);
  const std::string origin = dir.Write(
      "in.qim", fixture::V2File(data, fixture::Entry(1, 0x04, 0) + fixture::Entry(1, 0x05, 0) +
                                          fixture::Entry(1, 0x04, 3) + fixture::Terminator()));
  const std::string stripped = dir.path() + "/out.qim";
  ASSERT_EQ(testing_support::Run(MENTRO_PATH, {origin, stripped}).status, 0);
  ASSERT_LT(testing_support::ReadFile(stripped).size(), testing_support::ReadFile(origin).size());
  const Outcome before = Korval({"-m", origin});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(Korval({"-m", stripped}).out, before.out);
  EXPECT_EQ(Korval({stripped}).out, "12345678\n");
}

TEST(KorvalCommandLine, RequestsAndStatuses) {
  ScratchDir dir;
  const Bytes file = V1First() + V1Id(0x01020304);
  const std::string qim = dir.Write("f.qim", file);
  dir.Write("-x", file);
  const std::string missing = dir.path() + "/missing.qim";
  const std::string banner_start = "KORVAL " QIM_VERSION " - ";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // "usage" or "banner" stand for those texts
  } cases[] = {
      {{}, 1, "usage"},
      {{"-h"}, 1, "usage"},
      {{"-h", qim}, 1, "usage"},
      {{"-m"}, 1, "usage"},
      {{"-v"}, 0, "banner"},
      {{"-v", qim}, 0, "banner"},
      {{qim, "ignored"}, 0, "01020304\n"},
      {{"-m", qim, missing}, 0, Md5Line(file)},
      {{"-x"}, 0, "01020304\n"},
      {{"-M", qim}, 1, Failure("Unable to open file")},
      {{missing}, 1, Failure("Unable to open file")},
      {{"-m", missing}, 1, Failure("Unable to open file")},
      {{dir.path()}, 1, Failure("Is a directory")},
      {{"-m", dir.path()}, 1, Failure("Is a directory")},
  };
  const std::vector<std::string> usage_body = {
      "",
      "Usage:",
      "    KORVAL <NewQIM-File>",
      "        Get the QIM ID from the NewQIM file",
      "    KORVAL -m <NewQIM-File>",
      "        Get the MD5 checksum of the NewQIM file",
      "    KORVAL -v",
      "        Get the version of KORVAL",
      "",
      "Copyright (c) 2026 the korval and mentro developers.",
      "Free software under the MIT License, provided without warranty.",
      "MD5 by this project's own implementation, written from RFC 1321.",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = Korval(c.args, dir.path());
    EXPECT_EQ(run.status, c.status);
    if (c.out == "usage" || c.out == "banner") {
      std::vector<std::string> lines;
      std::istringstream in(run.out);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].rfind(banner_start, 0), 0U) << lines[0];
      const std::vector<std::string> rest(lines.begin() + 1, lines.end());
      EXPECT_EQ(rest, c.out == "usage" ? usage_body : std::vector<std::string>{});
      EXPECT_EQ(run.out.back(), '\n');
    } else {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

}  // namespace

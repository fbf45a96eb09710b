// mentro through its real binary: command line, selection rule, failures
// and what each run leaves at the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "run.h"

using fixture::Bytes;
using fixture::Entry;
using fixture::FailureLine;
using fixture::Fill;
using fixture::Hex;
using fixture::StrippedLine;
using fixture::Terminator;
using fixture::U32;
using testing_support::Exists;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScratchDir;

namespace {

Outcome Mentro(const std::vector<std::string>& args) {
  Outcome outcome = testing_support::RunTool(MENTRO_PATH, args);
  EXPECT_EQ(outcome.err, "") << "mentro wrote to standard error";
  return outcome;
}

const Bytes kData = fixture::V2Data();

// Entries that the selection rule tells apart, each with its own body.
const Bytes k8Normal = Entry(1, 0x04, 0, "8-normal");
const Bytes k32Normal = Entry(1, 0x05, 0, "32-normal");
const Bytes k8Zi2 = Entry(1, 0x0C, 2, "8-zi2");
const Bytes kNonImage = Entry(2, 0xFF, 9, "non-image");
const Bytes k32Zoom16 = Entry(3, 0x03, 16, "32-zoom16");  // bit 0: always kept
const Bytes k8Zoom17 = Entry(3, 0x04, 17, "8-zoom17");    // bit 17: 32bpp zi4
const Bytes k8Zoom7 = Entry(3, 0x04, 7, "8-zoom7");       // bit 7: never kept
const Bytes k32Zo8 = Entry(4, 0x00, 5, "32-zo8");         // bit 21
const Bytes k32Zo2 = Entry(4, 0x05, 3, "32-zo2");         // bit 19
const Bytes k8Zo4 = Entry(4, 0x04, 4, "8-zo4");           // bit 4
const Bytes kTrailer = Terminator() + "trailer bytes";

TEST(MentroCommandLine, UsageAndVersion) {
  const std::string banner = "MENTRO " QIM_VERSION " - strips unwanted sprites from QIM files\n";
  const std::string usage = banner +
                            "\n"
                            "Usage:\n"
                            "    MENTRO <origin> <dest> [<depth> <zoom>]\n"
                            "        Strip real sprites that are not in the set \"normal 8bpp and "
                            "the ones\n"
                            "        specified at the command line\" from origin into dest.\n"
                            "    MENTRO -v\n"
                            "        Get the version of MENTRO\n"
                            "\n" +
                            fixture::kLicenceNotice;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1, usage},
      {{"-v"}, 1, usage},
      {{"only-origin"}, 1, usage},
      {{"-h", "x"}, 1, usage},
      {{"-h", "a", "b"}, 1, usage},
      {{"-v", "x"}, 0, banner},
      {{"-v", "a", "b", "c"}, 0, banner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = Mentro(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(MentroCommandLine, InvalidPairsStopBeforeAnyFileIsOpened) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", fixture::V2File(kData, k8Normal + kTrailer));
  const std::string dest = dir.path() + "/out.qim";
  const struct {
    std::vector<std::string> pairs;
    std::string out;
  } cases[] = {
      {{"16bpp", "normal"}, "Invalid depth \"16bpp\"\n"},
      {{"8BPP", "normal"}, "Invalid depth \"8BPP\"\n"},
      {{"8bpp", "Normal"}, "Invalid zoom \"Normal\"\n"},
      {{"32bpp", "zo8", "32bpp", "zo16"}, "Invalid zoom \"zo16\"\n"},
      {{"32bpp", "zo8", "24bpp", "zo8", "8bpp", "bad"}, "Invalid depth \"24bpp\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args{origin, dest};
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    const Outcome run = Mentro(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_FALSE(Exists(dest));
  }
}

TEST(MentroStrip, SelectionRule) {
  const Bytes sprites[] = {k8Normal, k32Normal, k8Zi2,  kNonImage, k32Zoom16,
                           k8Zoom17, k8Zoom7,   k32Zo8, k32Zo2,    k8Zo4};
  Bytes section;
  for (const Bytes& entry : sprites) section += entry;
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", fixture::V2File(kData, section + kTrailer));
  const std::string dest = dir.path() + "/out.qim";
  const Bytes always = k8Normal + kNonImage + k32Zoom16;
  const struct {
    std::vector<std::string> pairs;
    Bytes kept;
  } cases[] = {
      {{}, always},
      {{"8bpp", "normal"}, always},
      {{"32bpp"}, always},  // a lone last argument is ignored
      {{"32bpp", "normal"}, k8Normal + k32Normal + kNonImage + k32Zoom16},
      {{"8bpp", "zi2"}, k8Normal + k8Zi2 + kNonImage + k32Zoom16},
      {{"32bpp", "zi4"}, always + k8Zoom17},
      {{"32bpp", "zo8", "8bpp"}, always + k32Zo8},
      {{"32bpp", "zo2", "8bpp", "zo4"}, always + k32Zo2 + k8Zo4},
      {{"8bpp",  "zi4", "8bpp",  "zi2",    "8bpp",  "zo2", "8bpp",  "zo4",
        "8bpp",  "zo8", "32bpp", "normal", "32bpp", "zi4", "32bpp", "zi2",
        "32bpp", "zo2", "32bpp", "zo4",    "32bpp", "zo8"},
       k8Normal + k32Normal + k8Zi2 + kNonImage + k32Zoom16 + k8Zoom17 + k32Zo8 + k32Zo2 + k8Zo4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pairs));
    std::vector<std::string> args{origin, dest};
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    const Outcome run = Mentro(args);
    EXPECT_EQ(run.out, StrippedLine(origin, dest));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(dest), fixture::V2File(kData, c.kept + kTrailer));
  }
}

// Zoom bytes 16 to 31 at both depths fall on bits that wrap around: the
// kept entries of each mask are listed by hand.
TEST(MentroStrip, SelectionRulePastZoomFive) {
  const auto sprite = [](bool eight, int zoom_byte) {
    const std::string name = (eight ? "8bpp/" : "32bpp/") + std::to_string(zoom_byte);
    return Entry(5, eight ? 0x0C : 0x01, static_cast<std::uint8_t>(zoom_byte), name);
  };
  Bytes section;
  for (int zoom_byte = 16; zoom_byte <= 31; ++zoom_byte) {
    section += sprite(true, zoom_byte) + sprite(false, zoom_byte);
  }
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", fixture::V2File(kData, section + kTrailer));
  const std::string dest = dir.path() + "/out.qim";
  const struct {
    std::vector<std::string> pairs;
    Bytes kept;
  } cases[] = {
      {{}, sprite(false, 16)},
      {{"32bpp", "zi4"}, sprite(false, 16) + sprite(true, 17)},
      {{"8bpp", "zi2"}, sprite(false, 16) + sprite(false, 18)},
      {{"32bpp", "zo8", "8bpp", "zo8"}, sprite(false, 16) + sprite(true, 21) + sprite(false, 21)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pairs));
    std::vector<std::string> args{origin, dest};
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    EXPECT_EQ(Mentro(args).out, StrippedLine(origin, dest));
    EXPECT_EQ(ReadFile(dest), fixture::V2File(kData, c.kept + kTrailer));
  }
}

// Names as a user gives them: an origin that looks like an option, and a
// new destination created with 0666 less the umask.
TEST(MentroStrip, OriginNamedLikeAnOptionAndTheNewFilesMode) {
  ScratchDir dir;
  const Bytes contents = fixture::V2File(kData, k8Normal + k32Normal + kTrailer);
  dir.Write("-a.qim", contents);
  const mode_t old_mask = umask(002);
  const Outcome run = testing_support::RunTool(MENTRO_PATH, {"-a.qim", "out.qim"}, dir.path());
  umask(old_mask);
  EXPECT_EQ(run.out, StrippedLine("-a.qim", "out.qim"));
  EXPECT_EQ(ReadFile(dir.path() + "/out.qim"), fixture::V2File(kData, k8Normal + kTrailer));
  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/out.qim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664U);
}

TEST(MentroStrip, KeepingEverythingReproducesTheFile) {
  const long page = sysconf(_SC_PAGESIZE);
  const Bytes small = fixture::V2File(kData, k8Normal + kNonImage + kTrailer);
  // A file longer than a page whose length is an exact multiple of it.
  const Bytes head = fixture::V2File(kData, k8Normal + k32Normal + k8Zi2);
  const std::size_t body = std::size_t(3 * page) - head.size() - 8 - Terminator().size();
  const Bytes paged = head + Entry(9, 0x04, 0, Fill(body - 2)) + Terminator();
  ASSERT_EQ(paged.size() % std::size_t(page), 0U);
  ScratchDir dir;
  for (const Bytes& contents : {small, paged}) {
    const std::string origin = dir.Write("in.qim", contents);
    const std::string dest = dir.path() + "/out.qim";
    const Outcome run = Mentro({origin, dest, "32bpp", "normal", "8bpp", "zi2"});
    EXPECT_EQ(run.out, StrippedLine(origin, dest));
    EXPECT_EQ(ReadFile(dest), contents);
  }
}

// Many entries of many sizes, kept and dropped in an irregular pattern, so
// that the copy goes through every way of writing: short ranges gathered
// together, longer ones written from the file, runs long enough for the
// kernel to copy, and more ranges than one write takes.
TEST(MentroStrip, EntriesOfEverySizeAreCopiedExactly) {
  const std::size_t sizes[] = {2, 30, 250, 254, 255, 600, 5000, 70000, 300000};
  Bytes section;
  Bytes kept;
  for (std::size_t i = 0; i < 4000; ++i) {
    const std::size_t size = sizes[(i * 7 + i / 9) % (i < 3000 ? 5 : 9)];
    const bool keep = (i * 13 + i / 5) % 3 != 0;
    const Bytes entry = Entry(static_cast<std::uint32_t>(i + 1), keep ? 0x04 : 0x05, 0,
                              fixture::Fill(size - 2, static_cast<char>('a' + i % 26)));
    section += entry;
    if (keep) kept += entry;
  }
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", fixture::V2File(kData, section + kTrailer));
  const std::string dest = dir.path() + "/out.qim";
  const Outcome run = Mentro({origin, dest});
  EXPECT_EQ(run.out, StrippedLine(origin, dest));
  EXPECT_TRUE(ReadFile(dest) == fixture::V2File(kData, kept + kTrailer));
}

// mentro reads its origin through a window of 1 MiB. Entry heads that
// straddle the window's first edge at each of their ten bytes, kept,
// dropped by their type and dropped by their zoom, and entries longer than
// the window, kept (beyond the window by the kernel, where it copies) and
// dropped (never read), are copied exactly.
TEST(MentroStrip, EntriesAcrossTheWindowsEdges) {
  constexpr std::size_t kWindow = std::size_t{1} << 20;
  const Bytes head = fixture::V2File(kData, "");
  ScratchDir dir;
  const std::string dest = dir.path() + "/out.qim";
  const struct {
    const char* name;
    std::uint8_t type, zoom;
    bool keep;
  } kinds[] = {{"kept", 0x04, 0, true}, {"32bpp", 0x05, 0, false}, {"zi2", 0x04, 2, false}};
  for (std::size_t before_edge = 1; before_edge <= 11; ++before_edge) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::to_string(before_edge) + " " + kind.name);
      const bool keep = kind.keep;
      const Bytes filler = Entry(1, 0x04, 0, Fill(kWindow - before_edge - head.size() - 10, 'f'));
      const Bytes across = Entry(2, kind.type, kind.zoom, "across the edge");
      const Bytes long_kept = Entry(3, 0xFF, 0, Fill(3 * kWindow + 5, 'k'));
      const Bytes long_dropped = Entry(4, 0x05, 2, Fill(2 * kWindow + 7, 'd'));
      const Bytes last = Entry(5, 0x0C, 0, "last");
      Bytes contents = head;
      Bytes kept = head;
      for (const Bytes* entry : {&filler, &across, &long_kept, &long_dropped, &last, &kTrailer}) {
        contents += *entry;
        if (entry != &long_dropped && (entry != &across || keep)) kept += *entry;
      }
      ASSERT_EQ(head.size() + filler.size(), kWindow - before_edge);
      const std::string origin = dir.Write("in.qim", contents);
      const Outcome run = Mentro({origin, dest});
      EXPECT_EQ(run.out, StrippedLine(origin, dest));
      EXPECT_TRUE(ReadFile(dest) == kept);
    }
  }
}

// A kept run that ends one byte into the next window: that byte is read
// with the next window, and the dropped entry after it stays out.
TEST(MentroStrip, KeptRunEndingOneByteIntoTheNextWindow) {
  constexpr std::size_t kWindow = std::size_t{1} << 20;
  const Bytes head = fixture::V2File(kData, "");
  const Bytes filler = Entry(1, 0x04, 0, Fill(kWindow + 1 - head.size() - 40, 'f'));
  const Bytes last_kept = Entry(2, 0xFF, 0, Fill(20, 'k'));
  const Bytes dropped = Entry(3, 0x05, 0, "dropped");
  ASSERT_EQ(head.size() + filler.size() + last_kept.size(), kWindow + 1);
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", head + filler + last_kept + dropped + kTrailer);
  const std::string dest = dir.path() + "/out.qim";
  EXPECT_EQ(Mentro({origin, dest}).out, StrippedLine(origin, dest));
  EXPECT_TRUE(ReadFile(dest) == head + filler + last_kept + kTrailer);
}

TEST(MentroStrip, TinyEntriesAreJudgedByTheBytesAfterTheirSize) {
  // An entry of size 0 takes its type and zoom from the next entry's sprite
  // ID (04 00: 8bpp, normal); one of size 1 has its own type byte (05:
  // 32bpp) and takes the zoom from the next entry's first byte (01: zi4).
  const Bytes size0 = U32(7) + U32(0);
  const Bytes size1 = U32(7) + U32(1) + "\x05";
  const Bytes next8 = Entry(0x0004, 0x04, 0, "a");
  const Bytes next_zi4 = Entry(0x0001, 0x04, 0, "b");
  ScratchDir dir;
  const Bytes contents = fixture::V2File(kData, size0 + next8 + size1 + next_zi4 + kTrailer);
  const std::string origin = dir.Write("in.qim", contents);
  const std::string dest = dir.path() + "/out.qim";
  EXPECT_EQ(Mentro({origin, dest}).status, 0);
  EXPECT_EQ(ReadFile(dest), fixture::V2File(kData, size0 + next8 + next_zi4 + kTrailer));
  EXPECT_EQ(Mentro({origin, dest, "32bpp", "zi4"}).status, 0);
  EXPECT_EQ(ReadFile(dest), contents);
}

TEST(MentroStrip, FailuresAndWhatTheyLeaveBehind) {
  const Bytes header_data = fixture::V2File(kData, "");
  const struct {
    const char* name;
    Bytes origin;
    std::string message;
    Bytes left;  // the destination afterwards
  } cases[] = {
      {"version 1", fixture::V1First() + fixture::V1Id(5), "No QIM with container version 2.", ""},
      {"ten bytes of magic", fixture::Magic(), "No QIM with container version 2.", ""},
      {"empty", "", "No QIM with container version 2.", ""},
      {"no sprite section", header_data, "Invalid QIM", ""},
      {"offset beyond the end", fixture::V2Header(0xFFFFFFFF, Fill(40)), "Invalid QIM", ""},
      {"sprite ID cut short", header_data + k8Normal + Hex("01 00 00"), "Invalid QIM",
       header_data + k8Normal},
      {"terminator cut short", header_data + k8Normal + Hex("00 00 00"), "Invalid QIM",
       header_data + k8Normal},
      {"entry head cut short", header_data + k8Normal + Hex("01 00 00 00 02 00 00 00 04"),
       "Invalid QIM", header_data + k8Normal},
      {"kept entry runs past the end", header_data + k8Normal + U32(1) + U32(20) + Hex("04 00 01"),
       "Invalid QIM", header_data + k8Normal},
      {"dropped entry of size 2^32 - 8",
       header_data + k8Normal + Entry(1, 0x05, 0) + U32(1) + U32(0xFFFFFFF8) + Hex("05 00") +
           kTrailer,
       "Invalid QIM", header_data + k8Normal},
      {"last entry without terminator", header_data + kNonImage + k8Normal, "Invalid QIM",
       header_data + kNonImage + k8Normal},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    // An existing destination, of one byte or longer than anything written
    // to it: emptied all the same.
    for (const std::size_t before : {1, 500}) {
      SCOPED_TRACE(std::string(c.name) + ", destination of " + std::to_string(before));
      const std::string origin = dir.Write("in.qim", c.origin);
      const std::string dest = dir.Write("out.qim", Fill(before, 'o'));
      const Outcome run = Mentro({origin, dest});
      EXPECT_EQ(run.out, FailureLine(c.message));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(ReadFile(dest), c.left);
      EXPECT_EQ(ReadFile(origin), c.origin);
    }
  }
}

TEST(MentroStrip, FilesThatCannotBeOpenedOrWritten) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", fixture::V2File(kData, k8Normal + kTrailer));
  // Many kept entries, each followed by a dropped one, so that the copy is
  // written in gathered calls; and a file cut short, whose kept entries are
  // written out before its failure.
  Bytes many;
  for (int i = 0; i < 1100; ++i) many += Entry(1, 0x04, 0, Fill(292)) + Entry(1, 0x05, 0);
  const std::string many_entries = dir.Write("many.qim", fixture::V2File(kData, many + kTrailer));
  const std::string cut = dir.Write("cut.qim", fixture::V2File(kData, many + Hex("01 00")));
  // Cut short after one or two small kept entries, which wait to be written
  // until the end.
  const std::string cut_one =
      dir.Write("cut1.qim", fixture::V2File(kData, k8Normal + Hex("01 00")));
  const std::string cut_two =
      dir.Write("cut2.qim", fixture::V2File(kData, k8Normal + k32Normal + k8Normal + Hex("01")));
  const struct {
    std::string origin, dest, message;
  } cases[] = {
      {dir.path() + "/missing.qim", dir.path() + "/out.qim", "Unable to open origin file"},
      {origin, dir.path() + "/no/such/dir/out.qim", "Unable to open destination file"},
      {origin, dir.path(), "Unable to open destination file"},
      {origin, "/dev/full", "Could not write to file"},
      {many_entries, "/dev/full", "Could not write to file"},
      {cut, "/dev/full", "Could not write to file"},
      {cut_one, "/dev/full", "Could not write to file"},
      {cut_two, "/dev/full", "Could not write to file"},
      {dir.path(), dir.path() + "/out.qim", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " into " + c.dest);
    const Outcome run = Mentro({c.origin, c.dest});
    EXPECT_EQ(run.out, FailureLine(c.message));
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(dir.Entries(),
            (std::vector<std::string>{"cut.qim", "cut1.qim", "cut2.qim", "in.qim", "many.qim"}));
}

// A terminator and whatever follows it are copied as they are, however few
// bytes follow: where fewer than an entry's head are left, the terminator
// is read from what there is.
TEST(MentroStrip, TerminatorFollowedByAFewBytes) {
  ScratchDir dir;
  for (const std::size_t after : {0, 1, 3, 4, 5, 6}) {
    SCOPED_TRACE(std::to_string(after) + " bytes after the terminator");
    Bytes trailer = Terminator();
    trailer += Fill(after, 't');
    Bytes sprites = k8Normal + k32Normal;
    sprites += trailer;
    const std::string origin = dir.Write("in.qim", fixture::V2File(kData, sprites));
    const std::string dest = dir.path() + "/out.qim";
    const Outcome run = Mentro({origin, dest});
    EXPECT_EQ(run.out, StrippedLine(origin, dest));
    sprites = k8Normal;
    sprites += trailer;
    EXPECT_EQ(ReadFile(dest), fixture::V2File(kData, sprites));
  }
}

}  // namespace

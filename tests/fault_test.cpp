// Faults of the file system and unusual inputs, through the real binaries:
// pipes, devices, huge sparse files, and failing system calls injected with
// strace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "reference_md5.h"
#include "run.h"
#include "strace.h"
#include "traced_files.h"

using fixture::Bytes;
using fixture::Entry;
using fixture::FailureLine;
using fixture::Fill;
using testing_support::CountsCallsUnderAWrapper;
using testing_support::Exists;
using testing_support::GatherCall;
using testing_support::Injected;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using traced_files::kDropped;
using traced_files::kHead;
using traced_files::kLarge1;
using traced_files::kLarge2;
using traced_files::kLargeFile;
using traced_files::kSmallFile;

namespace {

const std::string kReadFailed = FailureLine("Unable to read file");
const std::string kWriteFailed = FailureLine("Could not write to file");

// strace options that make the n-th gathered write of the run fail with
// error, once. Every write from the window is one call, writev where the
// build has it and write otherwise, and standard output is written last.
std::vector<std::string> FailWrite(int n, const std::string& error = "ENOSPC") {
  return {"-e", "trace=" + GatherCall(), "-e",
          "inject=" + GatherCall() + ":error=" + error + ":when=" + std::to_string(n)};
}

// strace options that make every copy by the kernel (splice, where the
// build has it) fail with error, and the n-th gathered write too: a failed
// kernel copy is done again the usual way, and that fails in its turn.
std::vector<std::string> FailKernelCopiesAndWrite(int n, const std::string& error = "ENOSPC") {
  std::vector<std::string> options = FailWrite(n, error);
  options[1] += ",splice";
  options.insert(options.end(), {"-e", "inject=splice:error=" + error});
  return options;
}

// Checks that left, what a failed run left at the destination, is a true
// beginning of the complete copy, and at least first.
void ExpectBeginningOf(const Bytes& left, const Bytes& complete, const Bytes& first) {
  EXPECT_GE(left.size(), first.size());
  EXPECT_LT(left.size(), complete.size());
  EXPECT_TRUE(complete.compare(0, left.size(), left) == 0) << "not a beginning of the copy";
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(testing_support::kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  }
};

TEST(UnusualInputs, PipeAndHugeFilesAreRefusedWithoutReading) {
  ScratchDir dir;
  const std::string sparse = dir.path() + "/sparse.qim";
  const std::string dest = dir.path() + "/out.qim";
  const struct {
    const char* name;
    off_t length;
    std::string message;
  } sizes[] = {
      {"3 GiB", off_t{3} << 30, "File too large (2 GiB or more)"},
      {"2 GiB", off_t{1} << 31, "File too large (2 GiB or more)"},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(truncate(dir.Write("sparse.qim", "").c_str(), s.length), 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{KORVAL_PATH, sparse},
                                                 {KORVAL_PATH, "-m", sparse},
                                                 {MENTRO_PATH, sparse, dest}}) {
      const Outcome run = testing_support::Run(args[0], {args.begin() + 1, args.end()});
      EXPECT_EQ(run.out, FailureLine(s.message));
      EXPECT_EQ(run.status, 1);
    }
    EXPECT_FALSE(Exists(dest));
  }
  // One byte less is loaded: only its first page is ever touched.
  ASSERT_EQ(truncate(sparse.c_str(), (off_t{1} << 31) - 1), 0);
  EXPECT_EQ(testing_support::Run(KORVAL_PATH, {sparse}).out, FailureLine("No magic header"));

  const std::string qim = dir.Write("in.qim", kSmallFile);
  for (const std::string& command : {std::string("exec " KORVAL_PATH " /dev/stdin"),
                                     std::string("exec " KORVAL_PATH " -m /dev/stdin"),
                                     "exec " MENTRO_PATH " /dev/stdin " + dest}) {
    SCOPED_TRACE(command);
    std::string pipeline = "cat " + qim;
    pipeline += " | ";
    pipeline += command;
    const Outcome run = testing_support::Run("/bin/sh", {"-c", pipeline});
    EXPECT_EQ(run.out, FailureLine("Unable to determine file size"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(Exists(dest));
}

// Files whose reported size is not what they hold: a read at the reported
// end still yields bytes. Nothing can be said of them, and nothing is
// created. /dev/null is a true empty file.
TEST(UnusualInputs, FilesThatMisreportTheirSize) {
  ScratchDir dir;
  const std::string dest = dir.path() + "/out.qim";
  const std::string no_size = FailureLine("Unable to determine file size");
  const struct {
    const char* file;
    std::string id, checksum, strip;
  } cases[] = {
      {"/dev/zero", no_size, no_size, no_size},
      {"/proc/version", no_size, no_size, no_size},
      {"/dev/null", FailureLine("No magic header"), "d41d8cd98f00b204e9800998ecf8427e\n",
       FailureLine("No QIM with container version 2.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(testing_support::RunTool(KORVAL_PATH, {c.file}).out, c.id);
    EXPECT_EQ(testing_support::RunTool(KORVAL_PATH, {"-m", c.file}).out, c.checksum);
    EXPECT_EQ(testing_support::RunTool(MENTRO_PATH, {c.file, dest}).out, c.strip);
    EXPECT_EQ(Exists(dest), c.strip != no_size);
    if (Exists(dest)) {
      EXPECT_EQ(ReadFile(dest), "");
    }
    std::remove(dest.c_str());
  }
}

// A result that cannot be printed is no success.
TEST(UnusualInputs, StandardOutputThatCannotBeWritten) {
  ScratchDir dir;
  const std::string qim = dir.Write("in.qim", kSmallFile);
  for (const std::vector<std::string>& args : {std::vector<std::string>{KORVAL_PATH, "-v"},
                                               {KORVAL_PATH, qim},
                                               {KORVAL_PATH, "-m", qim},
                                               {MENTRO_PATH, qim, qim}}) {
    std::string command = "exec";
    for (const std::string& arg : args) {
      command += ' ';
      command += arg;
    }
    command += " >/dev/full";
    SCOPED_TRACE(command);
    const Outcome run = testing_support::Run("/bin/sh", {"-c", command});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
  }
}

// Past 512 MiB the message's bit count no longer fits 32 bits: a sparse
// file of length bytes, against OpenSSL's MD5. One test a size, so that they
// run side by side.
void ExpectChecksumOfSparse(off_t length) {
  ScratchDir dir;
  const Bytes start = "not a QIM file, checksummed whole";
  const std::string path = dir.Write("big", start);
  ASSERT_EQ(truncate(path.c_str(), length), 0);
  const Outcome run = testing_support::Run(KORVAL_PATH, {"-m", path});
  EXPECT_EQ(run.out, testing_support::ReferenceMd5OfSparse(start, length) + "\n");
  EXPECT_EQ(run.status, 0);
}

TEST(LargeFiles, ChecksumJustPast512MiB) { ExpectChecksumOfSparse((off_t{512} << 20) + 5); }

TEST(LargeFiles, ChecksumJustUnder2GiB) { ExpectChecksumOfSparse((off_t{1} << 31) - 1); }

TEST_F(Faults, FailingWritesOfTheDestination) {
  ScratchDir dir;
  const struct {
    const char* name;
    Bytes origin;
    std::vector<std::string> strace;
  } cases[] = {
      {"the only write", kSmallFile, FailWrite(1)},
      {"the first write", kLargeFile, FailWrite(1)},
      // What was gathered is written out before the kernel copies on.
      {"the write before a kernel copy",
       kHead + traced_files::kKept + kDropped + kLarge1 + fixture::Terminator(), FailWrite(1)},
      {"a write inside a large entry", kLargeFile, FailKernelCopiesAndWrite(2)},
      // A failing device is the destination's failure, not the input's.
      {"EIO", kLargeFile, FailKernelCopiesAndWrite(2, "EIO")},
      {"close",
       kSmallFile,
       {"-P", dir.path() + "/out.qim", "-e", "trace=close", "-e", "inject=close:error=EIO"}},
  };
  for (const auto& c : cases) {
    if (CountsCallsUnderAWrapper(c.strace)) continue;
    SCOPED_TRACE(c.name);
    const std::string origin = dir.Write("in.qim", c.origin);
    const Outcome run = Injected(c.strace, MENTRO_PATH, {origin, dir.path() + "/out.qim"});
    EXPECT_EQ(run.out, kWriteFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ReadFile(origin) == c.origin);
  }
}

// A write that fails: the run fails, and the destination holds a true
// beginning of the copy, no more. Small kept entries over two windows are
// written in two calls: when the window moves on, and the last, of what
// was gathered before the terminator, at the end.
TEST_F(Faults, AWriteThatFailsPartWay) {
  if (CountsCallsUnderAWrapper(FailWrite(2))) GTEST_SKIP() << "counts calls of the tool";
  Bytes many;
  Bytes many_kept;
  for (std::uint32_t i = 1; i <= 40000; ++i) {
    const Bytes kept = Entry(i, 0x04, 0, Fill(20, static_cast<char>('a' + i % 26)));
    many += kept + kDropped;
    many_kept += kept;
  }
  const Bytes complete = kHead + many_kept + fixture::Terminator();
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", kHead + many + fixture::Terminator());
  const std::string dest = dir.path() + "/out.qim";
  const struct {
    const char* name;
    int write;
    std::size_t at_least;  // bytes written before it
  } cases[] = {{"when the window moves", 1, 0}, {"the last, before the terminator", 2, 600000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Injected(FailWrite(c.write), MENTRO_PATH, {origin, dest});
    EXPECT_EQ(run.out, kWriteFailed);
    EXPECT_EQ(run.status, 1);
    ExpectBeginningOf(ReadFile(dest), complete, complete.substr(0, c.at_least));
  }
}

// An existing destination that cannot be emptied is not written at all.
TEST_F(Faults, DestinationThatCannotBeEmptied) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", kSmallFile);
  const std::string dest = dir.Write("out.qim", "older contents");
  const Outcome run = Injected({"-e", "trace=ftruncate", "-e", "inject=ftruncate:error=EIO"},
                               MENTRO_PATH, {origin, dest});
  EXPECT_EQ(run.out, FailureLine("Unable to open destination file"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dest), "older contents");
}

// A file system that reads fewer bytes than asked at each call: the same
// results, the same copies.
TEST(UnusualInputs, ShortReads) {
  if (!testing_support::WrapperWords().empty()) GTEST_SKIP() << "preloads into the tool";
  const Bytes origin_bytes = traced_files::ManyWindows('s');
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", origin_bytes);
  const auto run = [](const std::vector<std::string>& tool_and_args) {
    std::vector<std::string> args = {"LD_PRELOAD=" SHORT_READS_PATH,
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    args.insert(args.end(), tool_and_args.begin(), tool_and_args.end());
    return testing_support::Run("env", args);
  };
  for (const bool same : {false, true}) {
    SCOPED_TRACE(same ? "in place" : "into another file");
    const std::string from = dir.Write(same ? "same.qim" : "in.qim", origin_bytes);
    const std::string dest = same ? from : dir.path() + "/out.qim";
    const Outcome stripped = run({MENTRO_PATH, from, dest});
    EXPECT_EQ(stripped.out, fixture::StrippedLine(from, dest));
    EXPECT_TRUE(ReadFile(dest) == traced_files::ManyWindows('s', true));
  }
  EXPECT_EQ(run({KORVAL_PATH, origin}).out, "12345678\n");
  EXPECT_EQ(run({KORVAL_PATH, "-m", origin}).out, testing_support::ReferenceMd5(kHead) + "\n");
}

// Standard streams closed when the tools start: their files are still
// opened and written, and a result that cannot be printed is a failure.
TEST(UnusualInputs, ClosedStandardStreams) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", kSmallFile);
  const std::string dest = dir.path() + "/out.qim";
  const auto shell = [](const std::string& command) {
    return testing_support::Run("/bin/sh", {"-c", "exec " + command});
  };
  const Outcome id = shell(KORVAL_PATH " " + origin + " <&-");
  EXPECT_EQ(id.out, "12345678\n");
  EXPECT_EQ(id.status, 0);
  const Outcome strip = shell(MENTRO_PATH " " + origin + " " + dest + " <&- 2>&-");
  EXPECT_EQ(strip.out, fixture::StrippedLine(origin, dest));
  EXPECT_EQ(ReadFile(dest), kHead + traced_files::kKept + fixture::Terminator());
  const Outcome in_place = shell(MENTRO_PATH " " + origin + " " + origin + " <&-");
  EXPECT_EQ(in_place.status, 0);
  EXPECT_EQ(ReadFile(origin), kHead + traced_files::kKept + fixture::Terminator());
  // With standard output closed too, nothing lands in the copy.
  const Outcome unprinted = shell(MENTRO_PATH " " + origin + " " + dest + " <&- >&-");
  EXPECT_EQ(unprinted.status, 1);
  EXPECT_EQ(ReadFile(dest), kHead + traced_files::kKept + fixture::Terminator());
  // A closed stream's own name as the destination leads to the null device
  // that stands in for it, never to the origin, which would otherwise have
  // taken its number.
  for (const char* closed : {"/dev/stderr 2>&-", "/dev/stdin <&-", "/dev/stdout >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    const std::string kept = dir.Write("kept.qim", kSmallFile);
    shell(MENTRO_PATH " " + kept + " " + closed);
    EXPECT_EQ(ReadFile(kept), kSmallFile);
  }
}

// A copy by the kernel that fails or is refused is done again the usual
// way, from the window: the copy is exact, into another file and in place,
// whatever large kept entries the origin holds (where the build copies
// without the kernel, the same copies go the usual way throughout).
TEST_F(Faults, KernelCopiesThatFailAreWrittenTheUsualWay) {
  const Bytes two_large = kHead + kLarge1 + kDropped + kLarge2 + fixture::Terminator();
  const Bytes two_large_kept = kHead + kLarge1 + kLarge2 + fixture::Terminator();
  const struct {
    const char* name;
    std::vector<std::string> strace;
  } faults[] = {
      {"refused", {"-e", "trace=splice", "-e", "inject=splice:error=EINVAL"}},
      {"failing", {"-e", "trace=splice", "-e", "inject=splice:error=EIO"}},
      {"refused at the second", {"-e", "trace=splice", "-e", "inject=splice:error=ENOSYS:when=2"}},
      {"failing at the fourth", {"-e", "trace=splice", "-e", "inject=splice:error=EIO:when=4"}},
      {"without a pipe", {"-e", "trace=pipe2", "-e", "inject=pipe2:error=EMFILE"}},
  };
  for (const auto& fault : faults) {
    for (const bool same : {false, true}) {
      SCOPED_TRACE(std::string(fault.name) + (same ? ", same file" : ", another file"));
      ScratchDir dir;
      const std::string origin = dir.Write("in.qim", two_large);
      const std::string dest = same ? origin : dir.path() + "/out.qim";
      const Outcome run = Injected(fault.strace, MENTRO_PATH, {origin, dest});
      EXPECT_EQ(run.out, fixture::StrippedLine(origin, dest));
      EXPECT_TRUE(ReadFile(dest) == two_large_kept);
    }
  }
}

// In an strace log of a same-file strip that traced openat and close, the
// number among the closes of the one that closes the replacement; 0 when
// there is none.
int ReplacementCloseNumber(const std::string& log) {
  std::istringstream lines(testing_support::ReadFile(log));
  int closes = 0;
  std::string fd;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("openat(") != std::string::npos && (line.find("O_TMPFILE") != std::string::npos ||
                                                      line.find(".mentro.") != std::string::npos)) {
      fd = line.substr(line.rfind("= ") + 2);
    } else if (line.find(" close(") != std::string::npos) {
      ++closes;
      if (!fd.empty() && line.find(" close(" + fd + ")") != std::string::npos) return closes;
    }
  }
  return 0;
}

// A same-file strip whose replacement fails at any step before it takes the
// file's place: the file stays byte for byte as it was, and nothing is left
// beside it.
TEST_F(Faults, FailingReplacementLeavesTheOriginAlone) {
  if (!testing_support::WrapperWords().empty()) GTEST_SKIP() << "counts calls of the tool";
  const auto fail = [](const std::string& call, const std::string& when = "1") {
    return std::vector<std::string>{"-e", "trace=" + call, "-e",
                                    "inject=" + call + ":error=EIO:when=" + when};
  };
  // Which close is the replacement's, from a run that goes through.
  std::string close_number;
  {
    ScratchDir dir;
    const ScratchDir logs;
    const std::string origin = dir.Write("in.qim", kSmallFile);
    const std::string log = logs.path() + "/strace.log";
    testing_support::Wait(testing_support::StartTraced({"-e", "trace=openat,close"}, MENTRO_PATH,
                                                       {origin, origin}, log));
    close_number = std::to_string(ReplacementCloseNumber(log));
    ASSERT_NE(close_number, "0") << "no close of the replacement in " << ReadFile(log);
  }
  struct Case {
    const char* name;
    Bytes contents;
    std::vector<std::string> strace;
  };
  std::vector<Case> cases = {
      {"a write of a large file", kLargeFile, FailKernelCopiesAndWrite(2)},
      {"the only write", kSmallFile, FailWrite(1)},
      {"syncing the copy", kSmallFile, fail("fsync")},
      {"closing the copy", kSmallFile, fail("close", close_number)},
      {"putting it in place", kSmallFile, fail(testing_support::CommitCall())},
      {"putting a large one in place", kLargeFile, fail(testing_support::CommitCall())},
  };
  if (testing_support::UnnamedReplacements())
    cases.push_back({"naming the copy", kSmallFile, fail("linkat", "1+")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", c.contents);
    const Outcome run = Injected(c.strace, MENTRO_PATH, {origin, origin});
    EXPECT_EQ(run.out, kWriteFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ReadFile(origin) == c.contents);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
  }
}

// What the user set on a file, which the file system refuses to give to
// its replacement, or that cannot be listed or read: an ACL fails the strip
// in place, leaving the file as it was, since the copy would let others do
// what the file does not, and so does an ACL inherited from the folder
// that cannot be taken off the copy; an extended attribute that only tells
// something (user.*) is left out, and the strip goes through, as it does
// where the file system keeps no attributes at all; a list that grew while
// it was read is read again.
TEST_F(Faults, AttributesTheReplacementCannotBeGiven) {
  const Bytes stripped = kHead + traced_files::kKept + fixture::Terminator();
  enum class Set { kAcl, kInheritedAcl, kUserAttribute };
  const struct {
    const char* name;
    std::string inject;  // call:error[:when]
    Set set;
    bool strips;
  } cases[] = {
      {"an ACL", "fsetxattr:error=EIO", Set::kAcl, false},
      {"an ACL inherited from the folder", "fremovexattr:error=EIO", Set::kInheritedAcl, false},
      {"a user.* attribute", "fsetxattr:error=EIO", Set::kUserAttribute, true},
      {"no attributes kept here", "flistxattr:error=EOPNOTSUPP", Set::kUserAttribute, true},
      {"an ACL, its list unreadable", "flistxattr:error=EIO:when=2+", Set::kAcl, false},
      {"an ACL, unreadable", "fgetxattr:error=EIO", Set::kAcl, false},
      // The copy's list first, then the file's: its size, then the list.
      {"an ACL, its list grown as it was read", "flistxattr:error=ERANGE:when=3", Set::kAcl, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (CountsCallsUnderAWrapper({"inject=" + c.inject})) continue;
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", kSmallFile);
    ASSERT_EQ(chmod(origin.c_str(), 0640), 0);
    const bool acl = c.set != Set::kUserAttribute;
    if (acl && testing_support::Run("setfacl", {c.set == Set::kAcl ? "-m" : "-dm", "u:65534:r--",
                                                c.set == Set::kAcl ? origin : dir.path()})
                       .status != 0) {
      GTEST_SKIP() << "no setfacl (Debian: apt-get install acl), or no ACLs here";
    }
    if (!acl) {
      ASSERT_EQ(setxattr(origin.c_str(), "user.note", "lost", 4, 0), 0);
    }
    const std::string before = testing_support::Run("getfacl", {"-c", "-n", origin}).out;
    const std::string call = c.inject.substr(0, c.inject.find(':'));
    const Outcome run = Injected({"-e", "trace=" + call, "-e", "inject=" + c.inject}, MENTRO_PATH,
                                 {origin, origin});
    EXPECT_EQ(run.out, c.strips ? fixture::StrippedLine(origin, origin) : kWriteFailed);
    EXPECT_EQ(run.status, c.strips ? 0 : 1);
    EXPECT_EQ(ReadFile(origin), c.strips ? stripped : kSmallFile);
    EXPECT_EQ(testing_support::Run("getfacl", {"-c", "-n", origin}).out, before);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
  }
}

// A folder that cannot be synced after the copy took the file's place: the
// copy is there, whole, but it may not survive a power cut, and the run
// says it failed rather than that it succeeded.
TEST_F(Faults, AFolderThatCannotBeSyncedIsAFailure) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", kSmallFile);
  const Outcome run = Injected({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"},
                               MENTRO_PATH, {origin, origin});
  EXPECT_EQ(run.out, kWriteFailed);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(origin), kHead + traced_files::kKept + fixture::Terminator());
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
}

TEST_F(Faults, InputThatCannotBeMappedIsRead) {
  ScratchDir dir;
  const std::string qim = dir.Write("in.qim", kSmallFile);
  const std::string dest = dir.path() + "/out.qim";
  const std::vector<std::string> no_map = {"-P",         qim,  "-e",
                                           "trace=mmap", "-e", "inject=mmap:error=ENOMEM"};
  EXPECT_EQ(Injected(no_map, KORVAL_PATH, {qim}).out, "12345678\n");
  const Outcome strip = Injected(no_map, MENTRO_PATH, {qim, dest});
  EXPECT_EQ(strip.status, 0);
  EXPECT_EQ(ReadFile(dest), kHead + traced_files::kKept + fixture::Terminator());

  // And when reading fails too, or ends before the file's size, the run
  // says so.
  for (const char* read : {"error=EIO", "retval=0"}) {
    SCOPED_TRACE(read);
    const std::vector<std::string> no_read = {"-P", qim,
                                              "-e", "trace=mmap,pread64",
                                              "-e", "inject=mmap:error=ENOMEM",
                                              "-e", std::string("inject=pread64:") + read};
    for (const std::vector<std::string>& args : {std::vector<std::string>{KORVAL_PATH, qim},
                                                 {KORVAL_PATH, "-m", qim},
                                                 {MENTRO_PATH, qim, dest}}) {
      const Outcome run = Injected(no_read, args[0], {args.begin() + 1, args.end()});
      EXPECT_EQ(run.out, kReadFailed);
      EXPECT_EQ(run.status, 1);
    }
  }
}

}  // namespace

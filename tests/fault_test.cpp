// Faults of the file system and unusual inputs, through the real binaries:
// pipes, huge sparse files, failing system calls injected with strace, and
// runs interrupted by a signal or by another program truncating the input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "reference_md5.h"
#include "run.h"

using fixture::Bytes;
using fixture::Entry;
using fixture::FailureLine;
using fixture::Fill;
using testing_support::Exists;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScratchDir;

namespace {

const char kStrace[] = "/usr/bin/strace";
const std::string kReadFailed = FailureLine("Unable to read file");
const std::string kWriteFailed = FailureLine("Could not write to file");

const Bytes kData = fixture::V2Data();
const Bytes kHead = fixture::V2File(kData, "");

// Kept entries large enough to be copied in one piece, not gathered.
const Bytes kLarge1 = Entry(1, 0x04, 0, Fill(3 << 20, 'L'));
const Bytes kLarge2 = Entry(2, 0x04, 0, Fill(300000, 'M'));
const Bytes kDropped = Entry(1, 0x05, 0);

Bytes LargeFile() { return kHead + kLarge1 + kDropped + fixture::Terminator(); }
const Bytes kSmallFile = kHead + Entry(1, 0x04, 0) + kDropped + fixture::Terminator();

// The command line that runs program under strace with the given options
// (and under QIM_TEST_WRAPPER, such as valgrind, when it is set).
std::vector<std::string> Traced(const std::vector<std::string>& strace_options,
                                const std::string& program, const std::vector<std::string>& args,
                                const std::string& log = "/dev/null") {
  // LeakSanitizer cannot work under ptrace; a sanitizer build checks leaks elsewhere.
  std::vector<std::string> all = {"-f", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
  all.insert(all.end(), strace_options.begin(), strace_options.end());
  const std::vector<std::string> wrapper = testing_support::WrapperWords();
  all.insert(all.end(), wrapper.begin(), wrapper.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// True when the options pick a write call by its number in the run, which a
// wrapper like valgrind shifts with writes of its own: such cases run only
// without one.
bool CountsWritesUnderAWrapper(const std::vector<std::string>& strace_options) {
  if (testing_support::WrapperWords().empty()) return false;
  return std::any_of(strace_options.begin(), strace_options.end(), [](const std::string& option) {
    return option.rfind("inject=write:", 0) == 0;
  });
}

Outcome Injected(const std::vector<std::string>& strace_options, const std::string& program,
                 const std::vector<std::string>& args) {
  Outcome outcome = testing_support::Run(kStrace, Traced(strace_options, program, args));
  EXPECT_EQ(outcome.err, "");
  return outcome;
}

// strace options that make one kind of write to the destination fail with
// ENOSPC: a large range (copied by the kernel, else written directly; the
// first write call is the destination's, standard output comes last) or
// the gathered small ones, which go through one writev where the build has
// it and through write otherwise.
const std::vector<std::string> kFailLargeCopy = {"-e", "trace=copy_file_range,write",
                                                 "-e", "inject=copy_file_range:error=ENOSPC",
                                                 "-e", "inject=write:error=ENOSPC:when=1"};
const std::string kGatherCall = QIM_TEST_WRITEV ? "writev" : "write";
const std::vector<std::string> kFailGathered = {"-e", "trace=" + kGatherCall, "-e",
                                                "inject=" + kGatherCall + ":error=ENOSPC:when=1"};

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
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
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

// Past 512 MiB the message's bit count no longer fits 32 bits; sparse files
// just over that and just under the 2 GiB limit, against OpenSSL's MD5.
TEST(LargeFiles, ChecksumsPast512MiB) {
  ScratchDir dir;
  const Bytes start = "not a QIM file, checksummed whole";
  for (const off_t length : {(off_t{512} << 20) + 5, (off_t{1} << 31) - 1}) {
    SCOPED_TRACE(length);
    const std::string path = dir.Write("big", start);
    ASSERT_EQ(truncate(path.c_str(), length), 0);
    const Outcome run = testing_support::Run(KORVAL_PATH, {"-m", path});
    EXPECT_EQ(run.out, testing_support::ReferenceMd5OfSparse(start, length) + "\n");
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(Faults, FailingWritesOfTheDestination) {
  ScratchDir dir;
  const struct {
    const char* name;
    Bytes origin;
    std::vector<std::string> strace;
  } cases[] = {
      {"copying a large range", LargeFile(), kFailLargeCopy},
      {"writing gathered entries", kSmallFile, kFailGathered},
      {"gathered entries after a large range", LargeFile(), kFailGathered},
      {"close",
       kSmallFile,
       {"-P", dir.path() + "/out.qim", "-e", "trace=close", "-e", "inject=close:error=EIO"}},
  };
  for (const auto& c : cases) {
    if (CountsWritesUnderAWrapper(c.strace)) continue;
    SCOPED_TRACE(c.name);
    const std::string origin = dir.Write("in.qim", c.origin);
    const Outcome run = Injected(c.strace, MENTRO_PATH, {origin, dir.path() + "/out.qim"});
    EXPECT_EQ(run.out, kWriteFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ReadFile(origin) == c.origin);
  }
}

// One write that fails after others succeeded: the run fails, and the
// destination holds a true beginning of the copy, no more.
TEST_F(Faults, AWriteThatFailsPartWay) {
  Bytes many;  // more small kept entries than one gathered write takes
  Bytes many_kept;
  for (std::uint32_t i = 1; i <= 3000; ++i) {
    const Bytes kept = Entry(i, 0x04, 0, Fill(20, static_cast<char>('a' + i % 26)));
    many += kept + kDropped;
    many_kept += kept;
  }
  const Bytes two_large = kHead + kLarge1 + kDropped + kLarge2 + fixture::Terminator();
  const Bytes two_large_kept = kHead + kLarge1 + kLarge2 + fixture::Terminator();
  const struct {
    const char* name;
    bool runs;  // the build makes the failing call
    Bytes origin, complete;
    std::vector<std::string> strace;
  } cases[] = {
      {"second gathered write",
       QIM_TEST_WRITEV != 0,
       kHead + many + fixture::Terminator(),
       kHead + many_kept + fixture::Terminator(),
       {"-e", "trace=writev", "-e", "inject=writev:error=ENOSPC:when=2"}},
      {"second kernel copy, and writing instead",
       QIM_TEST_COPY_FILE_RANGE != 0,
       two_large,
       two_large_kept,
       {"-e", "trace=copy_file_range,write", "-e", "inject=copy_file_range:error=ENOSPC:when=2+",
        "-e", "inject=write:error=ENOSPC:when=1"}},
      {"second write of a large range",
       true,
       two_large,
       two_large_kept,
       {"-e", "trace=copy_file_range,write", "-e", "inject=copy_file_range:error=EXDEV", "-e",
        "inject=write:error=ENOSPC:when=2"}},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    if (!c.runs || CountsWritesUnderAWrapper(c.strace)) continue;
    SCOPED_TRACE(c.name);
    const std::string origin = dir.Write("in.qim", c.origin);
    const std::string dest = dir.path() + "/out.qim";
    const Outcome run = Injected(c.strace, MENTRO_PATH, {origin, dest});
    EXPECT_EQ(run.out, kWriteFailed);
    EXPECT_EQ(run.status, 1);
    ExpectBeginningOf(ReadFile(dest), c.complete, kHead);
  }
}

TEST_F(Faults, UnsupportedKernelCopyFallsBackToWriting) {
  ScratchDir dir;
  // A large kept entry after a dropped one, so that it is copied from
  // further into the file than the destination has got.
  const Bytes origin = kHead + kDropped + kLarge1 + kDropped + fixture::Terminator();
  const std::string path = dir.Write("in.qim", origin);
  const std::string dest = dir.path() + "/out.qim";
  for (const char* error : {"EXDEV", "EINVAL", "ENOSYS"}) {
    SCOPED_TRACE(error);
    const Outcome run = Injected(
        {"-e", "trace=copy_file_range", "-e", std::string("inject=copy_file_range:error=") + error},
        MENTRO_PATH, {path, dest});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(ReadFile(dest) == kHead + kLarge1 + fixture::Terminator());
  }
}

TEST_F(Faults, FailingReplacementLeavesTheOriginAlone) {
  const std::vector<std::string> fsync = {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO"};
  const std::vector<std::string> rename = {"-e", "trace=rename", "-e", "inject=rename:error=EIO"};
  const struct {
    const char* name;
    Bytes contents;
    std::vector<std::string> strace;
  } cases[] = {
      {"large range", LargeFile(), kFailLargeCopy},
      {"gathered entries", kSmallFile, kFailGathered},
      {"fsync", kSmallFile, fsync},
      {"rename", kSmallFile, rename},
      {"rename of a large file", LargeFile(), rename},
  };
  for (const auto& c : cases) {
    if (CountsWritesUnderAWrapper(c.strace)) continue;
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

TEST_F(Faults, InputThatCannotBeMappedIsRead) {
  ScratchDir dir;
  const std::string qim = dir.Write("in.qim", kSmallFile);
  const std::string dest = dir.path() + "/out.qim";
  const std::vector<std::string> no_map = {"-P",         qim,  "-e",
                                           "trace=mmap", "-e", "inject=mmap:error=ENOMEM"};
  EXPECT_EQ(Injected(no_map, KORVAL_PATH, {qim}).out, "12345678\n");
  const Outcome strip = Injected(no_map, MENTRO_PATH, {qim, dest});
  EXPECT_EQ(strip.status, 0);
  EXPECT_EQ(ReadFile(dest), kHead + Entry(1, 0x04, 0) + fixture::Terminator());

  // And when reading fails too, the run says so.
  const std::vector<std::string> no_read = {"-P", qim,
                                            "-e", "trace=mmap,pread64",
                                            "-e", "inject=mmap:error=ENOMEM",
                                            "-e", "inject=pread64:error=EIO"};
  for (const std::vector<std::string>& args : {std::vector<std::string>{KORVAL_PATH, qim},
                                               {KORVAL_PATH, "-m", qim},
                                               {MENTRO_PATH, qim, dest}}) {
    const Outcome run = Injected(no_read, args[0], {args.begin() + 1, args.end()});
    EXPECT_EQ(run.out, kReadFailed);
    EXPECT_EQ(run.status, 1);
  }
}

// A signal that ends the program while it replaces the origin: strace sends
// it when the run reaches a chosen system call, with the replacement open.
TEST_F(Faults, SignalsDuringASameFileStrip) {
  const Bytes stripped = kHead + Entry(1, 0x04, 0) + fixture::Terminator();
  const struct {
    const char* name;
    std::string call;  // where strace sends the signal
    int signal;        // 0: none, the run goes through
    bool ignored;      // started with the signal ignored, as nohup starts it
  } cases[] = {
      {"SIGINT before the copy is synced", "fsync", SIGINT, false},
      {"SIGTERM before the copy is synced", "fsync", SIGTERM, false},
      {"SIGHUP before the copy is synced", "fsync", SIGHUP, false},
      {"SIGPIPE before the copy is synced", "fsync", SIGPIPE, false},
      {"SIGTERM while copying", kGatherCall, SIGTERM, false},
      {"SIGHUP under nohup", "fsync", SIGHUP, true},
      {"no signal", "fsync", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", kSmallFile);
    std::vector<std::string> strace = {"-e", "trace=" + c.call};
    if (c.signal != 0) {
      strace.push_back("-e");
      strace.push_back("inject=" + c.call + ":signal=" + std::to_string(c.signal) + ":when=1");
    }
    const Outcome run = c.ignored
                            ? Injected(strace, "/usr/bin/nohup", {MENTRO_PATH, origin, origin})
                            : Injected(strace, MENTRO_PATH, {origin, origin});
    const bool ends = c.signal != 0 && !c.ignored;
    EXPECT_EQ(run.signal, ends ? c.signal : 0);
    if (!ends) {
      EXPECT_EQ(run.out, fixture::StrippedLine(origin, origin));
      EXPECT_EQ(run.status, 0);
    } else {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(ReadFile(origin), ends ? kSmallFile : stripped);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
  }
}

// A strip into another file that a signal ends keeps what was written.
TEST_F(Faults, SignalDuringAStripIntoAnotherFile) {
  ScratchDir dir;
  const Bytes origin = kHead + kLarge1 + kDropped + kLarge2 + fixture::Terminator();
  const std::string path = dir.Write("in.qim", origin);
  const std::string dest = dir.path() + "/out.qim";
  const std::string call = QIM_TEST_COPY_FILE_RANGE ? "copy_file_range" : "write";
  const Outcome run =
      Injected({"-e", "trace=" + call, "-e",
                "inject=" + call + ":signal=" + std::to_string(SIGTERM) + ":when=2"},
               MENTRO_PATH, {path, dest});
  EXPECT_EQ(run.signal, SIGTERM);
  // The call that the signal meets may still complete.
  const Bytes kept = kHead + kLarge1 + kLarge2 + fixture::Terminator();
  const Bytes left = ReadFile(dest);
  EXPECT_GE(left.size(), (kHead + kLarge1).size());
  EXPECT_TRUE(left.size() <= kept.size() && kept.compare(0, left.size(), left) == 0);
}

// Runs program under strace, which holds it at a chosen system call; once
// it is held, truncates path to nothing, then lets it go on.
Outcome TruncatedWhileHeld(const std::vector<std::string>& strace_options,
                           const std::string& program, const std::vector<std::string>& args,
                           const std::string& path, const std::string& log) {
  const testing_support::Started started =
      testing_support::Start(kStrace, Traced(strace_options, program, args, log));
  // strace writes the line of the held call before it holds it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(log).find("(DELAYED)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(ReadFile(log).find("(DELAYED)"), std::string::npos) << "never held";
  EXPECT_EQ(truncate(path.c_str(), 0), 0);
  return testing_support::Wait(started);
}

// Another program truncates the input while a tool has it mapped: the run
// fails with the usual line instead of dying of SIGBUS.
TEST_F(Faults, InputTruncatedDuringTheRun) {
  if (!QIM_TEST_MAPPING) GTEST_SKIP() << "this build reads its input instead of mapping it";
  const std::string hold = "500000";  // microseconds
  const std::vector<std::string> after_mapping = {"-e", "trace=mmap", "-e",
                                                  "inject=mmap:delay_exit=" + hold};
  // The kernel copy finding the end early, as it does once the file is cut.
  const std::vector<std::string> early_end = {"-e", "trace=copy_file_range", "-e",
                                              "inject=copy_file_range:retval=0:delay_exit=" + hold};
  // Held after the walk, as the gathered ranges before a large one go out:
  // the large range is then written from pages that are gone.
  const std::vector<std::string> before_large = {
      "-e", "trace=" + kGatherCall, "-e",
      "inject=" + kGatherCall + ":delay_exit=" + hold + ":when=1"};
  const Bytes small_then_large =
      kHead + Entry(1, 0x04, 0) + kDropped + kLarge2 + fixture::Terminator();
  enum class Dest { kNone, kOther, kSame };
  const struct {
    const char* name;
    Bytes origin;
    std::vector<std::string> first_args;  // before the origin
    std::vector<std::string> strace;
    Dest dest;
    bool filter;  // trace only the origin's calls
    bool runs;
  } cases[] = {
      {"korval", kSmallFile, {KORVAL_PATH}, after_mapping, Dest::kNone, true, true},
      {"korval -m", kSmallFile, {KORVAL_PATH, "-m"}, after_mapping, Dest::kNone, true, true},
      {"mentro into another file",
       kSmallFile,
       {MENTRO_PATH},
       after_mapping,
       Dest::kOther,
       true,
       true},
      {"mentro into the same file",
       kSmallFile,
       {MENTRO_PATH},
       after_mapping,
       Dest::kSame,
       true,
       true},
      {"mentro, the kernel copy ending early",
       LargeFile(),
       {MENTRO_PATH},
       early_end,
       Dest::kOther,
       false,
       QIM_TEST_COPY_FILE_RANGE != 0},
      {"mentro into the same file, after the walk",
       small_then_large,
       {MENTRO_PATH},
       before_large,
       Dest::kSame,
       false,
       true},
  };
  for (const auto& c : cases) {
    if (!c.runs) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", c.origin);
    const std::string dest = c.dest == Dest::kSame ? origin : dir.path() + "/out.qim";
    std::vector<std::string> args(c.first_args.begin() + 1, c.first_args.end());
    args.push_back(origin);
    if (c.dest != Dest::kNone) args.push_back(dest);
    std::vector<std::string> strace = c.strace;
    if (c.filter) strace.insert(strace.begin(), {"-P", origin});
    const ScratchDir logs;
    const Outcome run =
        TruncatedWhileHeld(strace, c.first_args[0], args, origin, logs.path() + "/strace.log");
    EXPECT_EQ(run.out, kReadFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(ReadFile(origin), "");  // as the other program left it
    std::vector<std::string> names = {"in.qim"};
    if (c.dest == Dest::kOther) names.push_back("out.qim");
    EXPECT_EQ(dir.Entries(), names);  // no temporary file left behind
  }
}

}  // namespace

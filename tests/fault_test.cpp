// Faults of the file system and unusual inputs, through the real binaries:
// pipes, huge sparse files, and failing system calls injected with strace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "run.h"

using fixture::Bytes;
using fixture::Entry;
using testing_support::Exists;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScratchDir;

namespace {

const char kStrace[] = "/usr/bin/strace";

std::string Failure(const std::string& message) {
  return "Unable to get requested information: " + message + "\n";
}

const Bytes kData = fixture::V2First() + fixture::V2Id(0x12345678);

// A file whose kept entries fill more than the output buffer, so that they
// are written while copying and not only when the destination is closed.
Bytes LargeFile() {
  return fixture::V2File(
      kData, Entry(1, 0x04, 0, fixture::Fill(3 << 20)) + Entry(1, 0x05, 0) + fixture::Terminator());
}
const Bytes kSmallFile =
    fixture::V2File(kData, Entry(1, 0x04, 0) + Entry(1, 0x05, 0) + fixture::Terminator());

// Runs program under strace with the given -e and -P options.
Outcome Injected(const std::vector<std::string>& strace_options, const std::string& program,
                 const std::vector<std::string>& args) {
  // LeakSanitizer cannot work under ptrace; a sanitizer build checks leaks elsewhere.
  std::vector<std::string> all = {"-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  all.insert(all.end(), strace_options.begin(), strace_options.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  Outcome outcome = testing_support::Run(kStrace, all);
  EXPECT_EQ(outcome.err, "");
  return outcome;
}

// strace options that make one kind of write to the destination fail with
// ENOSPC: a large range (copied by the kernel, else written directly; the
// first write call is the destination's, standard output comes last) or
// the gathered small ones.
const std::vector<std::string> kFailLargeCopy = {"-e", "trace=copy_file_range,write",
                                                 "-e", "inject=copy_file_range:error=ENOSPC",
                                                 "-e", "inject=write:error=ENOSPC:when=1"};
// Small ranges are gathered into one writev where the build has it, and
// written one by one otherwise.
const std::string kGatherCall = QIM_TEST_WRITEV ? "writev" : "write";
const std::vector<std::string> kFailGathered = {"-e", "trace=" + kGatherCall, "-e",
                                                "inject=" + kGatherCall + ":error=ENOSPC:when=1"};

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
      EXPECT_EQ(run.out, Failure(s.message));
      EXPECT_EQ(run.status, 1);
    }
    EXPECT_FALSE(Exists(dest));
  }
  // One byte less is loaded: only its first page is ever touched.
  ASSERT_EQ(truncate(sparse.c_str(), (off_t{1} << 31) - 1), 0);
  EXPECT_EQ(testing_support::Run(KORVAL_PATH, {sparse}).out, Failure("No magic header"));

  const std::string qim = dir.Write("in.qim", kSmallFile);
  for (const std::string& command : {std::string("exec " KORVAL_PATH " /dev/stdin"),
                                     std::string("exec " KORVAL_PATH " -m /dev/stdin"),
                                     "exec " MENTRO_PATH " /dev/stdin " + dest}) {
    SCOPED_TRACE(command);
    std::string pipeline = "cat " + qim;
    pipeline += " | ";
    pipeline += command;
    const Outcome run = testing_support::Run("/bin/sh", {"-c", pipeline});
    EXPECT_EQ(run.out, Failure("Unable to determine file size"));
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
    SCOPED_TRACE(c.name);
    const std::string origin = dir.Write("in.qim", c.origin);
    const Outcome run = Injected(c.strace, MENTRO_PATH, {origin, dir.path() + "/out.qim"});
    EXPECT_EQ(run.out, Failure("Could not write to file"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(origin), c.origin);
  }
}

TEST_F(Faults, UnsupportedKernelCopyFallsBackToWriting) {
  ScratchDir dir;
  const Bytes origin = LargeFile();
  const std::string path = dir.Write("in.qim", origin);
  const std::string dest = dir.path() + "/out.qim";
  for (const char* error : {"EXDEV", "EINVAL", "ENOSYS"}) {
    SCOPED_TRACE(error);
    const Outcome run = Injected(
        {"-e", "trace=copy_file_range", "-e", std::string("inject=copy_file_range:error=") + error},
        MENTRO_PATH, {path, dest});
    EXPECT_EQ(run.status, 0);
    // The 32bpp entry after the large one is left out.
    const std::size_t large_end = origin.size() - Entry(1, 0x05, 0).size() - 4;
    EXPECT_EQ(ReadFile(dest), origin.substr(0, large_end) + fixture::Terminator());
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
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", c.contents);
    const Outcome run = Injected(c.strace, MENTRO_PATH, {origin, origin});
    EXPECT_EQ(run.out, Failure("Could not write to file"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(origin), c.contents);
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
  EXPECT_EQ(ReadFile(dest), fixture::V2File(kData, Entry(1, 0x04, 0) + fixture::Terminator()));

  // And when reading fails too, the run says so.
  const std::vector<std::string> no_read = {"-P", qim,
                                            "-e", "trace=mmap,pread64",
                                            "-e", "inject=mmap:error=ENOMEM",
                                            "-e", "inject=pread64:error=EIO"};
  for (const std::vector<std::string>& args : {std::vector<std::string>{KORVAL_PATH, qim},
                                               {KORVAL_PATH, "-m", qim},
                                               {MENTRO_PATH, qim, dest}}) {
    const Outcome run = Injected(no_read, args[0], {args.begin() + 1, args.end()});
    EXPECT_EQ(run.out, Failure("Unable to read file"));
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace

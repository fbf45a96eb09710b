// Runs interrupted: by a signal, by another program truncating the input,
// and by another strip of the same file that commits while one is under way.
// strace holds the tool or sends the signal at a chosen system call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "fixture.h"
#include "run.h"
#include "strace.h"
#include "traced_files.h"

using fixture::Bytes;
using fixture::Entry;
using fixture::FailureLine;
using fixture::Fill;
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

class Interruptions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(testing_support::kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  }
};

// A signal that ends the program while it replaces the origin: strace sends
// it when the run reaches a chosen system call, with the replacement open.
TEST_F(Interruptions, SignalsDuringASameFileStrip) {
  const Bytes stripped = kHead + traced_files::kKept + fixture::Terminator();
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
      {"SIGTERM while copying", GatherCall(), SIGTERM, false},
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

// Every signal whose default action ends the program, delivered between two
// windows of a strip in place (the third read of the origin): the program
// ends by that signal, the file is as it was, and nothing is left beside
// it, named or not.
TEST_F(Interruptions, EveryEndingSignalBetweenTwoWindows) {
  // No core file may land in the folder.
  const struct rlimit no_core = {0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  const Bytes original = traced_files::ManyWindows('a');
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                              SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS,  SIGRTMIN};
  // valgrind keeps the last real-time signal for itself.
  if (testing_support::WrapperWords().empty()) signals.push_back(SIGRTMAX);
  for (const int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", original);
    const Outcome run = Injected({"-P", origin, "-e", "trace=pread64", "-e",
                                  "inject=pread64:signal=" + std::to_string(signal) + ":when=3"},
                                 MENTRO_PATH, {origin, origin});
    EXPECT_EQ(run.signal, signal);
    EXPECT_TRUE(ReadFile(origin) == original);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
  }
}

// A signal while the replacement is being made, and (where it has no name
// until it is complete) just as it is named: held until the step is done,
// then it removes the replacement and ends the program, the file as it was.
TEST_F(Interruptions, SignalAsTheReplacementIsMadeOrNamed) {
  const struct {
    const char* name;
    std::vector<std::string> strace;
  } moments[] = {
      // The folder is opened first, then the replacement is made in it.
      {"made", {"-e", "trace=openat", "-e", "inject=openat:signal=SIGTERM:when=2"}},
      {"named", {"-e", "trace=linkat", "-e", "inject=linkat:signal=SIGTERM:when=1"}},
  };
  for (const auto& m : moments) {
    if (m.strace[1] == "trace=linkat" && !testing_support::UnnamedReplacements()) continue;
    SCOPED_TRACE(m.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", kSmallFile);
    std::vector<std::string> strace = {"-P", dir.path()};
    if (m.strace[1] == "trace=linkat") strace.clear();
    strace.insert(strace.end(), m.strace.begin(), m.strace.end());
    const Outcome run = Injected(strace, MENTRO_PATH, {origin, origin});
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(ReadFile(origin), kSmallFile);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
  }
}

// A strip into another file that a signal ends keeps what was written.
TEST_F(Interruptions, SignalDuringAStripIntoAnotherFile) {
  ScratchDir dir;
  const Bytes origin = kHead + kLarge1 + kDropped + kLarge2 + fixture::Terminator();
  const std::string path = dir.Write("in.qim", origin);
  const std::string dest = dir.path() + "/out.qim";
  const std::string call = testing_support::LargeRunCall();
  const Outcome run =
      Injected({"-e", "trace=" + call, "-e",
                "inject=" + call + ":signal=" + std::to_string(SIGTERM) + ":when=3"},
               MENTRO_PATH, {path, dest});
  EXPECT_EQ(run.signal, SIGTERM);
  // The signal ends the run at the third call, once the first MiB of the
  // copy is written (by the second splice, the first into the destination,
  // or by two writes).
  const Bytes kept = kHead + kLarge1 + kLarge2 + fixture::Terminator();
  const Bytes left = ReadFile(dest);
  EXPECT_GE(left.size(), std::size_t{1} << 20);
  EXPECT_TRUE(left.size() < kept.size() && kept.compare(0, left.size(), left) == 0);
}

// Another program truncates the input during a run. korval, which maps its
// input, fails with the usual line instead of dying of SIGBUS; mentro,
// which reads its origin a window at a time, finds the next window short.
TEST_F(Interruptions, InputTruncatedDuringTheRun) {
  const std::vector<std::string> after_mapping = {"-e", "trace=mmap", "-e",
                                                  testing_support::HoldAt("mmap")};
  // The first read of the origin checks its size; the second is its first
  // window.
  const std::vector<std::string> after_first_window = {"-e", "trace=pread64", "-e",
                                                       testing_support::HoldAt("pread64", "2")};
  // The first call that copies the large kept entry.
  const std::string copy_call = testing_support::LargeRunCall();
  const std::vector<std::string> after_first_write = {"-e", "trace=" + copy_call, "-e",
                                                      testing_support::HoldAt(copy_call, "1")};
  enum class Dest { kNone, kOther, kSame };
  const struct {
    const char* name;
    std::vector<std::string> first_args;  // before the origin
    std::vector<std::string> strace;
    Dest dest;
    bool filter;  // trace only the origin's calls
    bool runs;
  } cases[] = {
      {"korval", {KORVAL_PATH}, after_mapping, Dest::kNone, true, QIM_HAVE_MAPPING != 0},
      {"korval -m", {KORVAL_PATH, "-m"}, after_mapping, Dest::kNone, true, QIM_HAVE_MAPPING != 0},
      {"mentro into another file", {MENTRO_PATH}, after_first_window, Dest::kOther, true, true},
      {"mentro into the same file", {MENTRO_PATH}, after_first_window, Dest::kSame, true, true},
      {"mentro into the same file, after a call that copies",
       {MENTRO_PATH},
       after_first_write,
       Dest::kSame,
       false,
       true},
  };
  for (const auto& c : cases) {
    if (!c.runs) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", kLargeFile);
    const std::string dest = c.dest == Dest::kSame ? origin : dir.path() + "/out.qim";
    std::vector<std::string> args(c.first_args.begin() + 1, c.first_args.end());
    args.push_back(origin);
    if (c.dest != Dest::kNone) args.push_back(dest);
    std::vector<std::string> strace = c.strace;
    if (c.filter) strace.insert(strace.begin(), {"-P", origin});
    const Outcome run = testing_support::WhileHeld(
        strace, c.first_args[0], args, [&origin] { EXPECT_EQ(truncate(origin.c_str(), 0), 0); });
    EXPECT_EQ(run.out, kReadFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(ReadFile(origin).empty());  // as the other program left it
    std::vector<std::string> names = {"in.qim"};
    if (c.dest == Dest::kOther) names.push_back("out.qim");
    EXPECT_EQ(dir.Entries(), names);  // no temporary file left behind
  }
}

// Two same-file strips of one file that overlap: B has opened the file as
// its origin when A puts its own copy in the file's place. B never writes
// over the file A left: it finds that its origin was replaced meanwhile
// and fails, the file is A's whole copy, and no temporary file stays
// behind; also when the origin keeps another name, so that only the file
// at B's place tells that it changed. strace stops B once it has measured
// its origin, and a signal sends it on.
TEST_F(Interruptions, OverlappingStripsOfOneFile) {
  if (!testing_support::WrapperWords().empty()) GTEST_SKIP() << "counts calls of the tool";
  const Bytes small = Entry(1, 0x04, 0, "8-normal");
  const Bytes zo8 = Entry(1, 0x05, 5, "32-zo8");
  const Bytes original = kHead + small + zo8 + kDropped + kLarge2 + fixture::Terminator();
  const Bytes a_copy = kHead + small + kLarge2 + fixture::Terminator();
  for (const bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "the origin has a second name" : "the origin's only name");
    ScratchDir dir;
    const ScratchDir logs;
    const std::string log = logs.path() + "/strace.log";
    const std::string file = dir.Write("o.qim", original);
    if (second_name) {
      ASSERT_EQ(link(file.c_str(), (dir.path() + "/second.qim").c_str()), 0);
    }
    const testing_support::Started b = testing_support::StartTraced(
        {"-P", file, "-e", "trace=lseek", "-e", "inject=lseek:signal=SIGSTOP:when=1"}, MENTRO_PATH,
        {file, file, "32bpp", "zo8"}, log);
    ASSERT_TRUE(testing_support::LogShows(log, "stopped by SIGSTOP")) << "B never stopped";
    const Outcome a = testing_support::Run(MENTRO_PATH, {file, file});
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(ReadFile(file) == a_copy);
    EXPECT_EQ(kill(testing_support::LoggedProcess(log), SIGCONT), 0);
    const Outcome run = testing_support::Wait(b);
    EXPECT_EQ(run.out, kReadFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ReadFile(file) == a_copy) << "not A's copy";
    std::vector<std::string> names = {"o.qim"};
    if (second_name) names.push_back("second.qim");
    EXPECT_EQ(dir.Entries(), names);
  }
}

// Another program changes the file's owner, group or permission bits after
// the copy was given them, just before the copy would take the file's
// place: the strip fails with "Unable to read file" rather than undo the
// change, and the file keeps its bytes and the change. (Owners and groups
// need root to change.)
TEST_F(Interruptions, AChangeOfOwnerOrModeJustBeforeTheCommitIsNotUndone) {
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    uid_t owner, new_owner;
    gid_t group, new_group;
    mode_t mode, new_mode;
  } changes[] = {
      {"chmod to more bits", 0, 0, 0, 0, 0644, 0664},
      {"chmod to fewer bits", 0, 0, 0, 0, 0644, 0600},
      {"chown to another owner", 0, 65534, 0, 0, 0644, 0644},
      {"chown back to root", 65534, 0, 0, 0, 0644, 0644},
      {"chgrp", 0, 0, 0, 65534, 0644, 0644},
  };
  for (const auto& c : changes) {
    const bool owned = c.owner != c.new_owner || c.group != c.new_group;
    if (owned && !root) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", kSmallFile);
    if (root) {
      ASSERT_EQ(chown(origin.c_str(), c.owner, c.group), 0);
    }
    ASSERT_EQ(chmod(origin.c_str(), c.mode), 0);
    const Outcome run = testing_support::WhileHeld(
        {"-e", "trace=fsync", "-e", testing_support::HoldAt("fsync", "1")}, MENTRO_PATH,
        {origin, origin}, [&] {
          if (owned) {
            ASSERT_EQ(chown(origin.c_str(), c.new_owner, c.new_group), 0);
          }
          ASSERT_EQ(chmod(origin.c_str(), c.new_mode), 0);
        });
    EXPECT_EQ(run.out, kReadFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(origin), kSmallFile);
    struct stat st {};
    ASSERT_EQ(stat(origin.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.new_mode);
    if (owned) {
      EXPECT_EQ(st.st_uid, c.new_owner);
      EXPECT_EQ(st.st_gid, c.new_group);
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
  }
}

}  // namespace

// One version or none: origins that another program changes during a run,
// folders that move under a strip in place, kills, and the order in which a
// replacement is made durable. strace holds the tool between two windows
// of its origin, or kills it at a chosen call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "run.h"
#include "strace.h"
#include "traced_files.h"

using fixture::Bytes;
using fixture::FailureLine;
using fixture::StrippedLine;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WhileHeld;
using traced_files::ManyWindows;

namespace {

const std::string kReadFailed = FailureLine("Unable to read file");
const std::string kHold = "500000";  // microseconds

// strace options that hold the run once it has read the window-th window
// of origin (its first read only checks the size). The destination is
// opened after the first.
std::vector<std::string> AfterWindow(const std::string& origin, int window) {
  return {"-P", origin,
          "-e", "trace=pread64",
          "-e", "inject=pread64:delay_exit=" + kHold + ":when=" + std::to_string(window + 1)};
}

// Writes contents over the file at path, in place: the same file, other
// bytes.
void Rewrite(const std::string& path, const Bytes& contents) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, contents.data(), contents.size(), 0), static_cast<ssize_t>(contents.size()));
  close(fd);
}

class OneVersion : public testing_support::TracedTest {};
class Replacements : public testing_support::TracedTest {};

// Another program saves the origin while a strip reads it: in place with
// another valid file of the same length, by appending to it, or by renaming
// a new file over it. Every strip, in place or into another file, fails
// then with "Unable to read file" and leaves the origin as the other
// program left it; a strip in place leaves nothing beside it.
TEST_F(OneVersion, OriginChangedBetweenTwoWindows) {
  const Bytes first = ManyWindows('a');
  const Bytes second = ManyWindows('b');
  ASSERT_EQ(first.size(), second.size());
  ASSERT_GT(first.size(), std::size_t{2} << 20);
  enum class Change { kRewritten, kRewrittenTimeKept, kGrown, kRenamedOver };
  const struct {
    const char* name;
    Change change;
    Bytes after;
  } changes[] = {
      {"rewritten in place", Change::kRewritten, second},
      // Its time of change tells what its time of writing, set back, hides.
      {"rewritten in place, its time set back", Change::kRewrittenTimeKept, second},
      {"grown", Change::kGrown, first + "appended"},
      {"replaced by a rename", Change::kRenamedOver, second},
  };
  for (const auto& c : changes) {
    for (const bool same : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (same ? ", strip in place" : ", strip into another file"));
      ScratchDir dir;
      const std::string origin = dir.Write("in.qim", first);
      const std::string dest = same ? origin : dir.path() + "/out.qim";
      const Outcome run = WhileHeld(AfterWindow(origin, 1), MENTRO_PATH, {origin, dest}, [&] {
        if (c.change == Change::kRewritten || c.change == Change::kRewrittenTimeKept) {
          struct stat before {};
          ASSERT_EQ(stat(origin.c_str(), &before), 0);
          Rewrite(origin, second);
          const struct timespec times[2] = {before.st_atim, before.st_mtim};
          if (c.change == Change::kRewrittenTimeKept) {
            ASSERT_EQ(utimensat(AT_FDCWD, origin.c_str(), times, 0), 0);
          }
        } else if (c.change == Change::kGrown) {
          std::FILE* file = std::fopen(origin.c_str(), "ab");
          ASSERT_NE(file, nullptr);
          std::fputs("appended", file);
          std::fclose(file);
        } else {
          const std::string saved = dir.Write("saved.qim", second);
          ASSERT_EQ(std::rename(saved.c_str(), origin.c_str()), 0);
        }
      });
      EXPECT_EQ(run.out, kReadFailed);
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(ReadFile(origin) == c.after) << "not as the other program left it";
      const std::vector<std::string> names =
          same ? std::vector<std::string>{"in.qim"} : std::vector<std::string>{"in.qim", "out.qim"};
      EXPECT_EQ(dir.Entries(), names);
    }
  }
}

// The same for korval, which maps its file (or reads it whole, where the
// build does not map): a rewrite during its walk fails it, rather than give
// an ID or checksum of neither version.
TEST_F(OneVersion, OriginRewrittenDuringKorvalsWalk) {
  const Bytes first = fixture::V2File(fixture::V2Data(0x11111111), traced_files::kKept);
  const Bytes second = fixture::V2File(fixture::V2Data(0x22222222), traced_files::kKept);
  for (const bool checksum : {false, true}) {
    SCOPED_TRACE(checksum ? "korval -m" : "korval");
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", first);
    const std::vector<std::string> held =
        QIM_HAVE_MAPPING != 0
            ? std::vector<std::string>{"-P",         origin, "-e",
                                       "trace=mmap", "-e",   "inject=mmap:delay_exit=" + kHold}
            : AfterWindow(origin, 1);
    std::vector<std::string> args = {origin};
    if (checksum) args.insert(args.begin(), "-m");
    const Outcome run = WhileHeld(held, KORVAL_PATH, args, [&] { Rewrite(origin, second); });
    EXPECT_EQ(run.out, kReadFailed);
    EXPECT_EQ(run.status, 1);
  }
}

// The folder of a strip in place renamed between two windows: the
// replacement follows it, the strip succeeds, and the moved folder holds the
// stripped copy and nothing beside it. A folder removed meanwhile fails the
// strip, and nothing is left anywhere.
TEST_F(Replacements, FolderRenamedOrRemovedDuringAStripInPlace) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "renamed");
    ScratchDir parent;
    const std::string folder = parent.path() + "/dir";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string origin = parent.Write("dir/in.qim", ManyWindows('a'));
    const Outcome run = WhileHeld(AfterWindow(origin, 2), MENTRO_PATH, {origin, origin}, [&] {
      if (removed) {
        std::filesystem::remove_all(folder);
      } else {
        ASSERT_EQ(std::rename(folder.c_str(), (folder + "-moved").c_str()), 0);
      }
    });
    if (removed) {
      EXPECT_EQ(run.out, kReadFailed);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(parent.Entries(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(run.out, StrippedLine(origin, origin));
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(parent.Entries(), std::vector<std::string>{"dir-moved"});
      const std::string moved = folder + "-moved";
      EXPECT_TRUE(ReadFile(moved + "/in.qim") == ManyWindows('a', true));
      EXPECT_EQ(testing_support::EntriesOf(moved), std::vector<std::string>{"in.qim"});
    }
  }
}

// SIGKILL, which no handler sees, between two windows of a strip in place
// and just before the complete copy takes the file's place. Where the
// replacement has no name until then (O_TMPFILE, on ext4 and on tmpfs),
// nothing is left; in a build that names it from the start, the named
// replacement stays, as the manual page says.
TEST_F(Replacements, KilledDuringAStripInPlace) {
  const bool unnamed = QIM_HAVE_TMPFILE != 0;
  std::vector<std::string> bases = {std::filesystem::temp_directory_path().string()};
  if (access("/dev/shm", W_OK) == 0) bases.push_back("/dev/shm");
  const struct {
    const char* name;
    std::string call, when;
  } moments[] = {
      {"between two windows", "pread64", "3"},
      {"just before the commit", unnamed ? "linkat" : "renameat", "1"},
  };
  for (const std::string& base : bases) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(base + ", " + moment.name);
      ScratchDir dir(base);
      const Bytes original = ManyWindows('a');
      const std::string origin = dir.Write("in.qim", original);
      std::vector<std::string> strace = {
          "-e", "trace=" + moment.call, "-e",
          "inject=" + moment.call + ":signal=SIGKILL:when=" + moment.when};
      if (moment.call == "pread64") strace.insert(strace.begin(), {"-P", origin});
      const Outcome run = testing_support::Injected(strace, MENTRO_PATH, {origin, origin});
      EXPECT_EQ(run.signal, SIGKILL);
      EXPECT_TRUE(ReadFile(origin) == original);
      const std::vector<std::string> names = dir.Entries();
      if (unnamed) {
        EXPECT_EQ(names, std::vector<std::string>{"in.qim"});
      } else {
        ASSERT_EQ(names.size(), 2U);
        EXPECT_EQ(names[0].rfind(".mentro.", 0), 0U) << names[0];
      }
    }
  }
}

// A strip in place that succeeds has its copy on disk before the copy
// takes the file's place, and the folder on disk after: fsync of the copy,
// then (where it has had no name) its name, then the rename, then fsync of
// the folder.
TEST_F(Replacements, CopySyncedThenRenamedThenFolderSynced) {
  ScratchDir dir;
  const ScratchDir logs;
  const std::string origin = dir.Write("in.qim", traced_files::kSmallFile);
  const std::string log = logs.path() + "/strace.log";
  const Outcome run = testing_support::Wait(testing_support::StartTraced(
      {"-e", "trace=openat,fsync,renameat,linkat"}, MENTRO_PATH, {origin, origin}, log));
  ASSERT_EQ(run.status, 0);
  // The folder is the first openat with O_DIRECTORY after the origin.
  std::istringstream lines(ReadFile(log));
  std::string folder_fd;
  std::vector<std::string> order;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("openat(") != std::string::npos &&
        line.find("O_DIRECTORY") != std::string::npos) {
      folder_fd = line.substr(line.rfind("= ") + 2);
    } else if (line.find("fsync(") != std::string::npos) {
      const bool of_folder =
          !folder_fd.empty() && line.find("fsync(" + folder_fd + ")") != std::string::npos;
      order.emplace_back(of_folder ? "fsync folder" : "fsync copy");
    } else if (line.find("renameat(") != std::string::npos) {
      order.emplace_back("rename");
    } else if (line.find("linkat(") != std::string::npos && line.find("= 0") != std::string::npos) {
      order.emplace_back("name");
    }
  }
  std::vector<std::string> expected = {"fsync copy", "rename", "fsync folder"};
  if (QIM_HAVE_TMPFILE != 0) expected.insert(expected.begin() + 1, "name");
  EXPECT_EQ(order, expected);
}

}  // namespace

// One version or none: origins that another program changes during a run,
// folders that move under a strip in place, kills, and the order in which a
// replacement is made durable. strace holds the tool between two windows
// of its origin, or kills it at a chosen call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "mounts.h"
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

// strace options that hold the run once it has read the window-th window
// of origin (its first read only checks the size). The destination is
// opened after the first.
std::vector<std::string> AfterWindow(const std::string& origin, int window) {
  return {"-P", origin,
          "-e", "trace=pread64",
          "-e", testing_support::HoldAt("pread64", std::to_string(window + 1))};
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

// The folders a table of OneVersion runs in: the system's temporary folder,
// and, as root, an ext2 file system whose times are whole seconds, where a
// rewrite within the second that the file was written in leaves its time as
// it was.
struct Base {
  std::string name;
  std::string path;
  bool whole_seconds;
};
std::vector<Base> Bases(const ScratchDir& images, std::vector<testing_support::Mounted>* mounts) {
  std::vector<Base> bases = {{"temporary folder", std::filesystem::temp_directory_path(), false}};
  testing_support::Mounted ext2 = testing_support::Mounted::WholeSecondExt2(
      images.path() + "/ext2.img", images.path() + "/ext2");
  if (ext2.mounted()) {
    bases.push_back({"ext2 of whole seconds", images.path() + "/ext2", true});
    mounts->push_back(std::move(ext2));
  } else {
    std::printf("[ NOTE ] no ext2 image of whole seconds here (needs root, loop devices)\n");
  }
  return bases;
}

// How another program saves the origin while a run reads it.
enum class Change { kRewritten, kRewrittenTimeKept, kGrown, kRenamedOver };
// Which run reads it: a strip in place, into another file, or the census.
enum class Reader { kInPlace, kIntoAnother, kCensus };

// How the tool runs: as it is, or with other strace options first (such as
// Refusing's), and its clock 20 s ahead (faketime, where the tool's
// clock and its file system's differ).
struct Way {
  std::vector<std::string> options;
  bool clock_ahead = false;
};

// Runs reader on a file of the first version, written just now, its time
// then moved by dated seconds (an hour ago, a day ahead) unless that is 0,
// in a folder of base, and saves the second version over it by change once
// the run has read its first window: the run fails with "Unable to read
// file" and the file stays as the other program left it (after), with
// nothing beside it.
void ExpectSeen(const Base& base, time_t dated, Change change, const Bytes& after, Reader reader,
                const Way& way = {}) {
  ScratchDir dir(base.path);
  const std::string origin = dir.Write("in.qim", ManyWindows('a'));
  if (dated != 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + dated, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, origin.c_str(), times, 0), 0);
  }
  const std::string dest = reader == Reader::kInPlace ? origin : dir.path() + "/out.qim";
  std::vector<std::string> args = reader == Reader::kCensus
                                      ? std::vector<std::string>{origin}
                                      : std::vector<std::string>{origin, dest};
  std::string tool = reader == Reader::kCensus ? CENSUS_PATH : MENTRO_PATH;
  std::vector<std::string> options = way.options;
  const std::vector<std::string> held = AfterWindow(origin, 1);
  options.insert(options.end(), held.begin(), held.end());
  if (way.clock_ahead) {
    options.insert(options.end(), {"-E", "NO_FAKE_STAT=1"});
    args.insert(args.begin(), {"-f", "+20s", tool});
    tool = "faketime";
  }
  const Outcome run = WhileHeld(options, tool, args, [&] {
    if (change == Change::kRewritten || change == Change::kRewrittenTimeKept) {
      struct stat before {};
      ASSERT_EQ(stat(origin.c_str(), &before), 0);
      Rewrite(origin, ManyWindows('b'));
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      if (change == Change::kRewrittenTimeKept) {
        ASSERT_EQ(utimensat(AT_FDCWD, origin.c_str(), times, 0), 0);
      }
    } else if (change == Change::kGrown) {
      std::FILE* file = std::fopen(origin.c_str(), "ab");
      ASSERT_NE(file, nullptr);
      std::fputs("appended", file);
      std::fclose(file);
    } else {
      const std::string saved = dir.Write("saved.qim", ManyWindows('b'));
      ASSERT_EQ(std::rename(saved.c_str(), origin.c_str()), 0);
    }
  });
  EXPECT_EQ(run.out, kReadFailed);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(ReadFile(origin) == after) << "not as the other program left it";
  const std::vector<std::string> names = reader == Reader::kIntoAnother
                                             ? std::vector<std::string>{"in.qim", "out.qim"}
                                             : std::vector<std::string>{"in.qim"};
  EXPECT_EQ(dir.Entries(), names);
}

// Another program saves the origin while a strip, or the census of the web
// page, reads it: in place with another valid file of the same length (its
// time of writing set back, as a rewrite within the same second leaves it
// where times are whole seconds), by appending to it, or by renaming a new
// file over it. Every strip, in place or into another file, and the census
// fail then with "Unable to read file", and leave the origin as the other
// program left it; a strip in place leaves nothing beside it. So for a
// file written just now and for one written an hour ago, which no one can
// rewrite without moving its time of writing, unless they set it back:
// that is seen only where a watch stands, on a file of whole-second times
// written within the last two seconds. (A rewrite within the second of a
// file written just now is seen there by the watch, or, where none can be
// had, because the run waits for the second to pass before it reads.)
TEST_F(OneVersion, OriginChangedBetweenTwoWindows) {
  const Bytes second = ManyWindows('b');
  ASSERT_EQ(ManyWindows('a').size(), second.size());
  ASSERT_GT(second.size(), std::size_t{2} << 20);
  const struct {
    const char* name;
    Change change;
    Bytes after;
  } changes[] = {
      {"rewritten in place", Change::kRewritten, second},
      {"rewritten in place, its time kept", Change::kRewrittenTimeKept, second},
      {"grown", Change::kGrown, ManyWindows('a') + "appended"},
      {"replaced by a rename", Change::kRenamedOver, second},
  };
  const ScratchDir images;
  std::vector<testing_support::Mounted> mounts;
  for (const Base& base : Bases(images, &mounts)) {
    for (const bool old : {false, true}) {
      for (const auto& c : changes) {
        // A rewrite that sets the time back is seen only by a watch.
        const bool watched = base.whole_seconds && !old && testing_support::Watches();
        if (c.change == Change::kRewrittenTimeKept && !watched) continue;
        for (const Reader reader : {Reader::kInPlace, Reader::kIntoAnother, Reader::kCensus}) {
          SCOPED_TRACE(base.name + (old ? ", written an hour ago, " : ", written just now, ") +
                       c.name +
                       (reader == Reader::kInPlace       ? ", strip in place"
                        : reader == Reader::kIntoAnother ? ", strip into another file"
                                                         : ", census"));
          ExpectSeen(base, old ? -3600 : 0, c.change, c.after, reader);
          // The watch goes by the file's own name where /proc is not there.
          if (c.change == Change::kRewrittenTimeKept) {
            SCOPED_TRACE("no /proc");
            ExpectSeen(base, 0, c.change, c.after, reader, {testing_support::Refusing("proc")});
          }
        }
      }
    }
  }
}

// What another program may do to the origin during a run without writing a
// byte of it: change its permissions, owner, names, extended attributes or
// time of reading. None is taken for a write: korval, korval -m and mentro
// (into another file and in place) succeed, and a strip in place gives its
// copy the permissions, owner and attributes that the file has by then.
TEST_F(OneVersion, NoFalseAlarms) {
  const Bytes original = ManyWindows('a');
  const Bytes stripped = ManyWindows('a', true);
  const bool root = geteuid() == 0;
  enum class Act { kChmod, kChown, kLink, kSetfattr, kTouchA };
  const struct {
    const char* name;
    Act act;
  } acts[] = {{"chmod", Act::kChmod},
              {"chown", Act::kChown},
              {"ln", Act::kLink},
              {"setfattr", Act::kSetfattr},
              {"touch -a", Act::kTouchA}};
  enum class Tool { kKorval, kChecksum, kIntoAnother, kInPlace };
  for (const auto& a : acts) {
    if (a.act == Act::kChown && !root) continue;
    for (const Tool tool : {Tool::kKorval, Tool::kChecksum, Tool::kIntoAnother, Tool::kInPlace}) {
      SCOPED_TRACE(std::string(a.name) + (tool == Tool::kKorval        ? ", korval"
                                          : tool == Tool::kChecksum    ? ", korval -m"
                                          : tool == Tool::kIntoAnother ? ", strip into another file"
                                                                       : ", strip in place"));
      ScratchDir dir;
      const std::string origin = dir.Write("in.qim", original);
      ASSERT_EQ(chmod(origin.c_str(), 0644), 0);
      const std::string dest = tool == Tool::kInPlace ? origin : dir.path() + "/out.qim";
      const bool korval = tool == Tool::kKorval || tool == Tool::kChecksum;
      std::vector<std::string> args = {origin};
      if (tool == Tool::kChecksum) args.insert(args.begin(), "-m");
      if (!korval) args.push_back(dest);
      // korval reads its file once, mapped or loaded: held just after that.
      const std::vector<std::string> held =
          korval && QIM_HAVE_MAPPING != 0
              ? std::vector<std::string>{"-P",         origin, "-e",
                                         "trace=mmap", "-e",   testing_support::HoldAt("mmap")}
              : AfterWindow(origin, 1);
      const Outcome run = WhileHeld(held, korval ? KORVAL_PATH : MENTRO_PATH, args, [&] {
        switch (a.act) {
          case Act::kChmod:
            ASSERT_EQ(chmod(origin.c_str(), 0600), 0);
            break;
          case Act::kChown:
            ASSERT_EQ(chown(origin.c_str(), 65534, 65534), 0);
            break;
          case Act::kLink:
            ASSERT_EQ(link(origin.c_str(), (dir.path() + "/second.qim").c_str()), 0);
            break;
          case Act::kSetfattr:
            ASSERT_EQ(setxattr(origin.c_str(), "user.note", "set", 3, 0), 0);
            break;
          case Act::kTouchA: {
            const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
            ASSERT_EQ(utimensat(AT_FDCWD, origin.c_str(), times, 0), 0);
            break;
          }
        }
      });
      EXPECT_EQ(run.status, 0) << run.out;
      if (korval) {
        EXPECT_EQ(run.out.size(), tool == Tool::kKorval ? 9U : 33U) << run.out;
        continue;
      }
      EXPECT_EQ(run.out, StrippedLine(origin, dest));
      EXPECT_TRUE(ReadFile(dest) == stripped);
      if (tool != Tool::kInPlace) continue;
      struct stat st {};
      ASSERT_EQ(stat(origin.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, a.act == Act::kChmod ? 0600U : 0644U);
      EXPECT_EQ(st.st_uid, a.act == Act::kChown ? 65534U : geteuid());
      char note[8] = {};
      EXPECT_EQ(getxattr(origin.c_str(), "user.note", note, 8), a.act == Act::kSetfattr ? 3 : -1);
      // The other name keeps the file as it was.
      EXPECT_EQ(ReadFile(dir.path() + "/second.qim") == original, a.act == Act::kLink);
    }
  }
}

// Where no watch of the origin's writers can be had (the limit of watches
// reached), the comparison of what the system tells of the origin before
// and after still sees an ordinary rewrite.
TEST_F(OneVersion, WithoutAWatchARewriteIsStillSeen) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "strip in place" : "strip into another file");
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", ManyWindows('a'));
    const std::string dest = same ? origin : dir.path() + "/out.qim";
    std::vector<std::string> strace = testing_support::Refusing("watch");
    const std::vector<std::string> held = AfterWindow(origin, 1);
    strace.insert(strace.end(), held.begin(), held.end());
    const Outcome run = WhileHeld(strace, MENTRO_PATH, {origin, dest}, [&] {
      // A time of writing that surely differs from the first, also where
      // times are coarse.
      Rewrite(origin, ManyWindows('b'));
      const struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, origin.c_str(), times, 0), 0);
    });
    EXPECT_EQ(run.out, kReadFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ReadFile(origin) == ManyWindows('b'));
  }
}

// A file of whole-second times, written just now, rewritten within the
// second while a run reads it, where no watch of its writers can be had (no
// inotify instance, no watch left), or where the tool's clock runs 20 s
// ahead of the file system's (as where a network file system's server is
// behind), with a watch and without: the run waits for the file system's
// clock to leave the file's second before it reads, or watches, and sees
// the rewrite. A build that cannot read the file system's clock (plain
// POSIX) takes its own for it, and a clock ahead is not seen there.
TEST_F(OneVersion, ASameSecondRewriteWhereNoWatchStands) {
  const ScratchDir images;
  std::vector<testing_support::Mounted> mounts;
  const std::vector<Base> bases = Bases(images, &mounts);
  if (bases.size() < 2) GTEST_SKIP() << "no ext2 image of whole seconds here";
  const bool faketime = testing_support::Run("faketime", {"-f", "+20s", "true"}).status == 0;
  const struct {
    const char* name;
    Way way;
    time_t dated;
  } ways[] = {
      {"no inotify instance", {testing_support::Refusing("watch")}, 0},
      {"no watch left", {testing_support::Refusing("watch-limit")}, 0},
      {"the clock 20 s ahead", {{}, true}, 0},
      {"the clock 20 s ahead, no inotify instance", {testing_support::Refusing("watch"), true}, 0},
      // Nothing to wait for: no rewrite keeps a time the clock has not reached.
      {"dated a day ahead, no inotify instance", {testing_support::Refusing("watch")}, 86400},
  };
  for (const auto& w : ways) {
    if (w.way.clock_ahead && (!faketime || QIM_HAVE_LINUX_STAMPS == 0)) {
      std::printf("[ SKIP ] %s: %s\n", w.name,
                  faketime ? "this build takes its own clock for the file system's"
                           : "no faketime (Debian: apt-get install faketime)");
      continue;
    }
    for (const Reader reader : {Reader::kInPlace, Reader::kIntoAnother}) {
      SCOPED_TRACE(std::string(w.name) +
                   (reader == Reader::kInPlace ? ", strip in place" : ", strip into another file"));
      ExpectSeen(bases[1], w.dated, Change::kRewritten, ManyWindows('b'), reader, w.way);
    }
  }
}

// A destination that cannot be written, while another program rewrites the
// origin: the failure is the destination's, and the run says so, whatever
// became of the origin.
TEST_F(OneVersion, ADestinationsFailureIsItsOwn) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", ManyWindows('a'));
  const Outcome run = WhileHeld(AfterWindow(origin, 1), MENTRO_PATH, {origin, "/dev/full"},
                                [&] { Rewrite(origin, ManyWindows('b')); });
  EXPECT_EQ(run.out, FailureLine("Could not write to file"));
  EXPECT_EQ(run.status, 1);
}

// A line waiting on standard input is never read, nor taken for a report of
// a write: korval, korval -m and mentro of a file written an hour ago and
// of one written just now, with the watch of its writers where one is
// taken (a file of whole-second times written just now) and where none is
// left to be had, all succeed, and standard input keeps its line.
TEST_F(OneVersion, ALineOnStandardInput) {
  const ScratchDir images;
  std::vector<testing_support::Mounted> mounts;
  const Bytes file =
      fixture::V2File(fixture::V2Data(), traced_files::kKept + fixture::Terminator());
  for (const Base& base : Bases(images, &mounts)) {
    for (const bool old : {true, false}) {
      for (const bool watches : {true, false}) {
        for (const std::string tool : {"korval", "korval -m", "mentro"}) {
          SCOPED_TRACE(base.name + (old ? ", written an hour ago, " : ", written just now, ") +
                       (watches ? "" : "no watch left, ") + tool);
          ScratchDir dir(base.path);
          const std::string origin = dir.Write("in.qim", file);
          if (old) {
            const struct timespec an_hour_ago[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, origin.c_str(), an_hour_ago, 0), 0);
          }
          const std::string input = dir.Write("input.txt", "a line\n");
          std::vector<std::string> args = {tool == "mentro" ? MENTRO_PATH : KORVAL_PATH};
          if (tool == "korval -m") args.emplace_back("-m");
          args.push_back(origin);
          if (tool == "mentro") args.push_back(dir.path() + "/out.qim");
          const std::vector<std::string> strace =
              watches ? std::vector<std::string>{} : testing_support::Refusing("watch-limit");
          const Outcome run = testing_support::RunWithInput(
              testing_support::kStrace,
              testing_support::Traced(strace, args[0], {args.begin() + 1, args.end()}), input);
          EXPECT_EQ(run.status, 0) << run.out;
          EXPECT_EQ(run.out.size(), tool == "korval" ? 9U
                                    : tool == "korval -m"
                                        ? 33U
                                        : StrippedLine(origin, args.back()).size());
          EXPECT_EQ(ReadFile(input), "a line\n");
        }
      }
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
                                       "trace=mmap", "-e",   testing_support::HoldAt("mmap")}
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
  const bool unnamed = testing_support::UnnamedReplacements();
  std::vector<std::string> bases = {std::filesystem::temp_directory_path().string()};
  if (access("/dev/shm", W_OK) == 0) bases.push_back("/dev/shm");
  const struct {
    const char* name;
    std::string call, when;
  } moments[] = {
      {"between two windows", "pread64", "3"},
      {"just before the commit", unnamed ? "linkat" : testing_support::CommitCall(), "1"},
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

// How the replacement gets its name when a name is taken or the kernel
// refuses a way: an unnamed one whose first name is taken meanwhile
// (linkat EEXIST) takes another; one that the kernel does not let its
// opener name by its descriptor (linkat ENOENT, where only root may) is
// named through /proc; and a named one whose first name is taken, beside a
// .mentro.* left by an earlier run, takes another too. Each strip succeeds
// and leaves nothing beside the file but the leftover, untouched.
TEST_F(Replacements, NamingTheReplacement) {
  const struct {
    const char* name;
    bool unnamed;  // the way tried needs unnamed files
    std::vector<std::string> strace;
  } ways[] = {
      {"unnamed, its first name taken",
       true,
       {"-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST:when=1"}},
      {"unnamed, not to be named by its descriptor",
       true,
       {"-e", "trace=linkat", "-e", "inject=linkat:error=ENOENT:when=1"}},
      {"named, its first name taken",
       false,
       {"-e", "trace=openat", "-e", "inject=openat:error=EEXIST:when=2"}},
  };
  for (const auto& w : ways) {
    if (w.unnamed && !testing_support::UnnamedReplacements()) continue;
    SCOPED_TRACE(w.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", traced_files::kSmallFile);
    const std::string leftover = dir.Write(".mentro.Left0v", "an earlier run's");
    std::vector<std::string> strace = w.strace;
    if (!w.unnamed) {
      // The folder's openat calls: it is opened, then the replacement is
      // made in it.
      strace.insert(strace.begin(), {"-P", dir.path()});
      const std::vector<std::string> named = testing_support::Refusing("tmpfile");
      strace.insert(strace.begin(), named.begin(), named.end());
    }
    const Outcome run = testing_support::Injected(strace, MENTRO_PATH, {origin, origin});
    EXPECT_EQ(run.out, StrippedLine(origin, origin));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(origin), traced_files::kHead + traced_files::kKept + fixture::Terminator());
    EXPECT_EQ(ReadFile(leftover), "an earlier run's");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{".mentro.Left0v", "in.qim"}));
  }
}

// A replacement named from the start: two runs name theirs apart, it may be
// read and written by its owner alone while it is written, and a folder
// that cannot be opened to make it in gives "Unable to open destination
// file", without a byte written anywhere, standard input included.
TEST_F(Replacements, TheNamedReplacement) {
  const std::vector<std::string> named = testing_support::Refusing("tmpfile");
  // The name each of two runs made its replacement under.
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    ScratchDir dir;
    const ScratchDir logs;
    const std::string origin = dir.Write("in.qim", traced_files::kSmallFile);
    const std::string log = logs.path() + "/strace.log";
    std::vector<std::string> strace = named;
    strace.insert(strace.end(), {"-e", "trace=openat"});
    ASSERT_EQ(testing_support::Wait(
                  testing_support::StartTraced(strace, MENTRO_PATH, {origin, origin}, log))
                  .status,
              0);
    const std::string text = ReadFile(log);
    const std::size_t at = text.find(".mentro.");
    ASSERT_NE(at, std::string::npos) << text;
    names.push_back(text.substr(at, 14));
  }
  EXPECT_NE(names[0], names[1]);

  {
    SCOPED_TRACE("while it is written");
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", ManyWindows('a'));
    std::vector<std::string> strace = named;
    // The replacement is made once the first window is in.
    const std::vector<std::string> held = AfterWindow(origin, 2);
    strace.insert(strace.end(), held.begin(), held.end());
    mode_t mode = 0;
    const Outcome run = WhileHeld(strace, MENTRO_PATH, {origin, origin}, [&] {
      for (const std::string& entry : dir.Entries()) {
        struct stat st {};
        if (entry.rfind(".mentro.", 0) == 0 && stat((dir.path() + "/" + entry).c_str(), &st) == 0) {
          mode = st.st_mode & 07777;
        }
      }
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(mode, 0600U);
  }

  {
    SCOPED_TRACE("its folder cannot be opened");
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", traced_files::kSmallFile);
    const std::string input = dir.Write("input.txt", "standard input\n");
    std::vector<std::string> strace = {
        "-P", dir.path(), "-e", "trace=openat", "-e", "inject=openat:error=ENOENT:when=1"};
    strace.insert(strace.end(), named.begin(), named.end());
    const Outcome run = testing_support::RunWithInput(
        testing_support::kStrace, testing_support::Traced(strace, MENTRO_PATH, {origin, origin}),
        input);
    EXPECT_EQ(run.out, FailureLine("Unable to open destination file"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(origin), traced_files::kSmallFile);
    EXPECT_EQ(ReadFile(input), "standard input\n");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.qim", "input.txt"}));
  }
}

// A strip in place that succeeds has its copy on disk before the copy
// takes the file's place, and the folder on disk after: fsync of the copy,
// then (where it has had no name) its name, then the commit, then fsync of
// the folder. The commit exchanges the copy with the file, then removes the
// file under the copy's name; where the file system cannot exchange them,
// it renames the copy over the file.
TEST_F(Replacements, CopySyncedThenRenamedThenFolderSynced) {
  for (const bool exchanges : {true, false}) {
    if (exchanges && QIM_HAVE_EXCHANGE == 0) continue;
    SCOPED_TRACE(exchanges ? "exchanged" : "renamed");
    ScratchDir dir;
    const ScratchDir logs;
    const std::string origin = dir.Write("in.qim", traced_files::kSmallFile);
    const std::string log = logs.path() + "/strace.log";
    std::vector<std::string> strace = {"-e",
                                       "trace=openat,fsync,renameat,renameat2,linkat,unlinkat"};
    if (!exchanges) strace.insert(strace.end(), {"-e", "inject=renameat2:error=EINVAL"});
    const Outcome run = testing_support::Wait(
        testing_support::StartTraced(strace, MENTRO_PATH, {origin, origin}, log));
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(origin), traced_files::kHead + traced_files::kKept + fixture::Terminator());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
    // The folder is the first openat with O_DIRECTORY after the origin.
    std::istringstream lines(ReadFile(log));
    std::string folder_fd;
    std::vector<std::string> order;
    for (std::string line; std::getline(lines, line);) {
      const bool done = line.find("= 0") != std::string::npos;
      if (line.find("openat(") != std::string::npos &&
          line.find("O_DIRECTORY") != std::string::npos) {
        folder_fd = line.substr(line.rfind("= ") + 2);
      } else if (line.find("fsync(") != std::string::npos) {
        const bool of_folder =
            !folder_fd.empty() && line.find("fsync(" + folder_fd + ")") != std::string::npos;
        order.emplace_back(of_folder ? "fsync folder" : "fsync copy");
      } else if (line.find("renameat2(") != std::string::npos) {
        order.emplace_back(done ? "exchange" : "no exchange");
      } else if (line.find("renameat(") != std::string::npos) {
        order.emplace_back("rename");
      } else if (line.find("unlinkat(") != std::string::npos && done) {
        order.emplace_back("remove");
      } else if (line.find("linkat(") != std::string::npos && done) {
        order.emplace_back("name");
      }
    }
    std::vector<std::string> expected = {"fsync copy"};
    if (testing_support::UnnamedReplacements()) expected.emplace_back("name");
    if (exchanges) {
      expected.insert(expected.end(), {"exchange", "remove"});
    } else {
      if (QIM_HAVE_EXCHANGE != 0) expected.emplace_back("no exchange");
      expected.emplace_back("rename");
    }
    expected.emplace_back("fsync folder");
    EXPECT_EQ(order, expected);
  }
}

// A program that holds the file open writes it just as the copy takes the
// file's place, after the last look before: the file is looked at once
// more under the copy's name, the two go back, and the run fails with
// "Unable to read file", the other program's version in place and nothing
// beside it. Where the file system cannot exchange the two, the look
// before the rename is the last, and such a write is lost.
TEST_F(Replacements, AWriteAsTheCopyTakesThePlaceIsNotLost) {
  if (QIM_HAVE_EXCHANGE == 0) GTEST_SKIP() << "this build renames the copy over the file";
  const ScratchDir images;
  std::vector<testing_support::Mounted> mounts;
  for (const Base& base : Bases(images, &mounts)) {
    SCOPED_TRACE(base.name);
    ScratchDir dir(base.path);
    const std::string origin = dir.Write("in.qim", traced_files::kSmallFile);
    const int writer = open(origin.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const Bytes saved = fixture::V2File(fixture::V2Data(0x22222222), traced_files::kKept);
    const Outcome run =
        WhileHeld({"-e", "trace=renameat2", "-e", testing_support::HoldAt("renameat2", "1")},
                  MENTRO_PATH, {origin, origin}, [&] {
                    ASSERT_EQ(ftruncate(writer, 0), 0);
                    ASSERT_EQ(pwrite(writer, saved.data(), saved.size(), 0),
                              static_cast<ssize_t>(saved.size()));
                  });
    close(writer);
    EXPECT_EQ(run.out, kReadFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ReadFile(origin) == saved);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
  }
}

}  // namespace

// Where mentro's copy goes, through the real binary: the origin itself by any
// name, files that are no regular file, limits and permissions of the
// system. Cases that need root (mounts, loop devices, another user) skip
// without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "mounts.h"
#include "run.h"

using fixture::Bytes;
using fixture::Entry;
using fixture::FailureLine;
using fixture::Fill;
using fixture::Hex;
using fixture::StrippedLine;
using fixture::U32;
using testing_support::Exists;
using testing_support::Mounted;
using testing_support::Outcome;
using testing_support::ReadFile;
using testing_support::ScratchDir;

namespace {

const Bytes kData = fixture::V2Data();
const Bytes kHead = fixture::V2File(kData, "");
const Bytes k8Normal = Entry(1, 0x04, 0, "8-normal");
const Bytes k32Normal = Entry(1, 0x05, 0, "32-normal");
const Bytes kTrailer = fixture::Terminator() + "trailer bytes";
const Bytes kGood = kHead + k8Normal + k32Normal + kTrailer;
const Bytes kStripped = kHead + k8Normal + kTrailer;
const std::string kOpenDest = FailureLine("Unable to open destination file");

Outcome Mentro(const std::vector<std::string>& args) {
  Outcome outcome = testing_support::RunTool(MENTRO_PATH, args);
  EXPECT_EQ(outcome.err, "") << "mentro wrote to standard error";
  return outcome;
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// One file named as origin and destination, by path, hard link or symbolic
// link: the origin survives a failing strip untouched, and a succeeding one
// replaces the file's contents with the stripped copy, keeping its mode.
TEST(Destinations, TheOriginItself) {
  const Bytes bad = fixture::V2File(kData, k8Normal + U32(1) + U32(99) + Hex("04 00"));
  enum class Name { kSame, kHardLink, kSymbolicLink };
  const struct {
    const char* name;
    Name how;  // how the destination names the origin
    bool fails;
    Bytes origin_after, dest_after;
  } cases[] = {
      {"same name, succeeding", Name::kSame, false, kStripped, kStripped},
      {"same name, failing", Name::kSame, true, bad, bad},
      // A hard link gets a file of its own; the origin's name keeps the original.
      {"hard link, succeeding", Name::kHardLink, false, kGood, kStripped},
      {"hard link, failing", Name::kHardLink, true, bad, bad},
      // The target of a symbolic link is replaced; the link stays a link.
      {"symbolic link, succeeding", Name::kSymbolicLink, false, kStripped, kStripped},
      {"symbolic link, failing", Name::kSymbolicLink, true, bad, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", c.fails ? bad : kGood);
    ASSERT_EQ(chmod(origin.c_str(), 0751), 0);
    const std::string link_name = dir.path() + "/link.qim";
    if (c.how == Name::kHardLink) {
      ASSERT_EQ(link(origin.c_str(), link_name.c_str()), 0);
    } else if (c.how == Name::kSymbolicLink) {
      ASSERT_EQ(symlink("in.qim", link_name.c_str()), 0);
    }
    const std::string dest = c.how == Name::kSame ? origin : link_name;
    const Outcome run = Mentro({origin, dest});
    EXPECT_EQ(run.status, c.fails ? 1 : 0);
    EXPECT_EQ(run.out, c.fails ? FailureLine("Invalid QIM") : StrippedLine(origin, dest));
    EXPECT_EQ(ReadFile(origin), c.origin_after);
    EXPECT_EQ(ReadFile(dest), c.dest_after);
    struct stat st {};
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751U);
    EXPECT_EQ(S_ISLNK(Stat(dest).st_mode), c.how == Name::kSymbolicLink);
    // No temporary file left behind.
    const std::vector<std::string> names = c.how == Name::kSame
                                               ? std::vector<std::string>{"in.qim"}
                                               : std::vector<std::string>{"in.qim", "link.qim"};
    EXPECT_EQ(dir.Entries(), names);
  }
}

// Runs command (words) as nobody, under the test wrapper.
Outcome RunAsNobody(const std::vector<std::string>& tool_and_args) {
  std::vector<std::string> command = {"setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups"};
  const std::vector<std::string> wrapper = testing_support::WrapperWords();
  command.insert(command.end(), wrapper.begin(), wrapper.end());
  command.insert(command.end(), tool_and_args.begin(), tool_and_args.end());
  return testing_support::Run(command[0], {command.begin() + 1, command.end()});
}

// The replacement of a same-file strip is made beside the file: a user who
// may write the file's folder, but not the folder above it, can strip in
// place.
TEST(Destinations, ReplacementGoesBesideTheFile) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/mine";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string origin = folder + "/in.qim";
  dir.Write("mine/in.qim", kGood);
  Outcome run;
  if (geteuid() == 0) {
    // Root may write anywhere: run as nobody, who owns only the file.
    ASSERT_EQ(chown(origin.c_str(), 65534, 65534), 0);
    run = RunAsNobody({MENTRO_PATH, origin, origin});
  } else {
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    run = Mentro({origin, origin});
    chmod(dir.path().c_str(), 0755);
  }
  EXPECT_EQ(run.out, StrippedLine(origin, origin));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(origin), kStripped);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"mine"});
}

// A strip in place needs room for its replacement beside the file: in a
// folder its user may not write, it is refused before anything is written,
// and the file, which that user may write, is left alone.
TEST(Destinations, StripInPlaceWhereNoReplacementCanBeMade) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/theirs";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string origin = dir.Write("theirs/in.qim", kGood);
  ASSERT_EQ(chmod(origin.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  Outcome run;
  if (geteuid() == 0) {
    run = RunAsNobody({MENTRO_PATH, origin, origin});
  } else {
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    run = Mentro({origin, origin});
    chmod(folder.c_str(), 0755);
  }
  EXPECT_EQ(run.out, kOpenDest);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(origin), kGood);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"theirs"});
}

// Another user's file in a folder that anyone may write, stripped in place
// by nobody, who cannot give the copy away: the copy is nobody's, with the
// file's permissions, and in the file's group where nobody belongs to it
// (else in nobody's own).
TEST(Destinations, AnotherUsersFileStrippedInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  const struct {
    const char* name;
    gid_t group;
    mode_t mode;
    const char* groups;  // nobody's supplementary groups
    gid_t copy_group;
  } cases[] = {{"that anyone may write", 0, 0666, "--clear-groups", 65534},
               {"in a group that nobody belongs to", 12345, 0664, "--groups=12345", 12345}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.path() + "/shared";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string origin = dir.Write("shared/in.qim", kGood);
    ASSERT_EQ(chown(origin.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(origin.c_str(), c.mode), 0);
    std::vector<std::string> command = {"setpriv", "--reuid=65534", "--regid=65534", c.groups};
    const std::vector<std::string> wrapper = testing_support::WrapperWords();
    command.insert(command.end(), wrapper.begin(), wrapper.end());
    command.insert(command.end(), {MENTRO_PATH, origin, origin});
    const Outcome run = testing_support::Run(command[0], {command.begin() + 1, command.end()});
    EXPECT_EQ(run.out, StrippedLine(origin, origin));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(origin), kStripped);
    const struct stat after = Stat(origin);
    EXPECT_EQ(after.st_uid, 65534U);
    EXPECT_EQ(after.st_gid, c.copy_group);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(testing_support::EntriesOf(folder), std::vector<std::string>{"in.qim"});
  }
}

// Run as root, a strip in place of another user's file gives the copy that
// user and group, as it gives it the file's mode.
TEST(Destinations, StripInPlaceKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", kGood);
  ASSERT_EQ(chown(origin.c_str(), 65534, 65533), 0);
  ASSERT_EQ(chmod(origin.c_str(), 0640), 0);
  EXPECT_EQ(Mentro({origin, origin}).out, StrippedLine(origin, origin));
  const struct stat after = Stat(origin);
  EXPECT_EQ(after.st_uid, 65534U);
  EXPECT_EQ(after.st_gid, 65533U);
  EXPECT_EQ(after.st_mode & 07777, 0640U);
  EXPECT_EQ(ReadFile(origin), kStripped);
}

// The places users strip in place in: a file in the lower layer of an
// overlay (a container's image), which opening it for writing copies up
// and so gives a new time of change; a user namespace that cannot name the
// file's owner (a rootless container), where the copy stays the runner's;
// and a folder that its user may write and search but not read (0300).
// Each strip succeeds the first time, its copy exact, with the file's
// permissions.
TEST(Destinations, StripInPlaceWhereUsersRunIt) {
  enum class Where { kOverlay, kUserNamespace, kUnreadableFolder };
  const struct {
    const char* name;
    Where where;
  } places[] = {{"lower layer of an overlay", Where::kOverlay},
                {"user namespace without the owner", Where::kUserNamespace},
                {"folder of mode 0300", Where::kUnreadableFolder}};
  const bool root = geteuid() == 0;
  for (const auto& p : places) {
    SCOPED_TRACE(p.name);
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string folder = dir.path() + "/files";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    std::vector<std::string> command = {MENTRO_PATH};
    // Mounted for as long as the strip runs, which comes after the branch.
    // cppcheck-suppress variableScope
    std::vector<Mounted> mounts;
    mode_t mode = 0640;
    if (p.where == Where::kOverlay) {
      if (!root) continue;
      dir.Write("files/in.qim", kGood);
      mounts.push_back(Mounted::Overlay(folder, dir.path() + "/upper", dir.path() + "/work",
                                        dir.path() + "/merged"));
      if (!mounts.back().mounted()) {
        std::printf("[ SKIP ] cannot mount an overlay here\n");
        continue;
      }
      folder = dir.path() + "/merged";
    } else if (p.where == Where::kUserNamespace) {
      dir.Write("files/in.qim", kGood);
      // An owner that the namespace, which names only the runner, cannot name.
      if (root && chown((folder + "/in.qim").c_str(), 12345, 12345) != 0) continue;
      mode = 0666;
      if (testing_support::Run("unshare", {"-r", "true"}).status != 0) {
        std::printf("[ SKIP ] no user namespace here\n");
        continue;
      }
      command = {"unshare", "-r", MENTRO_PATH};
    } else {
      dir.Write("files/in.qim", kGood);
      // Root reads every folder: the strip runs as nobody, who owns this one.
      if (root) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((folder + "/in.qim").c_str(), 65534, 65534), 0);
        command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", MENTRO_PATH};
      }
      if (QIM_HAVE_O_PATH == 0) {
        std::printf("[ SKIP ] this build cannot hold a folder it may not read\n");
        continue;
      }
    }
    const std::string origin = folder + "/in.qim";
    ASSERT_EQ(chmod(origin.c_str(), mode), 0);
    if (p.where == Where::kUnreadableFolder) {
      ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
    }
    command.insert(command.end(), {origin, origin});
    const Outcome run = testing_support::Run(command[0], {command.begin() + 1, command.end()});
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(run.out, StrippedLine(origin, origin));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(origin), kStripped);
    EXPECT_EQ(Stat(origin).st_mode & 07777, mode);
    EXPECT_EQ(testing_support::EntriesOf(folder), std::vector<std::string>{"in.qim"});
  }
}

// Runs command (words); its standard output, and "" when it fails.
std::string Output(const std::vector<std::string>& command) {
  const Outcome run = testing_support::Run(command[0], {command.begin() + 1, command.end()});
  return run.status == 0 ? run.out : "";
}

// A strip in place changes nothing the user set on the file but its bytes:
// its ACL, narrower than its permission bits show, and its extended
// attributes stay as they were. The copy is made in the file's folder, and
// whatever it inherits from the folder's default ACL goes: a file without
// an ACL of its own stays without one, and one with its own keeps that.
TEST(Destinations, StripInPlaceKeepsACLsAndExtendedAttributes) {
  const struct {
    const char* name;
    const char* acl;      // the file's own, or none
    const char* inherit;  // the folder's default, or none
  } cases[] = {
      {"an ACL of its own", "u:65534:rw-,g::---,m::rw-,o::---", nullptr},
      {"no ACL, in a folder whose default lets nobody write", nullptr, "u:65534:rw-"},
      {"an ACL of its own, in a folder with another default", "u:65534:r--,m::r--", "u:65533:rw-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", kGood);
    ASSERT_EQ(chmod(origin.c_str(), c.acl != nullptr ? 0660 : 0640), 0);
    if (c.acl != nullptr && testing_support::Run("setfacl", {"-m", c.acl, origin}).status != 0) {
      GTEST_SKIP() << "no setfacl (Debian: apt-get install acl), or no ACLs here";
    }
    if (c.inherit != nullptr) {
      ASSERT_EQ(testing_support::Run("setfacl", {"-d", "-m", c.inherit, dir.path()}).status, 0);
    }
    ASSERT_EQ(setxattr(origin.c_str(), "user.note", "kept", 4, 0), 0);
    ASSERT_EQ(setxattr(origin.c_str(), "user.empty", "", 0, 0), 0);
    const std::string acl = Output({"getfacl", "-c", "-n", origin});
    ASSERT_EQ(acl.find("user:65534:") != std::string::npos, c.acl != nullptr) << acl;
    const mode_t mode = Stat(origin).st_mode & 07777;
    const Outcome run = Mentro({origin, origin});
    EXPECT_EQ(run.out, StrippedLine(origin, origin));
    EXPECT_EQ(ReadFile(origin), kStripped);
    EXPECT_EQ(Output({"getfacl", "-c", "-n", origin}), acl);
    EXPECT_EQ(Stat(origin).st_mode & 07777, mode);
    char note[8] = {};
    EXPECT_EQ(getxattr(origin.c_str(), "user.note", note, sizeof note), 4);
    EXPECT_EQ(std::string(note), "kept");
    EXPECT_EQ(getxattr(origin.c_str(), "user.empty", note, sizeof note), 0);
    if (c.acl == nullptr && geteuid() == 0) {
      // Nobody may read it, as before.
      EXPECT_NE(testing_support::Run(
                    "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "cat", origin})
                    .status,
                0);
    }
  }
}

// A pseudo-terminal, opened by the test: its master side, and its other
// side's name, in raw mode, so that what is written there arrives as it is.
struct Terminal {
  int master = -1;
  int other = -1;
  std::string name;
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    name = ptsname(master);
    other = open(name.c_str(), O_RDWR | O_NOCTTY);
    struct termios raw {};
    if (other >= 0 && tcgetattr(other, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(other, TCSANOW, &raw);
    }
  }
  ~Terminal() {
    if (other >= 0) close(other);
    if (master >= 0) close(master);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // What was written to the terminal, once count bytes are there or, after a
  // minute, what there is.
  Bytes Read(std::size_t count) const {
    Bytes got;
    char chunk[4096];
    struct pollfd ready = {master, POLLIN, 0};
    while (got.size() < count && poll(&ready, 1, 60000) > 0) {
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// A terminal as the origin has no size to be read by; as the destination,
// where it is not standard output (another terminal is), it takes the copy.
TEST(Destinations, Terminals) {
  const Terminal copy;
  const Terminal out;
  if (copy.other < 0 || out.other < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const Outcome origin = testing_support::RunTool(KORVAL_PATH, {copy.name});
  EXPECT_EQ(origin.out, FailureLine("Unable to determine file size"));
  EXPECT_EQ(origin.status, 1);
  ScratchDir dir;
  const std::string in = dir.Write("in.qim", kGood);
  std::string command = "exec";
  for (const std::string& word : testing_support::WrapperWords()) command += " " + word;
  command += std::string(" " MENTRO_PATH " ") + in + " " + copy.name + " >" + out.name;
  const Outcome run = testing_support::Run("/bin/sh", {"-c", command});
  EXPECT_EQ(run.status, 0);
  const std::string line = StrippedLine(in, copy.name);
  EXPECT_EQ(out.Read(line.size()), line);
  EXPECT_TRUE(copy.Read(kStripped.size()) == kStripped);
}

// An origin that has no name left (removed while a program holds it open)
// is still read, by the name of that program's descriptor.
TEST(Destinations, AnOriginWithNoNameLeft) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", kGood);
  const int held = open(origin.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(unlink(origin.c_str()), 0);
  const std::string name = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
  const Outcome run = testing_support::RunTool(KORVAL_PATH, {name});
  close(held);
  EXPECT_EQ(run.out, "12345678\n");
  EXPECT_EQ(run.status, 0);
}

// A strip run from a folder whose path is longer than the system takes
// whole (22 folders of 200 letters: 4,422 bytes, past PATH_MAX), into a
// file there, of a file there and of one named by a short path elsewhere.
TEST(Destinations, AFolderDeeperThanAPathCanName) {
  ScratchDir dir;
  const std::string elsewhere = dir.Write("elsewhere.qim", kGood);
  std::string deep = dir.path();
  int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int i = 0; i < 22; ++i) {
    const std::string folder(200, static_cast<char>('a' + i));
    ASSERT_EQ(mkdirat(at, folder.c_str(), 0755), 0);
    const int next = openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    ASSERT_GE(next, 0);
    at = next;
    deep += "/" + folder;
  }
  const int file = openat(at, "in.qim", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, kGood.data(), kGood.size()), static_cast<ssize_t>(kGood.size()));
  close(file);
  for (const std::string& origin : {std::string("in.qim"), elsewhere}) {
    SCOPED_TRACE(origin);
    const Outcome run = testing_support::RunTool(MENTRO_PATH, {origin, "out.qim"}, deep);
    EXPECT_EQ(run.out, StrippedLine(origin, "out.qim"));
    EXPECT_EQ(run.status, 0);
    Bytes copied(kStripped.size() + 1, '\0');
    const int out = openat(at, "out.qim", O_RDONLY);
    ASSERT_GE(out, 0);
    copied.resize(static_cast<std::size_t>(read(out, &copied[0], copied.size())));
    close(out);
    EXPECT_TRUE(copied == kStripped);
  }
  close(at);
  std::filesystem::remove_all(dir.path() + "/" + std::string(200, 'a'));
}

// Whether the tools were built with AddressSanitizer, whose runtime reads
// /proc as it starts (the tests are built with the same flags).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif

// A file in the root folder, stripped in place: the folder of /in.qim is /.
// The strip runs under chroot, in a root of the test's own that holds
// mentro and the libraries it loads.
TEST(Destinations, AFileInTheRootFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to chroot";
  if (!testing_support::WrapperWords().empty())
    GTEST_SKIP() << "runs the tool in a root of its own";
  if (kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's runtime needs /proc, which the root of its own lacks";
  ScratchDir root;
  const Outcome libraries = testing_support::Run("ldd", {MENTRO_PATH});
  ASSERT_EQ(libraries.status, 0);
  std::vector<std::string> needed = {MENTRO_PATH};
  std::istringstream lines(libraries.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos)
      needed.push_back(line.substr(slash, line.find(' ', slash) - slash));
  }
  for (const std::string& file : needed) {
    const std::string into = root.path() + file;
    std::filesystem::create_directories(std::filesystem::path(into).parent_path());
    std::filesystem::copy_file(file, into, std::filesystem::copy_options::overwrite_existing);
  }
  root.Write("in.qim", kGood);
  const Outcome run =
      testing_support::Run("chroot", {root.path(), MENTRO_PATH, "/in.qim", "/in.qim"});
  EXPECT_EQ(run.out, StrippedLine("/in.qim", "/in.qim"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(root.path() + "/in.qim"), kStripped);
}

// An existing destination that is another file, older or newer than the
// origin, is written in place: the same file (inode) and mode, the copy in
// it; a strip into it that fails leaves it as any failure into another
// file does, emptied and holding what was written.
TEST(Destinations, AnotherExistingFileIsWrittenInPlace) {
  const Bytes bad = fixture::V2File(kData, k8Normal + U32(1) + U32(99) + Hex("04 00"));
  for (const int age : {-100, 100}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(age < 0 ? "older" : "newer") + (fails ? ", failing" : ""));
      ScratchDir dir;
      const std::string origin = dir.Write("in.qim", fails ? bad : kGood);
      const std::string dest = dir.Write("out.qim", Fill(5000, 'o'));
      ASSERT_EQ(chmod(dest.c_str(), 0604), 0);
      const struct timespec times[2] = {{time(nullptr) + age, 0}, {time(nullptr) + age, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, dest.c_str(), times, 0), 0);
      const struct stat before = Stat(dest);
      const Outcome run = Mentro({origin, dest});
      EXPECT_EQ(run.status, fails ? 1 : 0);
      EXPECT_EQ(ReadFile(dest), fails ? fixture::V2File(kData, k8Normal) : kStripped);
      const struct stat after = Stat(dest);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode & 07777, 0604U);
    }
  }
}

// Runs command (words) with a fresh pseudo-terminal as its controlling
// terminal and its standard output: its exit status, and what it wrote on
// the terminal.
Outcome RunOnATerminal(const std::vector<std::string>& command) {
  Outcome outcome;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return outcome;
  const std::string name = ptsname(terminal);
  std::vector<char*> argv(command.size() + 1, nullptr);
  std::transform(command.begin(), command.end(), argv.begin(),
                 [](const std::string& word) { return const_cast<char*>(word.c_str()); });
  const pid_t pid = fork();
  if (pid == 0) {
    // A session of its own, whose first terminal opened becomes its own.
    const int null = open("/dev/null", O_RDWR);
    if (setsid() < 0 || null < 0) _exit(126);
    const int screen = open(name.c_str(), O_RDWR);
    if (screen < 0 || dup2(null, 0) < 0 || dup2(screen, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Read until the terminal is closed on its side (EIO).
  char chunk[4096];
  ssize_t n;
  while ((n = read(terminal, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) outcome.out.append(chunk, static_cast<std::size_t>(n));
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

// A copy and the tools' own lines never share a file: a destination that
// is mentro's standard output, named /dev/stdout or /dev/fd/1, or /dev/tty
// where that is the terminal it prints on, is refused before anything is
// written or emptied, whatever standard output is: a file (its earlier
// lines kept, when it is opened for appending), a pipe or a terminal. What
// only discards (/dev/null as both), another file, and a standard output
// closed from the start (which /dev/stdout then names the null device
// for) are as they were.
TEST(Destinations, StandardOutputIsNoDestination) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", kGood);
  const std::string printed = dir.path() + "/printed.txt";
  const std::string other = dir.path() + "/out.qim";
  const std::string refused = kOpenDest;
  const std::string stripped = StrippedLine(origin, other);
  enum class Out { kFile, kAppended, kPipe, kTerminal, kNull, kClosed };
  const struct {
    const char* name;
    Out out;
    int status;
    std::string dest;
    std::string printed;  // what standard output got
  } cases[] = {
      {"/dev/stdout, a file", Out::kFile, 1, "/dev/stdout", refused},
      {"/dev/fd/1, a file", Out::kFile, 1, "/dev/fd/1", refused},
      {"its own name, a file", Out::kFile, 1, printed, refused},
      {"/dev/stdout, a file opened for appending", Out::kAppended, 1, "/dev/stdout",
       "keep these lines\n" + refused},
      {"/dev/fd/1, a file opened for appending", Out::kAppended, 1, "/dev/fd/1",
       "keep these lines\n" + refused},
      {"/dev/stdout, a pipe", Out::kPipe, 1, "/dev/stdout", refused},
      {"/dev/fd/1, a pipe", Out::kPipe, 1, "/dev/fd/1", refused},
      {"/dev/stdout, a terminal", Out::kTerminal, 1, "/dev/stdout", refused},
      {"/dev/fd/1, a terminal", Out::kTerminal, 1, "/dev/fd/1", refused},
      {"/dev/tty, a terminal", Out::kTerminal, 1, "/dev/tty", refused},
      {"another file, a file", Out::kFile, 0, other, stripped},
      {"another file, a terminal", Out::kTerminal, 0, other, stripped},
      {"/dev/null, the null device", Out::kNull, 0, "/dev/null", ""},
      {"/dev/stdout, closed", Out::kClosed, 1, "/dev/stdout", ""},
  };
  std::vector<std::string> tool = testing_support::WrapperWords();
  tool.push_back(MENTRO_PATH);
  std::string command = "exec";
  for (const std::string& word : tool) command += " " + word;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(other.c_str());
    Outcome run;
    std::string strip = command;
    strip += " " + origin + " " + c.dest;
    if (c.out == Out::kFile || c.out == Out::kAppended) {
      dir.Write("printed.txt", c.out == Out::kAppended ? "keep these lines\n" : "");
      strip += c.out == Out::kAppended ? " >> " : " > ";
      strip += printed;
      run = testing_support::Run("/bin/sh", {"-c", strip});
      run.out = ReadFile(printed);
    } else if (c.out == Out::kPipe) {
      run = testing_support::Run("/bin/sh", {"-c", strip});
    } else if (c.out == Out::kTerminal) {
      std::vector<std::string> words = tool;
      words.insert(words.end(), {origin, c.dest});
      run = RunOnATerminal(words);
      // The terminal ends each line in CR LF.
      for (std::size_t at; (at = run.out.find("\r\n")) != std::string::npos;) run.out.erase(at, 1);
    } else {
      const char* redirect = c.out == Out::kNull ? " >/dev/null" : " >&-";
      run = testing_support::Run("/bin/sh", {"-c", strip + redirect});
    }
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(ReadFile(origin), kGood);
    EXPECT_EQ(Exists(other), c.dest == other);
    if (c.dest == other) {
      EXPECT_EQ(ReadFile(other), kStripped);
    }
  }
}

// Destinations that are no regular file take the copy as it is written.
TEST(Destinations, NullDeviceAndPipe) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", kGood);
  const Outcome into_null = Mentro({origin, "/dev/null"});
  EXPECT_EQ(into_null.out, StrippedLine(origin, "/dev/null"));
  EXPECT_EQ(into_null.status, 0);

  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const testing_support::Started reader = testing_support::Start("cat", {fifo});
  const Outcome into_pipe = Mentro({origin, fifo});
  const Outcome read = testing_support::Wait(reader);
  EXPECT_EQ(into_pipe.out, StrippedLine(origin, fifo));
  EXPECT_EQ(into_pipe.status, 0);
  EXPECT_TRUE(read.out == kStripped);
}

// A write beyond the file-size limit is a failed write, not the end of the
// program: the destination keeps what it got, a replacement is removed.
TEST(Destinations, FileSizeLimit) {
  const Bytes large = kHead + k8Normal + Entry(2, 0x04, 0, Fill(3 << 20, 'L')) + kTrailer;
  const std::string limit = "--fsize=" + std::to_string(1 << 20);
  for (const bool same : {false, true}) {
    SCOPED_TRACE(same ? "same file" : "another file");
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", large);
    const std::string dest = same ? origin : dir.path() + "/out.qim";
    std::vector<std::string> command = {limit, "--"};
    const std::vector<std::string> wrapper = testing_support::WrapperWords();
    command.insert(command.end(), wrapper.begin(), wrapper.end());
    command.insert(command.end(), {MENTRO_PATH, origin, dest});
    const Outcome run = testing_support::Run("prlimit", command);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, FailureLine("Could not write to file"));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ReadFile(origin) == large);
    if (same) {
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.qim"});
    } else {
      const Bytes left = ReadFile(dest);
      EXPECT_GE(left.size(), kHead.size());
      EXPECT_LE(left.size(), std::size_t{1} << 20);
      EXPECT_TRUE(large.compare(0, left.size(), left) == 0) << "not a beginning of the copy";
    }
  }
}

// Runs command (words), true when it ends with status 0.
bool Succeeds(const std::vector<std::string>& command) {
  return testing_support::Run(command[0], {command.begin() + 1, command.end()}).status == 0;
}

// Two file systems number their files alike: a file on one is not the file
// of the same number on the other, and is written in place.
TEST(Destinations, SameNumberOnTwoFileSystems) {
  ScratchDir dir;
  const Mounted a = Mounted::Tmpfs(dir.path() + "/a");
  const Mounted b = Mounted::Tmpfs(dir.path() + "/b");
  if (!a.mounted() || !b.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  const std::string origin = dir.Write("a/f.qim", kGood);
  const std::string dest = dir.Write("b/f.qim", "older contents");
  ASSERT_EQ(chmod(dest.c_str(), 0600), 0);
  const struct stat before = Stat(dest);
  if (Stat(origin).st_ino != before.st_ino) GTEST_SKIP() << "the two numbered their files apart";
  const Outcome run = Mentro({origin, dest});
  EXPECT_EQ(run.out, StrippedLine(origin, dest));
  EXPECT_EQ(ReadFile(origin), kGood);
  EXPECT_EQ(ReadFile(dest), kStripped);
  const struct stat after = Stat(dest);
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not written in place";
  EXPECT_EQ(after.st_mode & 07777, 0600U);
}

// A device that holds a valid file can be read, but a strip of it onto
// itself would replace the device node by a regular file: it is refused,
// and neither node nor device changes.
TEST(Destinations, DeviceNodeIsNotReplaced) {
  ScratchDir dir;
  const Bytes image = kGood + Fill(8192 - kGood.size(), 0);
  const std::string backing = dir.Write("image", image);
  const Outcome attached = testing_support::Run("losetup", {"--find", "--show", backing});
  if (attached.status != 0) GTEST_SKIP() << "no loop device here";
  const std::string device = attached.out.substr(0, attached.out.find('\n'));
  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  const std::string node = dir.path() + "/node";
  const bool made = mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev) == 0;
  if (made) {
    EXPECT_EQ(testing_support::RunTool(KORVAL_PATH, {node}).out, "12345678\n");
    const Outcome run = Mentro({node, node});
    EXPECT_EQ(run.out, kOpenDest);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(S_ISBLK(Stat(node).st_mode));
  }
  EXPECT_TRUE(Succeeds({"losetup", "--detach", device}));
  ASSERT_TRUE(made) << "mknod failed";
  EXPECT_TRUE(ReadFile(backing) == image);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"image", "node"}));
}

}  // namespace

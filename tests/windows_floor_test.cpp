// What only Windows has, through the floor itself and the strip (the tests
// run under Wine): an origin open for reading refuses writers, though
// others may still read, rename or remove it; a destination that another
// program holds open is refused; and a replacement takes its target's
// place by its handle, following its folder when the folder is renamed
// while it is written.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "os.h"
#include "scratch.h"
#include "strip.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;

HANDLE OpenOther(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsFloor, AnOpenOriginRefusesWriters) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", "contents");
  const int fd = qim::os::OpenInput(origin.c_str());
  ASSERT_GE(fd, 0);
  const HANDLE writer = OpenOther(origin, GENERIC_WRITE);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  const HANDLE reader = OpenOther(origin, GENERIC_READ);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  // The tools' own destination, opened on that origin, is told apart but
  // not written.
  bool writable = true;
  const int same = qim::os::OpenForWriting(origin.c_str(), &writable);
  EXPECT_GE(same, 0);
  EXPECT_FALSE(writable);
  if (same >= 0) qim::os::Close(same);
  // Renaming it is still allowed.
  const std::string moved = dir.path() + "\\moved.qim";
  EXPECT_NE(MoveFileExA(origin.c_str(), moved.c_str(), 0), 0);
  qim::os::Close(fd);
  EXPECT_EQ(ReadFile(moved), "contents");
}

// A destination that another program holds open, sharing it for reading
// only, can be neither written nor replaced: the strip is refused before
// anything is written, in place as into another file, and the file stays
// as it was.
TEST(WindowsFloor, ADestinationHeldOpenByAnotherProgramIsRefused) {
  const fixture::Bytes file =
      fixture::V2File(fixture::V2Data(), fixture::Entry(1, 0x04, 0) + fixture::Entry(1, 0x05, 0) +
                                             fixture::Terminator());
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "in place" : "into another file");
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", file);
    const std::string dest = same ? origin : dir.Write("out.qim", "theirs");
    const HANDLE held = CreateFileA(dest.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(qim::Strip(origin.c_str(), dest.c_str(), 1), "Unable to open destination file");
    CloseHandle(held);
    EXPECT_EQ(ReadFile(origin), file);
    EXPECT_EQ(ReadFile(dest), same ? file : "theirs");
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".mentro.", 0), std::string::npos);
      ++entries;
    }
    EXPECT_EQ(entries, same ? 1U : 2U);
  }
}

// A destination that is the program's own standard output is refused
// before anything is written, though the file lets others write it: here
// a file that standard output was made, named as the destination. (cmd
// opens the file it redirects to without letting others write it, which is
// refused anyway.)
TEST(WindowsFloor, StandardOutputIsNoDestination) {
  const fixture::Bytes file =
      fixture::V2File(fixture::V2Data(), fixture::Entry(1, 0x04, 0) + fixture::Terminator());
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", file);
  const std::string printed = dir.Write("printed.txt", "");
  const HANDLE out = CreateFileA(printed.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  std::fflush(stdout);
  const int saved = _dup(1);
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(out), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(_dup2(fd, 1), 0);
  const char* message = qim::Strip(origin.c_str(), printed.c_str(), 1);
  _dup2(saved, 1);
  _close(saved);
  _close(fd);
  EXPECT_STREQ(message, "Unable to open destination file");
  EXPECT_EQ(ReadFile(printed), "");
}

// Writes contents into a fresh replacement of target, names it and puts it
// in the target's place, calling moved() once it is made; true when it took
// that place.
bool Replace(const std::string& target, const std::string& contents,
             const std::function<void()>& moved) {
  const int fd = qim::os::MakeReplacement(target.c_str());
  EXPECT_GE(fd, 0);
  if (fd < 0) return false;
  moved();
  const qim::os::Span span{reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()};
  EXPECT_TRUE(qim::os::WriteGathered(fd, &span, 1));
  EXPECT_TRUE(qim::os::NameReplacement());
  EXPECT_TRUE(qim::os::Close(fd));
  const bool committed = qim::os::CommitReplacement();
  if (committed) {
    EXPECT_TRUE(qim::os::SyncFolder());
  } else {
    qim::os::RemoveReplacement();
  }
  qim::os::EndReplacement();
  return committed;
}

// The path of the file at name, with every link followed, as the strip
// names the target of a replacement.
std::string Final(const std::string& name) {
  char* path = qim::os::FinalPath(name.c_str());
  std::string final = path != nullptr ? path : "";
  std::free(path);
  return final;
}

// The names in folder.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A replacement takes its target's place, by its handle, and leaves nothing
// beside it.
TEST(WindowsFloor, AReplacementTakesItsTargetsPlace) {
  ScratchDir dir;
  const std::string target = dir.Write("in.qim", "old contents");
  EXPECT_TRUE(Replace(Final(target), "new contents", [] {}));
  EXPECT_EQ(ReadFile(target), "new contents");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"in.qim"});
}

// And it follows its folder when the folder is renamed while it is
// written. Wine renames a file by the path it was opened under, so there a
// replacement whose folder moved can be neither committed nor removed:
// that part skips.
TEST(WindowsFloor, AReplacementFollowsItsFolder) {
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (wine) GTEST_SKIP() << "Wine cannot rename a file by its handle once its folder moved";
  ScratchDir parent;
  const std::string folder = parent.path() + "\\dir";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string target = parent.Write("dir\\in.qim", "old contents");
  const std::string moved = folder + "-moved";
  bool renamed = false;
  EXPECT_TRUE(Replace(Final(target), "new contents",
                      [&] { renamed = MoveFileExA(folder.c_str(), moved.c_str(), 0) != 0; }));
  const std::string now = renamed ? moved : folder;
  EXPECT_EQ(ReadFile(now + "\\in.qim"), "new contents");
  EXPECT_EQ(Names(now), std::vector<std::string>{"in.qim"});
  if (!renamed) GTEST_SKIP() << "the folder could not be renamed while a file in it is open";
}

// The access control list of the file at path, in the system's own words
// (SDDL); "" when it cannot be read.
std::string AccessOf(const std::string& path) {
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &security) != ERROR_SUCCESS) {
    return "";
  }
  char* text = nullptr;
  std::string words;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) != 0) {
    words = text;
    LocalFree(text);
  }
  LocalFree(security);
  return words;
}

// Gives the file at path the access control list in sddl.
bool SetAccess(const std::string& path, const char* sddl) {
  PSECURITY_DESCRIPTOR security = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &security,
                                                           nullptr) == 0) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  GetSecurityDescriptorDacl(security, &present, &list, &defaulted);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(security, &control, &revision);
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const bool set = SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT, what,
                                         nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
  LocalFree(security);
  return set;
}

// A strip in place gives the copy the file's access control list, as the
// system's own replacement of a file does, not the folder's: one that lets
// Everyone only read, and one that lets Everyone write, each protected from
// inheritance. One that denies Everyone writing refuses the strip, as a
// read-only file does, and stays as it was. (Wine keeps a list in an
// extended attribute of the file, beside the mode bits it maps it onto.)
TEST(WindowsFloor, AStripInPlaceKeepsTheAccessControlList) {
  const fixture::Bytes file =
      fixture::V2File(fixture::V2Data(), fixture::Entry(1, 0x04, 0) + fixture::Entry(1, 0x05, 0) +
                                             fixture::Terminator());
  const fixture::Bytes stripped =
      fixture::V2File(fixture::V2Data(), fixture::Entry(1, 0x04, 0) + fixture::Terminator());
  const struct {
    const char* sddl;
    bool strips;
  } cases[] = {{"D:P(A;;FA;;;OW)(A;;FR;;;WD)", true},
               {"D:P(A;;FA;;;WD)", true},
               {"D:P(D;;FW;;;WD)(A;;FA;;;WD)", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sddl);
    ScratchDir dir;
    const std::string origin = dir.Write("in.qim", file);
    ASSERT_TRUE(SetAccess(origin, c.sddl));
    const std::string before = AccessOf(origin);
    ASSERT_NE(before, "");
    const char* message = qim::Strip(origin.c_str(), origin.c_str(), qim::kDefaultKeep);
    EXPECT_STREQ(message, c.strips ? nullptr : "Unable to open destination file");
    EXPECT_EQ(AccessOf(origin), before);
    EXPECT_TRUE(ReadFile(origin) == (c.strips ? stripped : file));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"in.qim"});
  }
}

// A replacement that cannot be given the access control list (its handle
// may not write it, as where the file system or our rights refuse): the
// attributes are not given, and the strip would fail.
TEST(WindowsFloor, AnAccessControlListThatCannotBeGiven) {
  ScratchDir dir;
  const std::string origin = dir.Write("in.qim", "contents");
  const std::string other = dir.Write("out.qim", "");
  const int from = qim::os::OpenInput(origin.c_str());
  ASSERT_GE(from, 0);
  const HANDLE handle = CreateFileA(other.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const int to = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY);
  qim::os::FileInfo given{};
  EXPECT_FALSE(qim::os::CopyAttributes(from, to, &given));
  qim::os::Close(to);
  qim::os::Close(from);
}

}  // namespace

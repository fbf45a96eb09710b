// The floor under both tools: the few things they need from the operating
// system, as plain functions that move bytes and answer questions about
// files, and know nothing of the QIM format. Everything above sees only this
// header, which includes no system header. Files are plain int descriptors
// and names are UTF-8 on every platform. What to do with the answers (when
// a destination is the origin, when a replacement is committed, whether a
// file was read in one version) is decided once, above the backends, in
// origin.cpp and destination.cpp.
//
// Each platform family has its own backend:
// - POSIX systems: os_posix.cpp (the program, what an open file answers),
//   os_posix_read.cpp (the input), os_posix_write.cpp (the output) and
//   os_posix_replace.cpp (the replacement, the attributes it is given, and
//   the signals that would leave it behind); what a system offers beyond
//   plain POSIX comes each from a file of its own, chosen by the build
//   (shared/CMakeLists.txt), with a stand-in where it is lacking:
//   os_posix_map.cpp (inputs mapped), os_posix_writev.cpp (gathered
//   writes), and on Linux os_linux_splice.cpp (copies by the kernel),
//   os_linux_watch.cpp (the watch of an input's writers),
//   os_linux_tmpfile.cpp (replacements without a name),
//   os_linux_exchange.cpp (a replacement exchanged with its target),
//   os_linux_o_path.cpp (a folder held without reading it),
//   os_linux_xattr.cpp (extended attributes and ACLs) and
//   os_linux_stamps.cpp (whose clock stamps a file's writes);
// - Windows: os_windows.cpp;
// - the web page's module: os_memory.cpp.
// The stand-ins shared by several: os_no_mapping.cpp (inputs are not
// mapped), os_own_memory.cpp (every input lies in memory of our own),
// os_no_kernel_copy.cpp (the kernel copies nothing between files) and
// os_no_watch.cpp (no writer of a file is reported).
#ifndef QIM_OS_H
#define QIM_OS_H

#include <cstddef>
#include <cstdint>

namespace qim {
namespace os {

// ---- The program -----------------------------------------------------------

// Called first thing in main. Replaces argc and argv by the command line in
// UTF-8 where the platform passes it otherwise (Windows: from its UTF-16
// form), makes standard output show UTF-8, and makes a write beyond the
// file-size limit fail rather than end the program. False when the command
// line cannot be read.
bool StartProgram(int* argc, char*** argv);

// ---- Files -----------------------------------------------------------------

// kNull: the system's null device, which discards what is written to it.
enum class Kind { kRegular, kDirectory, kNull, kOther };

// The descriptor of standard output, on every platform.
constexpr int kStandardOutput = 1;

// What the system tells of an open file.
struct FileInfo {
  Kind kind;
  // volume and index name the file: its device (POSIX) or volume serial
  // number (Windows) and its inode or file index; for a terminal, which
  // several names may lead to (POSIX: /dev/tty, the controlling one),
  // kTerminalVolume and the terminal's own device, or (Windows) the
  // console.
  bool has_identity;
  std::uint64_t volume;
  std::uint64_t index;
  std::int64_t size;  // of a regular file
  // When the contents were last written, in nanoseconds since 1970 (UTC),
  // as exact as the file system keeps it: whole seconds on some, two on
  // FAT, a tick of the kernel's clock on others.
  std::int64_t modified;
  std::uint64_t links;  // names the file has; 0 once it is removed or replaced
  // Owner, group and permission bits (POSIX), or the file attributes
  // (Windows, in permissions).
  std::uint32_t owner;
  std::uint32_t group;
  std::uint32_t permissions;
};

// What FileInfo::volume is for a terminal: no file system's number.
constexpr std::uint64_t kTerminalVolume = ~std::uint64_t{0};

// False when the system tells nothing of fd.
bool Inspect(int fd, FileInfo* info);

// Closes fd; false when the system reports that closing failed (for a file
// written, data that may not have reached it).
bool Close(int fd);

// The path of the file that name leads to, with every symbolic link
// followed, as a malloc'ed string; null when name leads to no file. Two
// names lead to the same directory entry exactly when these are equal.
char* FinalPath(const char* name);

// ---- The input -------------------------------------------------------------

// Opens an existing file for reading, untranslated; -1 when it cannot be
// opened. Where the system lets a reader refuse writers (Windows), others
// may still read the file, and rename or remove it, but not write it
// while it is open.
int OpenInput(const char* name);

enum class Size { kKnown, kDirectory, kUnknown };

// The size of the open file, found by seeking to its end (Windows: as the
// file system reports it): kKnown with *length set, kDirectory, or kUnknown
// when it has none (a pipe, a terminal).
Size InputSize(int fd, std::int64_t* length);

// Reads up to length bytes from offset into buffer, whatever the position
// of fd. Returns the number read, fewer than length only at the end of the
// file; -1 when reading failed.
std::int64_t ReadAt(int fd, std::int64_t offset, void* buffer, std::size_t length);

// True where regular files are mapped (MapInput) rather than read.
bool MapsFiles();

// Maps the first length bytes of the regular file behind fd into length + 1
// bytes of memory, the last one 0. Null when mapping is not possible here.
void* MapInput(int fd, std::size_t length);
// Releases a buffer from MapInput.
void UnmapInput(void* buffer, std::size_t length);

// Runs walk(context). False when the pages of a mapped input vanished
// underneath it, because another program truncated the file; walk was then
// cut short.
bool Guarded(void (*walk)(void* context), void* context);

// ---- Writers of the input -------------------------------------------------

// Where the system reports writes to a file (Linux: inotify), one open
// regular file at a time can be watched for them: writes by anyone, through
// any descriptor, whatever the granularity of the file's timestamps. Not
// reported: writes through a shared mapping, and writes from another
// machine to a network file system.

// Starts watching the open file fd, which name leads to, for writes of its
// contents; false when no watch can be had (the system offers none, fd is
// no regular file, or the limit of watches is reached): nothing is watched
// then.
bool WatchWrites(int fd, const char* name);
// True when a write of the watched file was reported since WatchWrites, or
// when reports may have been lost.
bool WritesSeen();
// Ends the watch, if there is one.
void EndWatch();

// ---- When a write moves a file's time of writing --------------------------

// How the writes of an open regular file are stamped with their time, as
// far as the system tells.
enum class Stamps {
  // No one can write the file while it is open here (Windows, whose inputs
  // refuse writers; the web page's memory): nothing is to be guarded.
  kNoWriter,
  // By this system's clock, as FileClockNow reads it: a file system of
  // this machine, whose times may be as coarse as two seconds (FAT).
  kHere,
  // The same, where the file system keeps nanoseconds wherever a time has
  // a sub-second part (ext4, XFS, Btrfs, tmpfs, F2FS).
  kHereFine,
  // kHereFine, and every write after a look at the file's times (Inspect)
  // stamps a time of its own, even within one tick of the clock (Linux
  // 6.13 and later, on ext4, XFS, Btrfs and tmpfs).
  kHereEveryWrite,
  // By a clock elsewhere, whose now cannot be read here: a network file
  // system's server, a FUSE daemon, a file system not known to be this
  // machine's.
  kElsewhere,
};
Stamps HowStamped(int fd);

// The time now, as FileInfo::modified tells times, by the clock that
// stamps the writes of this system's file systems, or a little before.
std::int64_t FileClockNow();

// Waits for about nanoseconds.
void Pause(std::int64_t nanoseconds);

// ---- The output ------------------------------------------------------------

// Opens name for writing as it is, creating it (mode 0666 less the umask)
// when it does not exist; nothing is emptied, and a terminal opened so does
// not become the program's own. Where a reader of the file refuses writers
// (Windows), it is opened to be inspected only, and *writable is false;
// then it is refused (-1) when it is read-only, or when another program
// holds it open without letting it be replaced. -1 when it cannot be
// opened.
int OpenForWriting(const char* name, bool* writable);

// Empties the open file.
bool Truncate(int fd);

// Consecutive bytes to write, one of several.
struct Span {
  const std::uint8_t* data;
  std::size_t length;
};

// Writes the count spans to fd, in order and whole, after everything
// written before, in as few calls as the system allows. False when the file
// did not take them all.
bool WriteGathered(int fd, const Span* spans, int count);

// Copies up to length bytes of the regular file in, from offset on, to out
// after everything written to it before, inside the kernel, without
// passing them through our memory. Returns how many it copied: fewer than
// length (0 too) where the kernel cannot copy between the two or fails,
// the rest then to be written as usual. Always 0 where the system offers
// no such copy.
std::int64_t KernelCopy(int in, std::int64_t offset, int out, std::int64_t length);

// Makes what was written to fd durable.
bool Sync(int fd);

// ---- The replacement -------------------------------------------------------

// A replacement is a fresh file made beside a target file, to take the
// target's place in one step once it is complete. Every step happens in the
// target's folder, which is held open from the moment the replacement is
// made: the folder may be renamed or moved meanwhile, and a folder removed
// makes the steps fail. One replacement at a time.

// Makes the replacement of the file at target, a path with every link
// followed (FinalPath), readable and writable by its owner only. The
// folder is held by a descriptor that needs no right to list it, where the
// system has one (Linux: O_PATH), so that a folder its user may write and
// search but not read serves too. Where the
// system offers it (Linux's O_TMPFILE, where the file system has it), it
// has no name yet, so that nothing of it is left if the program dies;
// otherwise it is named ".mentro.XXXXXX" (on Windows also hidden). target
// must stay valid until EndReplacement. Returns its descriptor; -1 when
// none could be made.
int MakeReplacement(const char* target);
// What the name of a named replacement begins with.
constexpr char kReplacementPrefix[] = ".mentro.";

// Gives an unnamed replacement a fresh ".mentro." name beside the target
// (a named one keeps its own). Its descriptor may be closed from then on.
bool NameReplacement();

// Puts the named replacement in the place of the target, in one step.
bool CommitReplacement();

// How an exchange of the replacement with the file at its target's place
// went.
enum class Exchange { kDone, kNotOffered, kFailed };

// Exchanges the named replacement and the file at the target's place in
// one step, where the system and the file system offer it (Linux's
// RENAME_EXCHANGE): the target's name then leads to the replacement, and
// the replacement's name to the file that was at the target's place. Done
// again, it puts both back. Nothing changes unless it is kDone.
Exchange ExchangeReplacement();

// Gives the replacement fd what the user set on the file from, the origin:
// owner and group where the system lets us (else the replacement stays
// ours, in from's group where we may give it that), permissions, and
// (where the system has them) its ACLs and extended attributes, and no ACL
// that from lacks (one inherited from the folder); on Windows its access
// control list, with its protection from inheritance, and its hidden,
// system and archive attributes. *given is what the system told of from as
// they were taken. False when the permissions or an ACL could not be given
// or taken off: the replacement could then let others do what the origin
// did not. An extended attribute that the file system or our rights refuse
// is left out.
bool CopyAttributes(int from, int fd, FileInfo* given);

// What the system tells now of the file at the target's place in its
// folder (a symbolic link there is not followed); false when there is none.
bool InspectTarget(FileInfo* info);
// The same of the file under the replacement's name: after an exchange,
// the one that was at the target's place.
bool InspectReplacementName(FileInfo* info);

// Makes what was done in the target's folder durable: the replacement's
// new name there. Where the folder may not be read, and so not synced, the
// whole file system the replacement is on is synced instead.
bool SyncFolder();

// Removes the replacement's name, if it has one.
bool RemoveReplacement();

// Lets the replacement and its folder go.
void EndReplacement();

// While interruptions are held, the signals and console events that end the
// program wait; RemoveOnInterruption is called only then. Once it is armed
// (RemoveOnInterruption(true)), until it is disarmed (false), an
// interruption that ends the program removes the replacement's name first,
// then ends the program as it would have; an interruption that was being
// ignored stays ignored.
void HoldInterruptions();
void ReleaseInterruptions();
void RemoveOnInterruption(bool arm);

}  // namespace os
}  // namespace qim

#endif  // QIM_OS_H

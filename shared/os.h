// The floor under both tools: the few things they need from the operating
// system, as plain functions that move bytes and answer questions about
// files, and know nothing of the QIM format. Each platform family has its own
// backend: POSIX systems os_posix.cpp (the program, files),
// os_posix_read.cpp (the input, and its mapping) and os_posix_write.cpp (the
// output, signals); Windows os_windows.cpp; the web page's module
// os_memory.cpp. Where inputs are not mapped, os_no_mapping.cpp says so, and
// os_own_memory.cpp serves every input held in memory of our own; where the
// kernel copies nothing between files, os_no_kernel_copy.cpp says so.
// Everything above sees only this header, which includes no system header.
// Files are plain int descriptors and names are UTF-8 on every platform.
// What to do with the answers (when a destination is the origin, when a
// replacement is committed) is decided once, above the backends, in
// destination.cpp.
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

enum class Kind { kRegular, kDirectory, kOther };

// What the system tells of an open file.
struct FileInfo {
  Kind kind;
  bool has_identity;     // volume and index below name the file
  std::uint64_t volume;  // device (POSIX) or volume serial number (Windows)
  std::uint64_t index;   // inode (POSIX) or file index (Windows)
  std::int64_t size;     // of a regular file
  // When the contents were last written, and (POSIX) when anything of the
  // file last changed, to the nanosecond where the system keeps it, in
  // units of the system's own: only to be compared.
  std::int64_t modified;
  std::int64_t changed;
  std::uint64_t links;  // names the file has; 0 once it is removed or replaced
  // What a replacement keeps: owner, group and permission bits (POSIX), or
  // the file attributes (Windows, in permissions).
  std::uint32_t owner;
  std::uint32_t group;
  std::uint32_t permissions;
};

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

// ---- The output ------------------------------------------------------------

// Opens name for writing as it is, creating it (mode 0666 less the umask)
// when it does not exist; nothing is emptied. Where a reader of the file
// refuses writers (Windows), it is opened to be inspected only, and
// *writable is false. -1 when it cannot be opened.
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

// Gives fd the owner, group and permissions (Windows: the hidden, system
// and archive attributes) of like, as far as the system lets us.
bool KeepAttributes(int fd, const FileInfo& like);

// Makes what was written to fd durable.
bool Sync(int fd);

// ---- The replacement -------------------------------------------------------

// A replacement is a fresh file made beside a target file, to take the
// target's place in one step once it is complete. Every step happens in the
// target's folder, which is held open from the moment the replacement is
// made: the folder may be renamed or moved meanwhile, and a folder removed
// makes the steps fail. One replacement at a time.

// Makes the replacement of the file at target, a path with every link
// followed (FinalPath), readable and writable by its owner only. Where the
// system offers it (Linux's O_TMPFILE, where the file system has it), it
// has no name yet, so that nothing of it is left if the program dies;
// otherwise it is named ".mentro.XXXXXX" (on Windows also hidden). target
// must stay valid until EndReplacement. Returns its descriptor; -1 when
// none could be made.
int MakeReplacement(const char* target);

// Gives an unnamed replacement a fresh ".mentro." name beside the target
// (a named one keeps its own). Its descriptor may be closed from then on.
bool NameReplacement();

// Puts the named replacement in the place of the target, in one step.
bool CommitReplacement();

// Makes what was done in the target's folder durable: the replacement's
// new name there.
bool SyncFolder();

// Removes the replacement's name, if it has one.
bool RemoveReplacement();

// Lets the replacement and its folder go.
void EndReplacement();

// While interruptions are held, the signals and console events that end the
// program wait; RemoveOnInterruption is called only then. An interruption
// that ends the program removes the replacement's name first, while armed,
// then ends the program as it would have; an interruption that was being
// ignored stays ignored.
void HoldInterruptions();
void ReleaseInterruptions();
void RemoveOnInterruption(bool armed);

}  // namespace os
}  // namespace qim

#endif  // QIM_OS_H

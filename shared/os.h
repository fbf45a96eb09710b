// What the tools need from the operating system, behind a handful of plain
// functions. Each platform family has its own backend (os_posix.cpp,
// os_windows.cpp); everything else sees only this header, which includes no
// system header. File names are UTF-8 on every platform.
#ifndef QIM_OS_H
#define QIM_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qim {
namespace os {

// ---- The program ---------------------------------------------------------

// Replaces argc and argv by the command line in UTF-8, where the platform
// passes it otherwise (Windows: from its UTF-16 form), and makes standard
// output show UTF-8. Called first thing in main.
void StartProgram(int* argc, char*** argv);

// ---- The input -------------------------------------------------------------

// Opens a file for reading as an untranslated stream; null when it cannot be
// opened.
std::FILE* OpenInput(const char* name);

// The descriptor behind an open stream, as the loader takes it.
int Descriptor(std::FILE* file);

enum class Size { kKnown, kDirectory, kUnknown };

// The size of the open stream's file, taken by seeking to its end and back
// to its start: kKnown with *length set, kDirectory, or kUnknown when it has
// no size (a pipe, a terminal).
Size InputSize(std::FILE* file, std::int64_t* length);

// Maps the first length bytes of the file behind fd into length + 1 bytes of
// memory, the last one 0. Null when mapping is not possible here.
void* MapInput(int fd, std::size_t length);
// Releases a buffer from MapInput.
void UnmapInput(void* buffer, std::size_t length);
// Reads the first length bytes of the file behind fd into buffer, whatever
// the descriptor's position; false when fewer could be read.
bool ReadInput(int fd, void* buffer, std::size_t length);

// Runs walk(context) over the loaded input and returns its result, or lost
// when the pages of a mapped input vanished underneath it because another
// program truncated the file.
const char* Guarded(const char* (*walk)(void* context), void* context, const char* lost);

// ---- The output --------------------------------------------------------------

// One destination is open at a time. Ranges of the loaded input are written
// to it in order; a replacement is committed or discarded when it is closed.
enum class Result {
  kDone,
  kFailed,     // could not be opened, written, flushed or committed
  kInputLost,  // the input ended early: another program truncated it
};

// Opens name for writing, created (mode 0666 less the umask) or emptied.
// When name turns out to be the file behind input itself, by whatever name
// or link, the copy goes to a fresh replacement file in the folder of its
// final target, and the target keeps its contents until the replacement is
// committed. Signals that end the program remove an open replacement.
Result OpenOutput(const char* name, std::FILE* input);

// Writes bytes [from, to) of the loaded input after everything written
// before. Small ranges may wait to be written together.
Result WriteOutput(std::int64_t from, std::int64_t to);

// Writes out whatever waits.
Result FlushOutput();

// Closes the destination. A replacement is made durable and put in place of
// its target when complete is true, and removed otherwise; call this only
// after the input has been released, since some systems cannot replace a
// file that is open. kFailed when closing or committing failed.
Result CloseOutput(bool complete);

}  // namespace os
}  // namespace qim

#endif  // QIM_OS_H

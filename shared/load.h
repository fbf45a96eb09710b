// The whole-file loader: a file into the file buffer of qim.h, mapped where
// the system maps files, else read into memory of our own.
#ifndef QIM_LOAD_H
#define QIM_LOAD_H

#include <cstdint>

#include "qim.h"

namespace qim {

// Whole-file loader: returns length + 1 bytes holding the file's first
// length bytes and a zero byte, or null when they could not be read (always
// null for a length of 0). The contents are mapped where the system can map
// the file, else read from descriptor fd, which stays open. It keeps the
// form of the system's mapping call, which the format's readers were first
// written against, so that a call of one in code written for the other
// means the same: every caller passes no address, 0 as protection, flags
// and offset, and only length and fd are used. The namespace keeps it apart
// from the system's own mmap.
void* mmap(void* addr, std::int32_t length, std::int32_t prot, std::int32_t flags, std::int32_t fd,
           std::int32_t offset);
// Releases a buffer obtained from qim::mmap, in the way mmap obtained it;
// returns 0, as the system's munmap does on success.
int munmap(void* buffer, std::int32_t length);

// Messages for a file that exists and opened but cannot be loaded.
extern const char kLoadDirectory[];
extern const char kLoadNoSize[];
extern const char kLoadTooLarge[];
extern const char kLoadFailed[];
extern const char kLoadNoMemory[];

// The size of the open file, which fits the file buffer: null with *length
// set, or kLoadDirectory, kLoadNoSize (also for a file that holds more than
// its reported size, such as /dev/zero), kLoadTooLarge.
const char* MeasureFile(int fd, std::int64_t* length);

// What of a file to load: what korval's walks need (where the system maps
// files, the whole file, mapped, of which only what a walk touches is ever
// read; elsewhere the header and data section of a version-2 file and the
// whole of any other); the whole file; or its first kSpriteBase bytes (the
// magic and the sprite location offset).
enum class Load { kWhatWalksNeed, kWhole, kHead };

// Measures the open file, loads part of it (_file_loaded bytes, of
// _file_length) and sets the cursor to 0. Returns null on success (an
// empty file loads as a null buffer of length 0) or one of the kLoad
// messages, with nothing loaded.
const char* LoadFile(int fd, Load part = Load::kWhatWalksNeed);
// Releases the loaded file and clears the file buffer.
void ReleaseFile();

}  // namespace qim

#endif  // QIM_LOAD_H

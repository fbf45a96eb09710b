// The ID a QIM file declares, and the bytes that make up its checksum.
#ifndef KORVAL_IDENTIFY_H
#define KORVAL_IDENTIFY_H

#include <cstdint>

#include "md5.h"

namespace qim {

// Finds the first ID record of the file and stores its ID. Null on success;
// otherwise a constant message, with the ID left at 0.
const char* GetKorval(const char* name, std::uint32_t* id);

// Moves the cursor over the pixel data of a version-1 real sprite: length
// stored bytes when the type has the stored bit, else a code stream that
// decodes to length bytes. A negative length moves the cursor back.
void SkipSpriteData(std::uint8_t type, std::int32_t length);

// Appends the checksummed bytes of the file to state: the header and data
// section of a version-2 file, every byte of any other. Null on success;
// otherwise a constant message, with nothing appended.
const char* GetMD5(const char* name, md5_state_s* state);

// How many of the file's first bytes GetMD5 appends, in count, from its
// first bytes alone: for whoever hashes them as they are read (the web
// page). Null on success; otherwise GetMD5's message for the file.
const char* GetChecksummedCount(const char* name, std::uint32_t* count);

}  // namespace qim

#endif  // KORVAL_IDENTIFY_H

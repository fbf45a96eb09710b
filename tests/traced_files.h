// The files that the fault and interruption tests strip under strace: small
// ones, whose kept entries are gathered into one write, and ones with kept
// entries large enough to be written on their own.
#ifndef QIM_TESTS_TRACED_FILES_H
#define QIM_TESTS_TRACED_FILES_H

#include "fixture.h"

namespace traced_files {

using fixture::Bytes;

inline const Bytes kHead = fixture::V2File(fixture::V2Data(), "");
inline const Bytes kLarge1 = fixture::Entry(1, 0x04, 0, fixture::Fill(3 << 20, 'L'));
inline const Bytes kLarge2 = fixture::Entry(2, 0x04, 0, fixture::Fill(300000, 'M'));
inline const Bytes kKept = fixture::Entry(1, 0x04, 0);
inline const Bytes kDropped = fixture::Entry(1, 0x05, 0);

inline const Bytes kSmallFile = kHead + kKept + kDropped + fixture::Terminator();
inline const Bytes kLargeFile = kHead + kLarge1 + kDropped + fixture::Terminator();

// A file of small entries over three windows, every other one kept, their
// bodies filled with fill; and what the default mask keeps of it.
inline Bytes ManyWindows(char fill, bool stripped = false) {
  Bytes file = kHead;
  for (std::uint32_t i = 1; i <= 100000; ++i) {
    if (i % 2 == 1 || !stripped)
      file += fixture::Entry(i, i % 2 == 1 ? 0x04 : 0x05, 0, Bytes(20, fill));
  }
  return file + fixture::Terminator();
}

}  // namespace traced_files

#endif  // QIM_TESTS_TRACED_FILES_H

// Builds QIM files for tests from readable parts: records, sprite entries
// and headers, concatenated as byte strings.
#ifndef QIM_TESTS_FIXTURE_H
#define QIM_TESTS_FIXTURE_H

#include <cstdint>
#include <string>

namespace fixture {

using Bytes = std::string;

// Bytes from hexadecimal pairs separated by spaces: Hex("04 00 FF").
Bytes Hex(const std::string& text);
Bytes U16(std::uint32_t value);  // little-endian
Bytes U32(std::uint32_t value);  // little-endian
Bytes Fill(std::size_t count, char byte = '\x5A');
// Lowercase hexadecimal digits of bytes, two per byte: a digest as printed.
std::string HexDigits(const Bytes& bytes);

// The ten bytes that open a version-2 file.
Bytes Magic();

// Version-1 records (2-byte sizes).
Bytes V1First();                                       // size 4, type FF, 4 bytes
Bytes V1NonImage(const Bytes& payload);                // size, FF, payload (kind first)
Bytes V1Id(std::uint32_t id);                          // ID record, ID bytes in file order
Bytes V1Stored(std::uint8_t type, const Bytes& data);  // real sprite, stored data
Bytes V1Coded(std::uint8_t type, std::uint16_t decoded, const Bytes& stream);

// Version-2 data-section records (4-byte sizes).
Bytes V2First();
Bytes V2NonImage(const Bytes& payload);
Bytes V2Id(std::uint32_t id);
// A data section of the first record and an ID record.
Bytes V2Data(std::uint32_t id = 0x12345678);

// Sprite section entries: ID, size (2 + rest), type, zoom, rest.
Bytes Entry(std::uint32_t id, std::uint8_t type, std::uint8_t zoom, const Bytes& rest = Fill(6));
Bytes Terminator();

// A version-2 file: magic, sprite location offset, byte 14, the data section
// and whatever follows it (the sprite section and trailer).
Bytes V2File(const Bytes& data_section, const Bytes& sprite_section);
// A version-2 header that puts the sprite section at 14 + offset, and what
// follows it.
Bytes V2Header(std::uint32_t offset, const Bytes& rest = "");

// What the tools print.
extern const char kLicenceNotice[];  // the two lines that end both usage texts
std::string FailureLine(const std::string& message);
std::string StrippedLine(const std::string& origin, const std::string& dest);

}  // namespace fixture

#endif  // QIM_TESTS_FIXTURE_H

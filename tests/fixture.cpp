/*
 * Builds test input by joining byte strings, from hex pairs and little-endian integers up through
 * sized records and entries to whole files. The pieces are not checked against each other, so
 * tests can also join them into malformed files. The functions share no mutable state and can be
 * called in any order.
 */
#include "fixture.h"

#include <sstream>

namespace fixture {

// Each whitespace-separated token gives one byte, so the spaces matter: "04 00" gives two bytes,
// "0400" only the low one, 00. A token that does not start as a hex number makes std::stoul throw.
Bytes Hex(const std::string& text) {
  std::istringstream in(text);
  Bytes out;
  std::string pair;
  while (in >> pair) out += static_cast<char>(std::stoul(pair, nullptr, 16));
  return out;
}

Bytes U16(std::uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}

Bytes U32(std::uint32_t value) { return U16(value & 0xFFFF) + U16(value >> 16); }

Bytes Fill(std::size_t count, char byte) { return Bytes(count, byte); }

std::string HexDigits(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 8F would otherwise be negative and index before
    // kDigits.
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

Bytes Magic() { return Hex("00 00 51 49 4D 82 0D 0A 1A 0A"); }

namespace {
// The ID goes in high byte first, unlike the sizes: 0x8F314E20 gives 08 00 8F 31 4E 20.
Bytes IdPayload(std::uint32_t id) {
  return Hex("08 00") + static_cast<char>(id >> 24) + static_cast<char>(id >> 16 & 0xFF) +
         static_cast<char>(id >> 8 & 0xFF) + static_cast<char>(id & 0xFF);
}
}  // namespace

Bytes V1First() { return Hex("04 00 FF 00 00 00 00"); }
// The size leaves out the type byte FF; an ID payload of 6 bytes gives 06 00 FF.
Bytes V1NonImage(const Bytes& payload) {
  return U16(static_cast<std::uint32_t>(payload.size())) + '\xFF' + payload;
}
Bytes V1Id(std::uint32_t id) { return V1NonImage(IdPayload(id)); }
// Here the size does count the type and the seven zeros: 30 data bytes give 38, written 26 00.
Bytes V1Stored(std::uint8_t type, const Bytes& data) {
  return U16(static_cast<std::uint32_t>(8 + data.size())) + static_cast<char>(type) + Fill(7, 0) +
         data;
}
// The size comes from the decoded length, not from the stream: 200 gives 208, whatever stream
// holds.
Bytes V1Coded(std::uint8_t type, std::uint16_t decoded, const Bytes& stream) {
  return U16(8U + decoded) + static_cast<char>(type) + Fill(7, 0) + stream;
}

Bytes V2First() { return Hex("04 00 00 00 FF 00 00 00 00"); }
Bytes V2NonImage(const Bytes& payload) {
  return U32(static_cast<std::uint32_t>(payload.size())) + '\xFF' + payload;
}
Bytes V2Id(std::uint32_t id) { return V2NonImage(IdPayload(id)); }
Bytes V2Data(std::uint32_t id) { return V2First() + V2Id(id); }

Bytes Entry(std::uint32_t id, std::uint8_t type, std::uint8_t zoom, const Bytes& rest) {
  return U32(id) + U32(static_cast<std::uint32_t>(2 + rest.size())) + static_cast<char>(type) +
         static_cast<char>(zoom) + rest;
}
Bytes Terminator() { return U32(0); }

Bytes V2File(const Bytes& data_section, const Bytes& sprite_section) {
  // The offset counts from byte 14 and includes the zero byte there: 20 bytes of data give 21, so
  // sprites start at byte 35. The zero must stay a char, as the literal "\x00" would append
  // nothing.
  return V2Header(static_cast<std::uint32_t>(1 + data_section.size())) + '\x00' + data_section +
         sprite_section;
}

Bytes V2Header(std::uint32_t offset, const Bytes& rest) { return Magic() + U32(offset) + rest; }

const char kLicenceNotice[] =
    "Copyright (c) 2026 the korval and mentro developers.\n"
    "Free software under the MIT License, provided without warranty.\n";

std::string FailureLine(const std::string& message) {
  return "Unable to get requested information: " + message + "\n";
}

std::string StrippedLine(const std::string& origin, const std::string& dest) {
  return "Stripped " + origin + " into " + dest + " successfully\n";
}

}  // namespace fixture

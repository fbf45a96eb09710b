// korval and mentro as a WebAssembly module for the web page: the same
// operations on the one file the page declares and reads on request, the
// census of what a strip keeps, and the words and rules of the command
// lines that the page shows and applies. Each operation returns null on
// success or the message that the tools print in their failure line. A
// module instance serves one file.
#include <cstdint>

#include "identify.h"
#include "load.h"
#include "md5.h"
#include "origin.h"
#include "os_memory.h"
#include "qim.h"
#include "selection.h"
#include "strip.h"
#include "tool.h"

// Exported to the page under the function's own name.
#define QIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Where results go: the ID (4 bytes) or the digest (16 bytes).
std::uint8_t result[16];

qim::Census census;

// What the page hashed of the file as it read it.
md5_state_s hashed;

}  // namespace

// The file of length bytes that the operations read, through qim.read.
QIM_EXPORT void qim_open(std::uint32_t length) { qim::os::DeclareInput(length); }

QIM_EXPORT std::uint8_t* qim_result() { return result; }

// The ID the file declares, as a 32-bit number at qim_result().
QIM_EXPORT const char* qim_id() {
  std::uint32_t id = 0;
  const char* message = qim::GetKorval(qim::os::kInputName, &id);
  for (int i = 0; i < 4; ++i) result[i] = static_cast<std::uint8_t>(id >> (8 * i));
  return message;
}

// The MD5 checksum of the file's content, 16 bytes at qim_result().
QIM_EXPORT const char* qim_checksum() {
  md5_state_s state;
  md5_init(&state);
  const char* message = qim::GetMD5(qim::os::kInputName, &state);
  if (message == nullptr) md5_finish(&state, result);
  return message;
}

// The checksum as the file is read: how many of its first bytes the
// checksum covers, as a 32-bit number at qim_result() (or the message of
// qim_checksum for a file whose header tells an impossible count); pages
// for them, which the page fills as it reads them; a hash begun afresh,
// of pieces in memory, in order, by qim_hash; and the digest of what was
// hashed, 16 bytes at qim_result(). The page's later answers read those first bytes from the
// pages it filled.
QIM_EXPORT const char* qim_checksummed_count() {
  std::uint32_t count = 0;
  const char* message = qim::GetChecksummedCount(qim::os::kInputName, &count);
  for (int i = 0; i < 4; ++i) result[i] = static_cast<std::uint8_t>(count >> (8 * i));
  return message;
}
QIM_EXPORT std::uint8_t* qim_prepare_input(std::uint32_t count) {
  return qim::os::PrepareInput(count);
}
QIM_EXPORT void qim_begin_hash() { md5_init(&hashed); }
QIM_EXPORT void qim_hash(const std::uint8_t* bytes, std::uint32_t count) {
  md5_append(&hashed, bytes, static_cast<int>(count));
}
QIM_EXPORT void qim_hashed() { md5_finish(&hashed, result); }

// 1 when the file is container version 2, whatever else it holds: a strip
// may be asked for before its census is taken; else 0.
QIM_EXPORT std::uint32_t qim_version2() {
  bool v2 = false;
  qim::WalkFile(
      qim::os::kInputName, "",
      [&v2]() -> const char* {
        v2 = qim::IsContainerV2();
        return nullptr;
      },
      qim::Load::kHead);
  return v2 ? 1 : 0;
}

// The stripped copy, handed to the page's qim.output in pieces.
QIM_EXPORT const char* qim_strip(std::uint32_t keep) {
  return qim::Strip(qim::os::kInputName, qim::os::kOutputName, keep | qim::kDefaultKeep);
}

// The census of what a strip of the file keeps, as the strip walks it;
// then, by the keep mask's bit (0 to 31), how many real sprites and bytes
// fall on it, how many non-image entries there are, and the length of the
// copy under a keep mask, to the byte what qim_strip writes.
QIM_EXPORT const char* qim_census() { return qim::TakeCensus(qim::os::kInputName, &census); }
QIM_EXPORT std::uint32_t qim_census_sprites(std::uint32_t bit) {
  return bit < 32 ? census.sprites[bit] : 0;
}
QIM_EXPORT std::uint32_t qim_census_bytes(std::uint32_t bit) {
  return bit < 32 ? census.bytes[bit] : 0;
}
QIM_EXPORT std::uint32_t qim_census_non_image() { return census.non_image; }
QIM_EXPORT std::uint32_t qim_census_always() { return census.always; }
QIM_EXPORT std::uint32_t qim_stripped_size(std::uint32_t keep) {
  return qim::StrippedSize(census, keep | qim::kDefaultKeep);
}

// A census taken by another instance, put into this one, so that
// qim_stripped_size answers from it.
QIM_EXPORT void qim_census_put(std::uint32_t bit, std::uint32_t sprites, std::uint32_t bytes) {
  if (bit >= 32) return;
  census.sprites[bit] = sprites;
  census.bytes[bit] = bytes;
}
QIM_EXPORT void qim_census_put_rest(std::uint32_t non_image, std::uint32_t always) {
  census.non_image = non_image;
  census.always = always;
}

// The keep mask's bit for a depth and a zoom level, by their names'
// indices below, and its index (0 to 31), as the census counts by it; 0
// for indices out of range.
QIM_EXPORT std::uint32_t qim_keep_bit(std::uint32_t depth, std::uint32_t zoom) {
  if (depth >= qim::kDepthCount || zoom >= qim::kZoomLevels) return 0;
  return qim::KeepBit(qim::kDepths[depth].depth_class, zoom);
}
QIM_EXPORT std::uint32_t qim_keep_bit_index(std::uint32_t depth, std::uint32_t zoom) {
  if (depth >= qim::kDepthCount || zoom >= qim::kZoomLevels) return 0;
  return (qim::kDepths[depth].depth_class + zoom) % 32;
}

QIM_EXPORT const char* qim_depth_name(std::uint32_t depth) {
  return depth < qim::kDepthCount ? qim::kDepths[depth].name : nullptr;
}

QIM_EXPORT const char* qim_zoom_name(std::uint32_t zoom) {
  return zoom < qim::kZoomLevels ? qim::zoom[zoom] : nullptr;
}

QIM_EXPORT const char* qim_version() { return qim::kVersion; }

// The keep mask that every copy starts from.
QIM_EXPORT std::uint32_t qim_default_keep() { return qim::kDefaultKeep; }

// What the tools say of a file that cannot be read (changed or removed),
// and of one that memory cannot be had for.
QIM_EXPORT const char* qim_read_failed() { return qim::kLoadFailed; }
QIM_EXPORT const char* qim_no_memory() { return qim::kLoadNoMemory; }

// The tools' lines, as printf formats: a failure, with its message, and a
// strip that succeeded, with the origin's and destination's names.
QIM_EXPORT const char* qim_failure_line() { return qim::kFailureLine; }
QIM_EXPORT const char* qim_stripped_line() { return qim::kStrippedLine; }

// The longest file the tools take, and what they say of a longer one.
QIM_EXPORT std::uint32_t qim_max_file_length() {
  return static_cast<std::uint32_t>(qim::kMaxFileLength);
}
QIM_EXPORT const char* qim_too_large() { return qim::kLoadTooLarge; }

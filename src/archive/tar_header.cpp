#include "archive/tar_header.h"

#include <optional>

#include "support/trace.h"

XRSM_TRACE_UNIT("archive/tar_header");

namespace Vantle::Archive {
namespace {

struct OctalField {
  size_t offset;
  size_t length;
  uint64_t maximum;
};

// The numeric fields the signature rests on, in header order.
constexpr OctalField kSignatureFields[] = {
    {100, 8, 0xFFFFFFFFull},  // mode
    {124, 12, UINT64_MAX},    // size
    {136, 12, UINT64_MAX},    // mtime
    {148, 8, 0xFFFFFFFFull},  // checksum
};

static_assert(kSignatureFields[3].offset + kSignatureFields[3].length <= kTarBlockSize);

// Reads one octal field: leading spaces, at least one digit, then NUL, space
// or the end of the field. Twelve octal digits are 36 bits, so no overflow.
std::optional<uint64_t> ReadOctal(const uint8_t* a_field, size_t a_length) noexcept {
  size_t position = 0;
  while (position < a_length && a_field[position] == ' ') ++position;
  uint64_t value = 0;
  size_t digits = 0;
  while (position < a_length && a_field[position] >= '0' && a_field[position] <= '7') {
    value = value * 8 + (a_field[position] - '0');
    ++position;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (position < a_length && a_field[position] != '\0' && a_field[position] != ' ') return std::nullopt;
  return value;
}

}  // namespace

bool IsTarHeader(const uint8_t* a_bytes, size_t a_size) noexcept {
  if (a_bytes == nullptr || a_size < kTarBlockSize) return false;
  for (const OctalField& field : kSignatureFields) {
    std::optional<uint64_t> value = ReadOctal(a_bytes + field.offset, field.length);
    if (!value || *value > field.maximum) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kVerbose, 1, static_cast<uint32_t>(field.offset));
      return false;
    }
  }
  return true;
}

}  // namespace Vantle::Archive

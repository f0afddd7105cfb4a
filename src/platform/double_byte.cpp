/*
 * Answers code page questions from one constant table: RowsOf finds the row for a code page and
 * InRanges tests a byte against that row's lead or trail ranges. A code page without a row gives a
 * null row, which every public function turns into false.
 */
#include "platform/double_byte.h"

namespace Vantle::Platform {
namespace {

struct ByteRange {
  uint8_t first;
  uint8_t last;
};

// One code page's byte ranges; unused range slots are {0, 0} and match no
// byte that matters (NUL is never part of a two-byte character).
struct DoubleByteRows {
  uint32_t codePage;
  ByteRange lead[2];
  ByteRange trail[3];
};

constexpr DoubleByteRows kDoubleByteCodePages[] = {
    {932, {{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}, {0, 0}}},
    {936, {{0x81, 0xFE}, {0, 0}}, {{0x40, 0x7E}, {0x80, 0xFE}, {0, 0}}},
    {949, {{0x81, 0xFE}, {0, 0}}, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}}},
    {950, {{0x81, 0xFE}, {0, 0}}, {{0x40, 0x7E}, {0xA1, 0xFE}, {0, 0}}},
    {20932, {{0x8E, 0x8E}, {0xA1, 0xFE}}, {{0xA1, 0xFE}, {0, 0}, {0, 0}}},
};

const DoubleByteRows* RowsOf(uint32_t a_codePage) noexcept {
  for (const DoubleByteRows& rows : kDoubleByteCodePages) {
    if (rows.codePage == a_codePage) return &rows;
  }
  return nullptr;
}

template <size_t N>
bool InRanges(const ByteRange (&a_ranges)[N], uint8_t a_byte) noexcept {
  // Zero is refused before the walk because an unused {0, 0} slot would otherwise match it.
  if (a_byte == 0) return false;
  for (const ByteRange& range : a_ranges) {
    if (a_byte >= range.first && a_byte <= range.last) return true;
  }
  return false;
}

}  // namespace

bool IsDoubleByteCodePage(uint32_t a_codePage) noexcept { return RowsOf(a_codePage) != nullptr; }

bool IsDoubleByteLead(uint32_t a_codePage, uint8_t a_byte) noexcept {
  const DoubleByteRows* rows = RowsOf(a_codePage);
  return rows != nullptr && InRanges(rows->lead, a_byte);
}

// Under 932 the pair 0x83 0x5C is accepted, since 0x83 lies in 0x81-0x9F and 0x5C in 0x40-0x7E; a
// trail byte can therefore equal an ASCII backslash. The pair 0x83 0x20 is refused.
bool IsDoubleBytePair(uint32_t a_codePage, uint8_t a_lead, uint8_t a_trail) noexcept {
  const DoubleByteRows* rows = RowsOf(a_codePage);
  return rows != nullptr && InRanges(rows->lead, a_lead) && InRanges(rows->trail, a_trail);
}

}  // namespace Vantle::Platform

/*
 * Compiles one set of search kernels twice, over 16-byte SSE2 vectors and over 32-byte AVX2
 * vectors, by including the same kernel text in two namespaces that each define their own Lanes
 * first. The calls without a width pass Widest() to the overloads that take one, and those pick
 * the namespace at run time. The tables for the stop classes are built from the matchers at
 * compile time and checked against them, so changing a matcher either carries through or stops the
 * build.
 */
#include "http/sniff_search.h"

#include <immintrin.h>

#include <bit>
#include <iterator>
#include <type_traits>
#include <utility>

namespace Vantle::SniffSearch {
namespace {

// The plain one-byte test that both fills the nibble tables and checks them; a_byte must be below
// 256, as the cast drops higher bits.
template <size_t N>
constexpr bool InClass(const ByteMatcher (&a_matchers)[N], unsigned a_byte) {
  for (const ByteMatcher& matcher : a_matchers) {
    if (matcher.Matches(static_cast<uint8_t>(a_byte))) return true;
  }
  return false;
}

// The stop classes as two tables of 16 entries, for widths that can look a
// vector up in a table: a byte is in a class when the entries for its low
// and its high four bits share one of the class's bits. Each class gets one
// bit for every high nibble its bytes have, so the tables are exact.
struct StopNibbleTables {
  uint8_t low[16] = {};
  uint8_t high[16] = {};
  uint8_t delimiterBits = 0;
  uint8_t quoteBits = 0;
  // Shared by both Add calls, so no two classes are given the same bit. The matchers take five:
  // 0x01 to 0x08 for delimiters with high nibbles 0, 2, 3 and 7, and 0x10 for the quotes, which
  // both have high nibble 2.
  unsigned bitsUsed = 0;

  template <size_t N>
  constexpr void Add(const ByteMatcher (&a_matchers)[N], uint8_t& a_classBits) {
    for (unsigned highNibble = 0; highNibble < 16; ++highNibble) {
      uint8_t bit = 0;
      for (unsigned lowNibble = 0; lowNibble < 16; ++lowNibble) {
        if (!InClass(a_matchers, highNibble << 4 | lowNibble)) continue;
        // The bit is taken at the first member found, so a high nibble without members uses none.
        // A ninth bit would be cut to 0 by the cast and lose its bytes, which the assertion on
        // bitsUsed catches.
        if (bit == 0) bit = static_cast<uint8_t>(1u << bitsUsed++);
        low[lowNibble] |= bit;
      }
      // Added with OR because classes can share a high nibble: high[2] ends as 0x12, 0x02 for the
      // delimiters and 0x10 for the quotes.
      high[highNibble] |= bit;
      a_classBits |= bit;
    }
  }
  constexpr StopNibbleTables() {
    Add(kDelimiterMatchers, delimiterBits);
    Add(kQuoteMatchers, quoteBits);
  }
};

constexpr StopNibbleTables kStopNibbles;
static_assert(kStopNibbles.bitsUsed <= 8, "the stop classes need more bits than a table entry has");

constexpr bool NibbleTablesAreExact() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    // For ";" (0x3B) this is low[0x0B] = 0x0C and high[3] = 0x04, giving 0x04, a delimiter bit.
    // For "+" (0x2B) it is 0x0C and 0x12, giving 0, so it is in neither class.
    const uint8_t bits = kStopNibbles.low[byte & 0x0F] & kStopNibbles.high[byte >> 4];
    if (((bits & kStopNibbles.delimiterBits) != 0) != InClass(kDelimiterMatchers, byte)) return false;
    if (((bits & kStopNibbles.quoteBits) != 0) != InClass(kQuoteMatchers, byte)) return false;
  }
  return true;
}
static_assert(NibbleTablesAreExact());

}  // namespace

namespace Sse2 {

struct Lanes {
  using Vector = __m128i;
  static constexpr size_t kWidth = 16;
  // SSE2 has no byte shuffle, so this Lanes lacks the Shuffle, HighNibbles and Broadcast16 of the
  // wider one.
  static constexpr bool kShuffles = false;

  static Vector Load(const uint8_t* a_bytes) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_bytes)); }
  // Reads 16 units (32 bytes) whatever the text's length, so all of them must be readable; no
  // alignment is needed.
  static Vector Load(const char16_t* a_units) noexcept {
    return _mm_packus_epi16(NarrowEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a_units))),
                            NarrowEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a_units + 8))));
  }
  static Vector Splat(uint8_t a_byte) noexcept { return _mm_set1_epi8(static_cast<char>(a_byte)); }
  static Vector Equal(Vector a_left, Vector a_right) noexcept { return _mm_cmpeq_epi8(a_left, a_right); }
  static Vector And(Vector a_left, Vector a_right) noexcept { return _mm_and_si128(a_left, a_right); }
  static Vector Or(Vector a_left, Vector a_right) noexcept { return _mm_or_si128(a_left, a_right); }
  static Vector Zero() noexcept { return _mm_setzero_si128(); }
  static uint32_t Mask(Vector a_vector) noexcept { return static_cast<uint32_t>(_mm_movemask_epi8(a_vector)); }

 private:
  // Eight units to eight 16-bit lanes of 0 to 0x80: ASCII as itself, the
  // rest 0x80, so that packing them to bytes cannot saturate.
  static Vector NarrowEight(Vector a_units) noexcept {
    // The subtraction stops at 0, so exactly the units up to 0x7F give 0; a signed comparison
    // would take units from 0x8000 up for negative. Unit 0x3E is kept, while 0xFF1E becomes 0x80;
    // packed as it stands it would turn into 0, a delimiter.
    const Vector ascii = _mm_cmpeq_epi16(_mm_subs_epu16(a_units, _mm_set1_epi16(0x7F)), _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(ascii, a_units), _mm_andnot_si128(ascii, _mm_set1_epi16(0x80)));
  }
};

#include "http/sniff_search_kernels.inc"

}  // namespace Sse2

// Everything up to the matching pop is compiled for processors with AVX2
// and runs only where Runs(VectorWidth::k32) says so.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace Avx2 {

struct Lanes {
  using Vector = __m256i;
  static constexpr size_t kWidth = 32;
  static constexpr bool kShuffles = true;

  static Vector Load(const uint8_t* a_bytes) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a_bytes));
  }
  // Packing works within each 128-bit half; the permutation puts the
  // halves back in order.
  static Vector Load(const char16_t* a_units) noexcept {
    const Vector packed = _mm256_packus_epi16(NarrowSixteen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a_units))),
                                              NarrowSixteen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a_units + 16))));
    // Packing leaves units 0-7, 16-23, 8-15, 24-31; 0xD8 takes the 64-bit quarters in the order 0,
    // 2, 1, 3. Without it, bit k of Mask would not stand for unit k.
    return _mm256_permute4x64_epi64(packed, 0xD8);
  }
  static Vector Splat(uint8_t a_byte) noexcept { return _mm256_set1_epi8(static_cast<char>(a_byte)); }
  static Vector Equal(Vector a_left, Vector a_right) noexcept { return _mm256_cmpeq_epi8(a_left, a_right); }
  static Vector And(Vector a_left, Vector a_right) noexcept { return _mm256_and_si256(a_left, a_right); }
  static Vector Or(Vector a_left, Vector a_right) noexcept { return _mm256_or_si256(a_left, a_right); }
  static Vector Zero() noexcept { return _mm256_setzero_si256(); }
  // All 32 bits can be set, so the int may be negative; the cast keeps a later widening to 64 bits
  // from filling the upper half with ones.
  static uint32_t Mask(Vector a_vector) noexcept { return static_cast<uint32_t>(_mm256_movemask_epi8(a_vector)); }
  // Looks up within each 128-bit half by the low four bits of an index byte, and gives 0 where the
  // index has its top bit set.
  static Vector Shuffle(Vector a_table, Vector a_index) noexcept { return _mm256_shuffle_epi8(a_table, a_index); }
  // The shift works on 16-bit lanes, so bits of the neighbouring byte move in: bytes 0x3B, 0x78
  // give 0x83, 0x07. The upper four bits must be masked off before the result serves as a Shuffle
  // index.
  static Vector HighNibbles(Vector a_bytes) noexcept { return _mm256_srli_epi16(a_bytes, 4); }
  // Both halves get the table because Shuffle cannot reach across them.
  static Vector Broadcast16(const uint8_t (&a_table)[16]) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a_table)));
  }

 private:
  static Vector NarrowSixteen(Vector a_units) noexcept {
    const Vector ascii = _mm256_cmpeq_epi16(_mm256_subs_epu16(a_units, _mm256_set1_epi16(0x7F)), _mm256_setzero_si256());
    return _mm256_or_si256(_mm256_and_si256(ascii, a_units), _mm256_andnot_si256(ascii, _mm256_set1_epi16(0x80)));
  }
};

#include "http/sniff_search_kernels.inc"

}  // namespace Avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

VectorWidth DetectWidest() noexcept {
  // Needed in case the first call comes from a static initialiser that runs before the runtime has
  // filled in the processor data.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? VectorWidth::k32 : VectorWidth::k16;
}

}  // namespace

VectorWidth Widest() noexcept {
  // Initialised once even when several threads make the first call together.
  static const VectorWidth widest = DetectWidest();
  return widest;
}

bool Runs(VectorWidth a_width) noexcept { return a_width == VectorWidth::k16 || Widest() == VectorWidth::k32; }

// A width the processor does not run falls back to 16 bytes.
size_t Find(VectorWidth a_width, const uint8_t* a_units, size_t a_count, size_t a_from,
            std::string_view a_pattern) noexcept {
  // The comparison with k32 is needed beside Runs, which is also true for k16 and would alone send
  // 16-byte requests to the AVX2 code.
  return a_width == VectorWidth::k32 && Runs(a_width) ? Avx2::FindIn<false>(a_units, a_count, a_from, a_pattern)
                                                       : Sse2::FindIn<false>(a_units, a_count, a_from, a_pattern);
}

// a_count, a_from and the result count 16-bit units, not bytes.
size_t Find(VectorWidth a_width, const char16_t* a_units, size_t a_count, size_t a_from,
            std::string_view a_pattern) noexcept {
  return a_width == VectorWidth::k32 && Runs(a_width) ? Avx2::FindIn<false>(a_units, a_count, a_from, a_pattern)
                                                       : Sse2::FindIn<false>(a_units, a_count, a_from, a_pattern);
}

size_t Find(const uint8_t* a_units, size_t a_count, size_t a_from, std::string_view a_pattern) noexcept {
  return Find(Widest(), a_units, a_count, a_from, a_pattern);
}

size_t Find(const char16_t* a_units, size_t a_count, size_t a_from, std::string_view a_pattern) noexcept {
  return Find(Widest(), a_units, a_count, a_from, a_pattern);
}

size_t FindIgnoringBit5(VectorWidth a_width, const uint8_t* a_bytes, size_t a_length, size_t a_from,
                        std::string_view a_pattern) noexcept {
  return a_width == VectorWidth::k32 && Runs(a_width) ? Avx2::FindIn<true>(a_bytes, a_length, a_from, a_pattern)
                                                       : Sse2::FindIn<true>(a_bytes, a_length, a_from, a_pattern);
}

size_t FindIgnoringBit5(const uint8_t* a_bytes, size_t a_length, size_t a_from, std::string_view a_pattern) noexcept {
  return FindIgnoringBit5(Widest(), a_bytes, a_length, a_from, a_pattern);
}

// a_out needs room for a_blocks entries. With a_firstBlock 2 and a_blocks 3 the units are 128 to
// 319. A block is four vectors at 16 bytes and two at 32, so its layout does not depend on the
// width.
void FindStops(VectorWidth a_width, const uint8_t* a_units, size_t a_count, size_t a_firstBlock, size_t a_blocks,
               BlockStops* a_out) noexcept {
  if (a_width == VectorWidth::k32 && Runs(a_width)) {
    Avx2::StopsIn(a_units, a_count, a_firstBlock, a_blocks, a_out);
  } else {
    Sse2::StopsIn(a_units, a_count, a_firstBlock, a_blocks, a_out);
  }
}

void FindStops(VectorWidth a_width, const char16_t* a_units, size_t a_count, size_t a_firstBlock, size_t a_blocks,
               BlockStops* a_out) noexcept {
  if (a_width == VectorWidth::k32 && Runs(a_width)) {
    Avx2::StopsIn(a_units, a_count, a_firstBlock, a_blocks, a_out);
  } else {
    Sse2::StopsIn(a_units, a_count, a_firstBlock, a_blocks, a_out);
  }
}

void FindStops(const uint8_t* a_units, size_t a_count, size_t a_firstBlock, size_t a_blocks,
               BlockStops* a_out) noexcept {
  FindStops(Widest(), a_units, a_count, a_firstBlock, a_blocks, a_out);
}

void FindStops(const char16_t* a_units, size_t a_count, size_t a_firstBlock, size_t a_blocks,
               BlockStops* a_out) noexcept {
  FindStops(Widest(), a_units, a_count, a_firstBlock, a_blocks, a_out);
}

}  // namespace Vantle::SniffSearch

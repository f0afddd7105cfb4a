// Searches of the content sniffer over body bytes and 16-bit text, sixteen
// units to a vector: substrings, and the ASCII byte classes the script scan
// stops at. Header-only, as every stage of the sniffer uses them.
//
// 16-bit text is narrowed as it is loaded: an ASCII unit becomes its byte
// and every other unit the byte 0x80, so that a test of a narrowed byte
// against an ASCII value answers as the same test of the unit would. What is
// looked for in 16-bit text is therefore ASCII; in bytes it may be any byte.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Vantle::SniffSearch {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

inline __m128i Load16(const uint8_t* a_units) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_units));
}

inline __m128i Load16(const char16_t* a_units) noexcept {
  const __m128i lastAscii = _mm_set1_epi16(0x7F);
  const __m128i nonAscii = _mm_set1_epi16(0x80);
  auto narrow = [&](__m128i a_eight) {
    // Zero after the saturating subtraction exactly for units up to 0x7F.
    const __m128i ascii = _mm_cmpeq_epi16(_mm_subs_epu16(a_eight, lastAscii), _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(ascii, a_eight), _mm_andnot_si128(ascii, nonAscii));
  };
  const __m128i low = narrow(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a_units)));
  const __m128i high = narrow(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a_units + 8)));
  return _mm_packus_epi16(low, high);
}

inline uint32_t MaskOf(__m128i a_bytes) noexcept { return static_cast<uint32_t>(_mm_movemask_epi8(a_bytes)); }

// A class of bytes tested with one OR and one comparison: a byte belongs to
// it when (byte | orBits) == value, so one matcher can stand for two bytes
// that differ in one bit (the blank and NUL, "(" and ")").
struct ByteMatcher {
  uint8_t orBits;
  uint8_t value;
  constexpr bool Matches(uint8_t a_byte) const noexcept { return (a_byte | orBits) == value; }
};

// Bit k set for each of the sixteen bytes that one of the matchers takes.
template <size_t N>
inline uint32_t MatchMask(__m128i a_bytes, const ByteMatcher (&a_matchers)[N]) noexcept {
  __m128i hits = _mm_setzero_si128();
  for (const ByteMatcher& matcher : a_matchers) {
    const __m128i ored = matcher.orBits == 0 ? a_bytes : _mm_or_si128(a_bytes, _mm_set1_epi8(static_cast<char>(matcher.orBits)));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(ored, _mm_set1_epi8(static_cast<char>(matcher.value))));
  }
  return MaskOf(hits);
}

template <typename Unit>
inline bool MatchesAt(const Unit* a_units, std::string_view a_pattern) noexcept {
  if constexpr (sizeof(Unit) == 1) {
    return std::memcmp(a_units, a_pattern.data(), a_pattern.size()) == 0;
  } else {
    for (size_t i = 0; i < a_pattern.size(); ++i) {
      if (a_units[i] != static_cast<unsigned char>(a_pattern[i])) return false;
    }
    return true;
  }
}

// The first position at or after a_from where a_pattern lies wholly inside
// a_units[0, a_count), or kNotFound. Candidates are the positions whose
// unit equals the pattern's first and whose unit a pattern length later
// equals its last; only they are compared whole.
template <typename Unit>
size_t Find(const Unit* a_units, size_t a_count, size_t a_from, std::string_view a_pattern) noexcept {
  const size_t length = a_pattern.size();
  if (length == 0) return a_from <= a_count ? a_from : kNotFound;
  if (length > a_count || a_from > a_count - length) return kNotFound;
  const size_t lastStart = a_count - length;
  const __m128i first = _mm_set1_epi8(a_pattern.front());
  const __m128i last = _mm_set1_epi8(a_pattern.back());
  size_t i = a_from;
  // The second load reads up to i + length - 1 + 16 <= a_count.
  for (; i <= lastStart && lastStart - i >= 15; i += 16) {
    uint32_t candidates = MaskOf(_mm_and_si128(_mm_cmpeq_epi8(Load16(a_units + i), first),
                                               _mm_cmpeq_epi8(Load16(a_units + i + length - 1), last)));
    while (candidates != 0) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(candidates));
      if (MatchesAt(a_units + at, a_pattern)) return at;
      candidates &= candidates - 1;
    }
  }
  for (; i <= lastStart; ++i) {
    if (MatchesAt(a_units + i, a_pattern)) return i;
  }
  return kNotFound;
}

constexpr bool SameIgnoringBit5(uint8_t a_left, uint8_t a_right) noexcept {
  return ((a_left ^ a_right) & ~0x20u) == 0;
}

// As Find over bytes, with two bytes equal when they differ only in bit
// 0x20 (so ASCII letters match in either case).
inline size_t FindIgnoringBit5(const uint8_t* a_bytes, size_t a_length, size_t a_from,
                               std::string_view a_pattern) noexcept {
  const size_t length = a_pattern.size();
  if (length == 0) return a_from <= a_length ? a_from : kNotFound;
  if (length > a_length || a_from > a_length - length) return kNotFound;
  auto matchesAt = [&](size_t a_at) {
    for (size_t k = 0; k < length; ++k) {
      if (!SameIgnoringBit5(a_bytes[a_at + k], static_cast<uint8_t>(a_pattern[k]))) return false;
    }
    return true;
  };
  const size_t lastStart = a_length - length;
  const __m128i bit5 = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(static_cast<char>(a_pattern.front() | 0x20));
  const __m128i last = _mm_set1_epi8(static_cast<char>(a_pattern.back() | 0x20));
  size_t i = a_from;
  for (; i <= lastStart && lastStart - i >= 15; i += 16) {
    uint32_t candidates =
        MaskOf(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(Load16(a_bytes + i), bit5), first),
                             _mm_cmpeq_epi8(_mm_or_si128(Load16(a_bytes + i + length - 1), bit5), last)));
    while (candidates != 0) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(candidates));
      if (matchesAt(at)) return at;
      candidates &= candidates - 1;
    }
  }
  for (; i <= lastStart; ++i) {
    if (matchesAt(i)) return i;
  }
  return kNotFound;
}

}  // namespace Vantle::SniffSearch

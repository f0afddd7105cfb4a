// Searches of the content sniffer over body bytes and 16-bit text, many
// units to a vector: substrings, and the ASCII byte classes the script scan
// stops at. Every stage of the sniffer reads a body through them.
//
// 16-bit text is narrowed as it is loaded: an ASCII unit becomes its byte
// and every other unit the byte 0x80, so that a test of a narrowed byte
// against an ASCII value answers as the same test of the unit would. What is
// looked for in 16-bit text is therefore ASCII; in bytes it may be any byte.
//
// Each search comes at two vector widths: 16 bytes, which every x86-64
// processor runs, and 32 bytes where the processor has AVX2. Both give the
// same answers; the calls without a width take the widest the processor
// runs. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Vantle::SniffSearch {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

enum class VectorWidth : uint8_t { k16 = 16, k32 = 32 };

// Whether this processor runs the searches at a_width.
bool Runs(VectorWidth a_width) noexcept;

// The widest width this processor runs, found once.
VectorWidth Widest() noexcept;

// The first position at or after a_from where a_pattern lies wholly inside
// a_units[0, a_count), or kNotFound. For 16-bit text a_pattern is ASCII.
size_t Find(const uint8_t* a_units, size_t a_count, size_t a_from, std::string_view a_pattern) noexcept;
size_t Find(const char16_t* a_units, size_t a_count, size_t a_from, std::string_view a_pattern) noexcept;
size_t Find(VectorWidth a_width, const uint8_t* a_units, size_t a_count, size_t a_from,
            std::string_view a_pattern) noexcept;
size_t Find(VectorWidth a_width, const char16_t* a_units, size_t a_count, size_t a_from,
            std::string_view a_pattern) noexcept;

// As Find over bytes, with two bytes equal when they differ only in bit
// 0x20 (so ASCII letters match in either case, and so do pairs such as
// "@" and "`").
size_t FindIgnoringBit5(const uint8_t* a_bytes, size_t a_length, size_t a_from, std::string_view a_pattern) noexcept;
size_t FindIgnoringBit5(VectorWidth a_width, const uint8_t* a_bytes, size_t a_length, size_t a_from,
                        std::string_view a_pattern) noexcept;

// A class of bytes tested with one OR and one comparison: a byte belongs to
// it when (byte | orBits) == value, so that one matcher stands for two bytes
// that differ in one bit (the blank and NUL, "(" and ")").
struct ByteMatcher {
  uint8_t orBits;
  uint8_t value;
  constexpr bool Matches(uint8_t a_byte) const noexcept { return (a_byte | orBits) == value; }
};

// Where the script scan stops: its delimiters (tab, carriage return, line
// feed, blank, "(", ")", ">", "=", "{", "}", ";" and NUL) and its quotes.
inline constexpr ByteMatcher kDelimiterMatchers[] = {
    {0x20, 0x20},  // NUL and the blank
    {0x01, 0x29},  // "(" and ")"
    {0x04, 0x0D},  // tab and carriage return
    {0x00, 0x0A},  // line feed
    {0x40, 0x7B},  // ";" and "{"
    {0x40, 0x7D},  // "=" and "}"
    {0x00, 0x3E},  // ">"
};
inline constexpr ByteMatcher kQuoteMatchers[] = {{0x00, 0x22}, {0x00, 0x27}};

// The stops of one block of 64 units: bit k is set when unit k of the
// block is a delimiter (delimiters) or a quote (quotes).
inline constexpr size_t kBlockUnits = 64;

struct BlockStops {
  uint64_t delimiters = 0;
  uint64_t quotes = 0;
};

// The stops of the a_blocks blocks from unit a_firstBlock * 64 of
// a_units[0, a_count) into a_out; a block that runs past a_count has no
// stops there.
void FindStops(const uint8_t* a_units, size_t a_count, size_t a_firstBlock, size_t a_blocks,
               BlockStops* a_out) noexcept;
void FindStops(const char16_t* a_units, size_t a_count, size_t a_firstBlock, size_t a_blocks,
               BlockStops* a_out) noexcept;
void FindStops(VectorWidth a_width, const uint8_t* a_units, size_t a_count, size_t a_firstBlock, size_t a_blocks,
               BlockStops* a_out) noexcept;
void FindStops(VectorWidth a_width, const char16_t* a_units, size_t a_count, size_t a_firstBlock, size_t a_blocks,
               BlockStops* a_out) noexcept;

}  // namespace Vantle::SniffSearch

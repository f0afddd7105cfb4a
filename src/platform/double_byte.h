// The two-byte characters of the double-byte code pages (932 Shift-JIS,
// 936 GBK, 949 UHC, 950 Big5, and 20932 EUC-JP in its two-byte form):
// which bytes begin one and which may end it.
// Code that edits text byte by byte in such a code page uses them to step
// over a character whole. Every other code page has no two-byte characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantle::Platform {

// Whether the code page has two-byte characters at all.
bool IsDoubleByteCodePage(uint32_t a_codePage) noexcept;

// Whether a byte is a lead byte of a two-byte character in the code page.
bool IsDoubleByteLead(uint32_t a_codePage, uint8_t a_byte) noexcept;

// Whether the two bytes form one two-byte character: a lead byte followed
// by a byte the code page allows in second place. A lead byte followed by
// anything else (an ASCII space or bracket, say) is not one.
bool IsDoubleBytePair(uint32_t a_codePage, uint8_t a_lead, uint8_t a_trail) noexcept;

}  // namespace Vantle::Platform

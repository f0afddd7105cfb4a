// Conversion between Windows code pages and UTF-16.
//
// Code pages 65000 (UTF-7), 65001 (UTF-8), 28591/28592/28595 (ISO-8859-1,
// -2, -5), 950 (Big5), 936 (GBK), 932 (Shift-JIS), 20932 (EUC-JP) and 949
// (UHC) are known. Invalid input becomes U+FFFD and never fails a
// conversion; an unknown code page gives no text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantle::Platform {

inline constexpr uint32_t kCodePageUtf7 = 65000;
inline constexpr uint32_t kCodePageUtf8 = 65001;
inline constexpr uint32_t kCodePageLatin1 = 28591;

// Appends the UTF-16 form of bytes to out. False (out unchanged) for an
// unknown code page.
bool CodePageToUtf16(uint32_t codePage, std::string_view bytes, std::u16string& out);

// Appends the code-page form of text to out; characters the code page
// cannot hold become "?" as the platform's default character, unpaired
// surrogates U+FFFD (or "?"). False (out unchanged) for an unknown code page.
bool Utf16ToCodePage(uint32_t codePage, std::u16string_view text, std::string& out);

// UTF-8 <-> UTF-16 without a code-page look-up.
void Utf8ToUtf16(std::string_view bytes, std::u16string& out);
void Utf16ToUtf8(std::u16string_view text, std::string& out);

// The process's ANSI code page: 65001 unless the environment variable
// XRSM_ANSI_CODEPAGE named a known code page when the library loaded.
uint32_t AnsiCodePage() noexcept;

// Whether a code page is one of the known ones.
bool IsKnownCodePage(uint32_t codePage) noexcept;

}  // namespace Vantle::Platform

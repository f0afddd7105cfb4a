// The URL as the host's logs and records show it: the transaction URL in
// UTF-16, at most 512 characters, a long one keeping both of its ends.
#pragma once

#include <cstddef>
#include <string>

#include "http/scan_data.h"

namespace Vantle {

// Display URLs are at most this long; a longer one keeps its first
// kDisplayHead and last kDisplayTail characters around "...".
inline constexpr size_t kDisplayUrlMax = 512;
inline constexpr size_t kDisplayHead = 255;
inline constexpr size_t kDisplayTail = 254;
// The transaction URL is converted to at most this many characters.
inline constexpr size_t kWideUrlMax = 2084;

// In place: a text longer than kDisplayUrlMax becomes its first 255
// characters, "..." and its last 254.
void ShortenForDisplay(std::u16string& a_text);

// The transaction URL in UTF-16 (at most kWideUrlMax characters), not yet
// shortened. With a_hostOnly only its host part is taken.
std::u16string WideUrlOf(const CHttpScanDataBase& a_message, bool a_hostOnly);
// The same into a_wide, replacing its text and keeping its buffer.
void WideUrlOf(const CHttpScanDataBase& a_message, bool a_hostOnly, std::u16string& a_wide);

}  // namespace Vantle

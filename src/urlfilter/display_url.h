// The form of a URL shown to users and written to host logs: a URL longer
// than 512 characters keeps its first 255 and its last 254 characters with
// "..." between them, so it still names its site and its file.
#pragma once

#include <cstddef>
#include <string>

namespace Vantle {

inline constexpr size_t kDisplayUrlMaxLength = 512;

// Shortens a_url in place; a URL of at most 512 characters stays as it is.
void ShortenForDisplay(std::u16string& a_url);

// The transaction URL (ANSI bytes) as a wide display URL: converted, cut to
// its first 2084 characters and shortened. Empty when it cannot be converted.
std::u16string MakeDisplayUrl(const std::string& a_ansiUrl);

}  // namespace Vantle

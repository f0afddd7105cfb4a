// How a stored response body is to be decoded: the code of its
// Content-Encoding, and whether its bytes are an archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Vantle {

namespace ContentEncoding {
inline constexpr int32_t kNone = 0;  // none, identity or unrecognised
inline constexpr int32_t kGzip = 1;
inline constexpr int32_t kCompress = 2;
inline constexpr int32_t kDeflate = 3;
}  // namespace ContentEncoding

// The code of a Content-Encoding header value. Only the start of the value
// is compared, ignoring ASCII case: "gzip, br" is gzip, and so is a value
// that merely begins with the word.
int32_t ContentEncodingFromHeaderValue(std::string_view a_value) noexcept;

// Whether a value names the identity coding (no trace is due for it).
bool IsIdentityEncoding(std::string_view a_value) noexcept;

// Whether a body's bytes are an archive: a sniffed 7z, RAR, ZIP, bzip2, tar,
// gzip or CAB signature, or else a tar header block (at least 512 bytes).
bool IsArchiveBytes(const uint8_t* a_bytes, size_t a_size);

}  // namespace Vantle

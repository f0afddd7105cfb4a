/*
 * Draws 16 random bytes from getrandom, stamps the version and variant bits into them and spells
 * them out as hexadecimal text.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace Vantle::Platform {

std::optional<std::string> NewGuidText() {
  uint8_t bytes[16];
  size_t filled = 0;
  // A call may deliver fewer bytes or be interrupted, so filling resumes at the first missing
  // byte, for at most 16 calls.
  for (int attempt = 0; filled < sizeof bytes && attempt < 16; ++attempt) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      return std::nullopt;
    }
  }
  if (filled < sizeof bytes) return std::nullopt;
  // Only the high four bits change: 0xAB becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace Vantle::Platform

// SHA-1 digests as the tests compare them: 40 lower-case hex digits, as
// the host's logs and sha1sum write them.
#pragma once

#include <openssl/sha.h>

#include <cstdint>
#include <string>

namespace xrsm::testfiles {

// The hex text of a 20-byte digest.
inline std::string HexOfDigest(const uint8_t* a_digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * SHA_DIGEST_LENGTH);
  for (size_t i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    hex.push_back(kDigits[a_digest[i] >> 4]);
    hex.push_back(kDigits[a_digest[i] & 15]);
  }
  return hex;
}

inline std::string Sha1Hex(const std::string& a_bytes) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(a_bytes.data()), a_bytes.size(), digest);
  return HexOfDigest(digest);
}

}  // namespace xrsm::testfiles

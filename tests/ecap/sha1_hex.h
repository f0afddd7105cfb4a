// The SHA-1 of bytes as the adapter's logs write it: 40 lower-case hex digits.
#pragma once

#include <openssl/sha.h>

#include <string>

namespace xrsm::ecap::test_support {

inline std::string Sha1Hex(const std::string& a_bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(a_bytes.data()), a_bytes.size(), digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

}  // namespace xrsm::ecap::test_support

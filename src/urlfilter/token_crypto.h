// The primitives that seal approval tokens, over OpenSSL's libcrypto:
// AES-128 in CBC mode with an all-zero initialisation vector over exactly
// two blocks and no padding, and HMAC-SHA1.
//
// Stateless: every call builds and frees its own cipher or MAC context, so
// any thread may call at any time. Nothing here keeps or traces key bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Vantle {

inline constexpr size_t kTokenKeySize = 16;
inline constexpr size_t kSealedTokenSize = 32;  // two AES blocks
inline constexpr size_t kHmacSha1Size = 20;

using TokenKey = std::array<uint8_t, kTokenKeySize>;
using TokenBlocks = std::array<uint8_t, kSealedTokenSize>;
using HmacSha1Digest = std::array<uint8_t, kHmacSha1Size>;

// Encrypts or decrypts the two blocks under a_key. False (output zeroed)
// when libcrypto fails.
bool SealTokenBlocks(const TokenKey& a_key, const TokenBlocks& a_plain, TokenBlocks& a_sealed) noexcept;
bool OpenTokenBlocks(const TokenKey& a_key, const TokenBlocks& a_sealed, TokenBlocks& a_plain) noexcept;

// HMAC-SHA1 of a_message under a_key (which must not be empty). False
// (digest zeroed) when libcrypto fails.
bool HmacSha1(std::span<const uint8_t> a_key, std::span<const uint8_t> a_message, HmacSha1Digest& a_digest) noexcept;

}  // namespace Vantle

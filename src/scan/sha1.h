// SHA-1 (FIPS 180-1) behind the interface of the RFC 3174 reference code:
// reset, input in pieces, result, with its result codes and its rule that a
// context stays stuck in an error once it has one. The compression itself
// runs in libcrypto; the context keeps the reference state beside it.
//
// A context is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

struct evp_md_ctx_st;

namespace Vantle {

// Result codes.
inline constexpr int32_t kSha1Success = 0;
inline constexpr int32_t kSha1Null = 1;        // null argument, or a message longer than 2^64 - 1 bits
inline constexpr int32_t kSha1StateError = 3;  // input after the result, or a block index out of range

inline constexpr int kSha1HashSize = 20;
inline constexpr int kSha1BlockSize = 64;

struct Sha1EngineDeleter {
  void operator()(evp_md_ctx_st* a_engine) const noexcept;
};

struct SHA1Context {
  // The chaining words: the initial values after reset, the digest words
  // once the result is computed.
  uint32_t intermediateHash[kSha1HashSize / 4] = {};
  // Message length in bits.
  uint32_t lengthLow = 0;
  uint32_t lengthHigh = 0;
  // Bytes of the current, incomplete block and those bytes.
  int16_t blockIndex = 0;
  uint8_t block[kSha1BlockSize] = {};
  int32_t computed = 0;
  // 0, or the code the context is stuck in.
  int32_t corrupted = 0;
  // The libcrypto digest state; created by the first reset.
  std::unique_ptr<evp_md_ctx_st, Sha1EngineDeleter> engine;
};

// 0, 1 for a null context, 3 when libcrypto cannot start a digest.
int32_t SHA1Reset(SHA1Context* a_context);

// Feeds a_length bytes. 0 at once for length 0 (even with null bytes); 1 for
// a null context or bytes (or a negative length); 3 (sticky) after the
// result; the stuck code of a corrupted context; 3 for a block index out of
// range.
int32_t SHA1Input(SHA1Context* a_context, const uint8_t* a_bytes, int32_t a_length);

// Writes the 20-byte digest (standard byte order). The first call finishes
// the message; later calls write the same digest again. 1 for null
// arguments; the stuck code of a corrupted context.
int32_t SHA1Result(SHA1Context* a_context, uint8_t a_digest[kSha1HashSize]);

}  // namespace Vantle

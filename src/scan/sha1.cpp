/*
 * Computes SHA-1 through libcrypto's EVP interface behind a reset, input and result sequence on a
 * context the caller holds. SHA1Reset must come first; SHA1Input may then run repeatedly, and
 * SHA1Result finishes the digest. The engine does the hashing, while the context's own fields
 * mirror the bit length, the incomplete block and the finished words. Errors stored in the
 * corrupted field persist until the next reset.
 */
#include "scan/sha1.h"

#include <openssl/evp.h>

#include <cstring>

#include "support/trace.h"

XRSM_TRACE_UNIT("scan/sha1");

namespace Vantle {
namespace {

using Trace::kError;
using Trace::kUtilities;

// The engine sets up its own starting state; these words only fill the context's visible copy
// until SHA1Result overwrites it.
constexpr uint32_t kInitialHash[kSha1HashSize / 4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// Fetched implicitly at each reset and held by the digest context, which
// frees it: one provider look-up per digest, and nothing of libcrypto
// outlives the library when a host that uses libcrypto itself unloads it.
const EVP_MD* Sha1Method() noexcept { return EVP_sha1(); }

// Joins the two halves of the bit count: high 1 and low 8 give 0x100000008.
uint64_t BitLength(const SHA1Context& a_context) noexcept {
  return (static_cast<uint64_t>(a_context.lengthHigh) << 32) | a_context.lengthLow;
}

void SetBitLength(SHA1Context& a_context, uint64_t a_bits) noexcept {
  a_context.lengthLow = static_cast<uint32_t>(a_bits);
  a_context.lengthHigh = static_cast<uint32_t>(a_bits >> 32);
}

// Keeps the reference state's view of the incomplete block: the bytes past
// the last whole block, which libcrypto also holds back.
void TrackBlock(SHA1Context& a_context, const uint8_t* a_bytes, size_t a_count) noexcept {
  const size_t index = static_cast<size_t>(a_context.blockIndex);
  // With 60 bytes pending and 10 arriving, next is 70 % 64 = 6: a block was completed, and the
  // last 6 input bytes start the new one. As index is below 64, next cannot exceed a_count in that
  // case.
  const size_t next = (index + a_count) % kSha1BlockSize;
  if (index + a_count < static_cast<size_t>(kSha1BlockSize)) {
    std::memcpy(a_context.block + index, a_bytes, a_count);
  } else {
    std::memcpy(a_context.block, a_bytes + a_count - next, next);
  }
  a_context.blockIndex = static_cast<int16_t>(next);
}

}  // namespace

void Sha1EngineDeleter::operator()(evp_md_ctx_st* a_engine) const noexcept { EVP_MD_CTX_free(a_engine); }

int32_t SHA1Reset(SHA1Context* a_context) {
  if (a_context == nullptr) {
    XRSM_TRACE(kUtilities, kError, 1);
    return kSha1Null;
  }
  std::memcpy(a_context->intermediateHash, kInitialHash, sizeof kInitialHash);
  a_context->lengthLow = 0;
  a_context->lengthHigh = 0;
  a_context->blockIndex = 0;
  std::memset(a_context->block, 0, sizeof a_context->block);
  a_context->computed = 0;
  a_context->corrupted = 0;
  // An engine left from an earlier digest is used again; EVP_DigestInit_ex restarts it.
  if (!a_context->engine) a_context->engine.reset(EVP_MD_CTX_new());
  if (!a_context->engine || EVP_DigestInit_ex(a_context->engine.get(), Sha1Method(), nullptr) != 1) {
    XRSM_TRACE(kUtilities, kError, 2);
    a_context->corrupted = kSha1StateError;
    return kSha1StateError;
  }
  return kSha1Success;
}

int32_t SHA1Input(SHA1Context* a_context, const uint8_t* a_bytes, int32_t a_length) {
  // An empty input succeeds before any other check, even with a null pointer or a finished
  // context.
  if (a_length == 0) return kSha1Success;
  if (a_context == nullptr || a_bytes == nullptr || a_length < 0) {
    XRSM_TRACE(kUtilities, kError, 3, a_length);
    return kSha1Null;
  }
  // Input after the result also spoils the context: SHA1Result then returns the error instead of
  // the stored digest, until a reset.
  if (a_context->computed) {
    a_context->corrupted = kSha1StateError;
    return kSha1StateError;
  }
  if (a_context->corrupted) return a_context->corrupted;
  // The index bounds protect the copy in TrackBlock, which writes at block + index. This failure
  // is returned without being recorded in the context.
  if (a_context->blockIndex < 0 || a_context->blockIndex >= kSha1BlockSize || !a_context->engine) {
    XRSM_TRACE(kUtilities, kError, 4, static_cast<int32_t>(a_context->blockIndex));
    return kSha1StateError;
  }

  // The bit length must stay below 2^64: the byte that would carry out of
  // it is still taken, and the context is then stuck in code 1.
  size_t count = static_cast<size_t>(a_length);
  const uint64_t bits = BitLength(*a_context);
  // The complement is the number of bits that can still be added without a carry. With bits at
  // 2^64 - 16, room is 15; an input of 3 bytes needs 24, so count becomes 15 / 8 + 1 = 2 and the
  // stored length wraps to 0.
  const uint64_t room = ~bits;
  bool tooLong = false;
  if (static_cast<uint64_t>(count) * 8 > room) {
    count = static_cast<size_t>(room / 8 + 1);
    tooLong = true;
  }

  if (EVP_DigestUpdate(a_context->engine.get(), a_bytes, count) != 1) {
    XRSM_TRACE(kUtilities, kError, 5);
    a_context->corrupted = kSha1StateError;
    return kSha1StateError;
  }
  SetBitLength(*a_context, bits + static_cast<uint64_t>(count) * 8);
  TrackBlock(*a_context, a_bytes, count);
  // The call that overflows still reports success; the next non-empty input or the result returns
  // the stored code.
  if (tooLong) a_context->corrupted = kSha1Null;
  return kSha1Success;
}

int32_t SHA1Result(SHA1Context* a_context, uint8_t a_digest[kSha1HashSize]) {
  if (a_context == nullptr || a_digest == nullptr) {
    XRSM_TRACE(kUtilities, kError, 6);
    return kSha1Null;
  }
  if (a_context->corrupted) {
    XRSM_TRACE(kUtilities, kError, 7, a_context->corrupted);
    return a_context->corrupted;
  }
  // The engine can be finalized only once per reset, so the words are kept and repeated calls are
  // served from them.
  if (!a_context->computed) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!a_context->engine || EVP_DigestFinal_ex(a_context->engine.get(), digest, &size) != 1 ||
        size != static_cast<unsigned int>(kSha1HashSize)) {
      XRSM_TRACE(kUtilities, kError, 8);
      a_context->corrupted = kSha1StateError;
      return kSha1StateError;
    }
    for (int word = 0; word < kSha1HashSize / 4; ++word) {
      const uint8_t* p = digest + word * 4;
      // Packs the bytes with the highest first: 67 45 23 01 becomes 0x67452301, whatever the
      // machine's byte order.
      a_context->intermediateHash[word] = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                          (static_cast<uint32_t>(p[2]) << 8) | p[3];
    }
    std::memset(a_context->block, 0, sizeof a_context->block);
    a_context->blockIndex = 0;
    a_context->lengthLow = 0;
    a_context->lengthHigh = 0;
    a_context->computed = 1;
  }
  for (int i = 0; i < kSha1HashSize; ++i) {
    // Reverses that packing: for i = 5, word 1 is shifted right by 8 * (3 - 1) = 16, giving its
    // second-highest byte.
    a_digest[i] = static_cast<uint8_t>(a_context->intermediateHash[i / 4] >> (8 * (3 - i % 4)));
  }
  return kSha1Success;
}

}  // namespace Vantle

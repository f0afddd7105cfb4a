#include "urlfilter/approval_token.h"

#include <openssl/crypto.h>

#include <bit>
#include <cstring>

#include "support/ascii_case.h"
#include "support/trace.h"
#include "support/hex_text.h"
#include "urlfilter/token_key.h"

XRSM_TRACE_UNIT("urlfilter/approval_token")

namespace Vantle {
namespace {

// The record is sealed as its bytes in memory, which are its little-endian
// layout only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "ApprovalToken is sealed in little-endian byte order");
static_assert(sizeof(ApprovalToken) == kSealedTokenSize);

std::span<const uint8_t> Bytes(std::string_view a_text) noexcept {
  return {reinterpret_cast<const uint8_t*>(a_text.data()), a_text.size()};
}

// The leading decimal digits of a_text as a number, 0 when there are none;
// a number beyond 32 bits saturates, so it can never equal a sealed answer.
uint64_t LeadingNumber(std::string_view a_text) noexcept {
  constexpr uint64_t kBeyond = uint64_t{1} << 33;
  uint64_t value = 0;
  for (const char c : a_text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value >= kBeyond) return kBeyond;
  }
  return value;
}

uint32_t SealedInteger(const ApprovalToken& a_token) noexcept {
  uint32_t answer = 0;
  std::memcpy(&answer, a_token.challengeAnswer, sizeof(answer));
  return answer;
}

// The text answer over at most its 14 bytes, ASCII case ignored; the
// answer ends at its first NUL.
bool TextAnswerMatches(const ApprovalToken& a_token, std::string_view a_response) noexcept {
  for (size_t index = 0; index < XRSM_CHALLENGE_ANSWER_SIZE; ++index) {
    const char sealed = static_cast<char>(a_token.challengeAnswer[index]);
    const char given = index < a_response.size() ? a_response[index] : '\0';
    if (FoldAscii(sealed) != FoldAscii(given)) return false;
    if (sealed == '\0') return true;
  }
  return true;
}

// How many leading answer bytes a challenge type uses; -1 for a type the
// module never seals.
int AnswerBytesOf(uint8_t a_type) noexcept {
  switch (a_type) {
    case XRSM_CHALLENGE_NONE:
      return 0;
    case XRSM_CHALLENGE_BYTE_1:
    case XRSM_CHALLENGE_BYTE_2:
      return 1;
    case XRSM_CHALLENGE_ARITHMETIC:
    case XRSM_CHALLENGE_INTEGER:
      return static_cast<int>(sizeof(uint32_t));
    case XRSM_CHALLENGE_TEXT:
      return XRSM_CHALLENGE_ANSWER_SIZE;
    default:
      return -1;
  }
}

// Only the first block of a token is bound to the URL by its digest: a
// second block edited in the link decrypts to random bytes. Such a block is
// refused unless it reads as a record the module could have sealed (zero
// reserved bytes, a known challenge type, zeros after the answer), so that
// editing the link cannot turn the challenge off.
bool IsSealedForm(const ApprovalToken& a_token) noexcept {
  for (const uint8_t byte : a_token.reserved13) {
    if (byte != 0) return false;
  }
  const int used = AnswerBytesOf(a_token.challengeType);
  if (used < 0) return false;
  for (size_t index = static_cast<size_t>(used); index < XRSM_CHALLENGE_ANSWER_SIZE; ++index) {
    if (a_token.challengeAnswer[index] != 0) return false;
  }
  return true;
}

bool AnswerMatches(const ApprovalToken& a_token, std::string_view a_response) noexcept {
  switch (a_token.challengeType) {
    case XRSM_CHALLENGE_BYTE_1:
    case XRSM_CHALLENGE_BYTE_2:
      return static_cast<uint8_t>(LeadingNumber(a_response)) == a_token.challengeAnswer[0];
    case XRSM_CHALLENGE_ARITHMETIC:
    case XRSM_CHALLENGE_INTEGER:
      return LeadingNumber(a_response) == SealedInteger(a_token);
    case XRSM_CHALLENGE_TEXT:
      return TextAnswerMatches(a_token, a_response);
    default:
      return false;
  }
}

}  // namespace

CApprovalTokenCodec::~CApprovalTokenCodec() { OPENSSL_cleanse(m_key.data(), m_key.size()); }

uint32_t CApprovalTokenCodec::UrlDigest(std::string_view a_url) const noexcept {
  HmacSha1Digest digest{};
  if (!HmacSha1(m_key, Bytes(a_url), digest)) return 0;
  uint32_t value = 0;
  std::memcpy(&value, digest.data(), sizeof(value));
  return value;
}

std::string CApprovalTokenCodec::Seal(const ApprovalToken& a_token) const {
  TokenBlocks plain{};
  std::memcpy(plain.data(), &a_token, sizeof(a_token));
  TokenBlocks sealed{};
  if (!SealTokenBlocks(m_key, plain, sealed)) return {};
  return HexUpper(sealed);
}

bool CApprovalTokenCodec::Open(std::string_view a_text, ApprovalToken& a_token) const noexcept {
  TokenBlocks sealed{};
  if (!DecodeHex(a_text, sealed)) return false;
  TokenBlocks plain{};
  if (!OpenTokenBlocks(m_key, sealed, plain)) return false;
  std::memcpy(&a_token, plain.data(), sizeof(a_token));
  return true;
}

std::string MakeToken(std::string_view a_boundUrl, uint8_t a_kind, uint8_t a_challengeType,
                      uint32_t a_challengeAnswer, bool a_lifetimeOn, uint32_t a_now) {
  const CApprovalTokenCodec codec(ProcessTokenKey().Get());
  ApprovalToken token{};
  token.urlDigest = codec.UrlDigest(a_boundUrl);
  token.urlLength = static_cast<uint32_t>(a_boundUrl.size());
  token.issuedAt = a_lifetimeOn ? a_now : 0;
  token.kind = a_kind;
  token.challengeType = a_challengeType;
  if (a_challengeType != XRSM_CHALLENGE_NONE) {
    std::memcpy(token.challengeAnswer, &a_challengeAnswer, sizeof(a_challengeAnswer));
  }
  std::string text = codec.Seal(token);
  if (text.empty()) XRSM_TRACE(Trace::kManager, Trace::kError, 1);
  return text;
}

int32_t CheckApprovalResponse(std::string_view a_requestUrl, uint32_t a_lifetimeSeconds, ApprovalToken& a_token,
                              std::string& a_boundUrl, uint32_t a_now) {
  a_boundUrl.assign(a_requestUrl);
  const size_t marker = a_requestUrl.rfind(kApprovalMarker);
  if (marker == std::string_view::npos || marker == 0) return kApprovalNoMarker;
  const size_t tokenStart = marker + kApprovalMarker.size();
  if (a_requestUrl.size() - tokenStart < kApprovalTokenDigits) return kApprovalNoMarker;
  const std::string_view afterToken = a_requestUrl.substr(tokenStart + kApprovalTokenDigits);
  const bool hasResponse = afterToken.starts_with(kApprovalResponse);

  const CApprovalTokenCodec codec(ProcessTokenKey().Get());
  ApprovalToken token{};
  if (!codec.Open(a_requestUrl.substr(tokenStart, kApprovalTokenDigits), token)) return kApprovalNoMarker;
  a_token = token;
  if (a_requestUrl.size() < token.urlLength) return kApprovalNoMatch;
  const std::string_view bound = a_requestUrl.substr(0, token.urlLength);
  const uint32_t digest = codec.UrlDigest(bound);
  // The digest is compared in constant time, so that its bytes cannot be
  // found one at a time by timing the answers.
  if (CRYPTO_memcmp(&digest, &token.urlDigest, sizeof(digest)) != 0) return kApprovalNoMatch;
  if (!IsSealedForm(token)) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 3, static_cast<uint32_t>(token.challengeType));
    return kApprovalNoMatch;
  }
  a_boundUrl.assign(bound);

  if (token.issuedAt != 0) {
    const uint64_t lifetime = static_cast<uint64_t>(a_lifetimeSeconds) * 1000u;
    if (token.issuedAt >= a_now || static_cast<uint64_t>(a_now - token.issuedAt) > lifetime) {
      XRSM_TRACE(Trace::kManager, Trace::kInformation, 2, token.issuedAt, a_now);
      return kApprovalExpired;
    }
  }
  if (token.challengeType == XRSM_CHALLENGE_NONE) return hasResponse ? kApprovalBadResponse : kApprovalValid;
  if (!hasResponse) return kApprovalBadResponse;
  const std::string_view response = afterToken.substr(kApprovalResponse.size());
  if (response.empty()) return kApprovalBadResponse;
  return AnswerMatches(token, response) ? kApprovalValid : kApprovalBadResponse;
}

}  // namespace Vantle

// Approval tokens: the 32-byte ApprovalToken record sealed under the token
// key and written as 64 hexadecimal digits after the "XrpxAuth" marker of
// an approval link, and the check of a request that follows such a link.
//
// Tokens are stateless: everything needed to check a response is sealed
// in the link. Making and checking only read the process-wide key
// (token_key.h) and run on any scan thread. The tick count is passed in so
// that the lifetime rule can be tested; callers pass the platform's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "urlfilter/token_crypto.h"
#include "xrsm/approval.h"

namespace Vantle {

inline constexpr std::string_view kApprovalMarker = XRSM_APPROVAL_MARKER;
inline constexpr std::string_view kApprovalQueryMark = XRSM_APPROVAL_QUERY_MARK;
inline constexpr std::string_view kApprovalResponse = XRSM_APPROVAL_RESPONSE;
inline constexpr size_t kApprovalTokenDigits = XRSM_APPROVAL_TOKEN_DIGITS;

// Results of CheckApprovalResponse.
enum ApprovalCheck : int32_t {
  kApprovalValid = 0,
  kApprovalNoMarker = 1,      // no usable marker, or the token text does not decode
  kApprovalNoMatch = 2,       // the token does not open to this URL: forged, or another URL
  kApprovalBadResponse = 3,   // the challenge answer is missing or wrong
  kApprovalExpired = 4,
};

// Seals and opens tokens under one key.
class CApprovalTokenCodec {
 public:
  explicit CApprovalTokenCodec(const TokenKey& a_key) noexcept : m_key(a_key) {}
  ~CApprovalTokenCodec();

  // The first four bytes of HMAC-SHA1 over a_url, little-endian; 0 when
  // libcrypto fails.
  uint32_t UrlDigest(std::string_view a_url) const noexcept;
  // The 64-digit text of the sealed record; empty when libcrypto fails.
  std::string Seal(const ApprovalToken& a_token) const;
  // False for anything but 64 hexadecimal digits, or when libcrypto fails.
  bool Open(std::string_view a_text, ApprovalToken& a_token) const noexcept;

 private:
  TokenKey m_key;
};

// The token text of a link bound to a_boundUrl: its digest and length, the
// kind and the challenge, and a_now as the issue time when the lifetime
// is on (0 otherwise). Empty when libcrypto fails. Only 32-bit answers are
// made (challenge types 0, 3 and 4).
std::string MakeToken(std::string_view a_boundUrl, uint8_t a_kind, uint8_t a_challengeType,
                      uint32_t a_challengeAnswer, bool a_lifetimeOn, uint32_t a_now = Platform::TickCount());

// Checks a request URL that may carry a token (the last "XrpxAuth" counts).
// a_boundUrl becomes the request URL, and then, once the token opens to it,
// the bound prefix the token names; a_token receives the opened record.
// A token with an issue time is expired when that time is not before a_now
// (the tick count wrapped) or lies more than a_lifetimeSeconds before it.
int32_t CheckApprovalResponse(std::string_view a_requestUrl, uint32_t a_lifetimeSeconds, ApprovalToken& a_token,
                              std::string& a_boundUrl, uint32_t a_now = Platform::TickCount());

}  // namespace Vantle

/*
 * Checks that an approval token opens for the URL it was bound to, in time and with the right
 * answer, and is refused otherwise. Link joins bound URL, marker and token as a request would
 * carry them. Tokens come from MakeToken, or from SealRecord and the codec where a test needs a
 * record with chosen fields. CheckApprovalResponse takes the link apart, and its result and
 * outputs are compared with the expected ones. The clock is passed in, so nothing depends on real
 * time.
 */
#include "urlfilter/approval_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "urlfilter/token_key.h"

namespace Vantle {
namespace {

// The issue time counts milliseconds and the lifetime seconds: 60 allows 60'000 ticks, so a token
// made at 1'000'000 still passes at 1'060'000.
constexpr uint32_t kMadeAt = 1'000'000;
constexpr uint32_t kLifetime = 60;

// The slash added here is not part of the bound URL. A URL ending in /path gets a slash before the
// marker, and the check must hand it back without that slash.
std::string Link(const std::string& a_bound, const std::string& a_token) {
  return a_bound + (a_bound.ends_with('/') ? "" : "/") + std::string(kApprovalMarker) + a_token;
}

// A token with any record, sealed under the process key.
std::string SealRecord(const std::string& a_bound, uint8_t a_type, const void* a_answer, size_t a_answerSize,
                       uint32_t a_issuedAt = 0) {
  const CApprovalTokenCodec codec(ProcessTokenKey().Get());
  // Zeroing the record matters: non-zero bytes after a short answer keep the token from opening.
  // An issue time of 0, the default, means that the token has no lifetime.
  ApprovalToken token{};
  token.urlDigest = codec.UrlDigest(a_bound);
  token.urlLength = static_cast<uint32_t>(a_bound.size());
  token.issuedAt = a_issuedAt;
  token.kind = XRSM_LINK_ALLOW_ONCE;
  token.challengeType = a_type;
  std::memcpy(token.challengeAnswer, a_answer, a_answerSize);
  return codec.Seal(token);
}

TEST(ApprovalToken, RoundTripsEveryField) {
  const std::string bound = "http://site.example/path";
  const std::string token = MakeToken(bound, XRSM_LINK_ADD_TO_LIST_3, XRSM_CHALLENGE_ARITHMETIC, 1234, true, kMadeAt);
  ASSERT_EQ(token.size(), kApprovalTokenDigits);
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << "upper-case digits";

  ApprovalToken opened{};
  std::string boundOut;
  EXPECT_EQ(CheckApprovalResponse(Link(bound, token) + "?Response=1234", kLifetime, opened, boundOut, kMadeAt + 5),
            kApprovalValid);
  EXPECT_EQ(boundOut, bound);
  EXPECT_EQ(opened.kind, XRSM_LINK_ADD_TO_LIST_3);
  EXPECT_EQ(opened.issuedAt, kMadeAt);
  EXPECT_EQ(opened.urlLength, bound.size());

  // Lower-case digits open too; without a lifetime the issue time is 0.
  std::string lower = MakeToken(bound, XRSM_LINK_ALLOW_ONCE, XRSM_CHALLENGE_NONE, 0, false, kMadeAt);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The clock reads 1, long before kMadeAt, and the token still opens because issue time 0 skips
  // the lifetime check.
  EXPECT_EQ(CheckApprovalResponse(Link(bound, lower), kLifetime, opened, boundOut, 1), kApprovalValid);
  EXPECT_EQ(opened.issuedAt, 0u);
}

TEST(ApprovalToken, CheckResults) {
  const std::string bound = "http://refused.example/a";
  const std::string plain = MakeToken(bound, XRSM_LINK_ADD_TO_LIST, XRSM_CHALLENGE_NONE, 0, true, kMadeAt);
  const std::string forever = MakeToken(bound, XRSM_LINK_ADD_TO_LIST, XRSM_CHALLENGE_NONE, 0, false, kMadeAt);
  const std::string asked = MakeToken(bound, XRSM_LINK_ALLOW_ONCE, XRSM_CHALLENGE_ARITHMETIC, 4321, true, kMadeAt);
  TokenKey otherKey = ProcessTokenKey().Get();
  otherKey[0] ^= 0x55;
  ApprovalToken record{};
  const CApprovalTokenCodec codec(ProcessTokenKey().Get());
  record.urlDigest = codec.UrlDigest(bound);
  record.urlLength = static_cast<uint32_t>(bound.size());
  const std::string otherMachine = CApprovalTokenCodec(otherKey).Seal(record);
  // Two markers: the first one is inside the URL the second token is bound to.
  const std::string outer = Link(bound, forever);
  // This token is bound to a URL that already holds a marker and a token. A search that stopped at
  // the first marker would yield bound, but the row expects outer.
  const std::string nested = MakeToken(outer, XRSM_LINK_ALLOW_ONCE, XRSM_CHALLENGE_NONE, 0, false, kMadeAt);
  // It begins with bound but has 110 characters, while the link has 25 before its marker, so the
  // length recorded in the token cannot fit.
  const std::string longBound = bound + "/much/longer/than/the/request/that/carries/it/" + std::string(40, 'x');
  const std::string tooLong = MakeToken(longBound, XRSM_LINK_ALLOW_ONCE, XRSM_CHALLENGE_NONE, 0, false, kMadeAt);

  struct Row {
    const char* name;
    std::string url;
    uint32_t now;
    int32_t result;
    std::optional<std::string> boundOut;  // nullopt: the request URL itself
  };
  // With a lifetime, an age of 60'000 passes and 61'000 fails; age 0 and a clock behind the issue
  // time fail too. Expiry is decided before the answer, so a late but correct 4321 gives
  // kApprovalExpired. Sixty-four A digits are well formed and fail on opening with
  // kApprovalNoMatch, while 63 digits or a G count as no marker at all. A token without a
  // challenge refuses a link that brings an answer.
  const Row rows[] = {
      {"valid", Link(bound, plain), kMadeAt + 1000, kApprovalValid, bound},
      {"valid at the end of the lifetime", Link(bound, plain), kMadeAt + 60'000, kApprovalValid, bound},
      {"expired one second later", Link(bound, plain), kMadeAt + 61'000, kApprovalExpired, bound},
      {"issued at the current tick", Link(bound, plain), kMadeAt, kApprovalExpired, bound},
      {"tick count wrapped", Link(bound, plain), 500, kApprovalExpired, bound},
      {"no lifetime never expires", Link(bound, forever), kMadeAt + 90'000'000, kApprovalValid, bound},
      {"right answer", Link(bound, asked) + "?Response=4321", kMadeAt + 1, kApprovalValid, bound},
      {"answer with trailing text", Link(bound, asked) + "?Response=4321&x=1", kMadeAt + 1, kApprovalValid, bound},
      {"answer off by one", Link(bound, asked) + "?Response=4322", kMadeAt + 1, kApprovalBadResponse, bound},
      {"answer missing", Link(bound, asked), kMadeAt + 1, kApprovalBadResponse, bound},
      {"answer empty", Link(bound, asked) + "?Response=", kMadeAt + 1, kApprovalBadResponse, bound},
      {"answer not a number", Link(bound, asked) + "?Response=abc", kMadeAt + 1, kApprovalBadResponse, bound},
      {"expiry before the answer", Link(bound, asked) + "?Response=4321", kMadeAt + 61'000, kApprovalExpired, bound},
      {"response while the challenge is off", Link(bound, plain) + "?Response=1", kMadeAt + 1, kApprovalBadResponse,
       bound},
      {"forged token", Link(bound, std::string(64, 'A')), kMadeAt + 1, kApprovalNoMatch, std::nullopt},
      {"token of another machine", Link(bound, otherMachine), kMadeAt + 1, kApprovalNoMatch, std::nullopt},
      {"another URL prefix", Link("http://refused.example/b", plain), kMadeAt + 1, kApprovalNoMatch, std::nullopt},
      {"bound URL longer than the request", Link(bound, tooLong), kMadeAt + 1, kApprovalNoMatch, std::nullopt},
      {"no marker", bound, kMadeAt + 1, kApprovalNoMarker, std::nullopt},
      {"marker at the start", std::string(kApprovalMarker) + plain, kMadeAt + 1, kApprovalNoMarker, std::nullopt},
      {"token cut short", Link(bound, plain.substr(0, 63)), kMadeAt + 1, kApprovalNoMarker, std::nullopt},
      {"token with a non-digit", Link(bound, plain.substr(0, 63) + "G"), kMadeAt + 1, kApprovalNoMarker, std::nullopt},
      {"two markers: the last counts", Link(outer, nested), kMadeAt + 1, kApprovalValid, outer},
      {"two markers: a bad last one", Link(Link(bound, forever), std::string(64, '0')), kMadeAt + 1, kApprovalNoMatch,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ApprovalToken token{};
    // No row expects this value, so the comparison below fails if the check returns without
    // setting its output.
    std::string boundOut = "stale";
    EXPECT_EQ(CheckApprovalResponse(row.url, kLifetime, token, boundOut, row.now), row.result);
    // Without a marker or a match the output is the whole request URL; an expired token or a wrong
    // answer still yields the bound URL.
    EXPECT_EQ(boundOut, row.boundOut.value_or(row.url));
  }
}

// The answer types a token can carry, each compared in its own way.
TEST(ApprovalToken, AnswerTypes) {
  const std::string bound = "http://refused.example/t";
  // Types 1 and 2 hold one byte. For type 2 the response is reduced as well: 263 is 256 + 7 and so
  // matches 7.
  const uint8_t byteAnswer[1] = {7};
  // The response 4295057506 is 2^32 + 90210 and would match if it were cut to 32 bits. The last
  // row seals the same four bytes as type 1: 90210 is 0x16062, so the first byte in little-endian
  // order is 98, but the bytes after it are not all zero.
  const uint32_t integer = 90210;
  const char text[14] = {'S', 'e', 'c', 'r', 'e', 't'};
  // This answer fills the field and has no terminator, so the comparison must end after 14
  // characters; the XYZ in the response is ignored.
  const char fullText[14] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N'};
  struct Row {
    const char* name;
    uint8_t type;
    const void* answer;
    size_t size;
    const char* response;
    int32_t result;
  };
  const Row rows[] = {
      {"type 1", XRSM_CHALLENGE_BYTE_1, byteAnswer, 1, "7", kApprovalValid},
      {"type 2 reduced to a byte", XRSM_CHALLENGE_BYTE_2, byteAnswer, 1, "263", kApprovalValid},
      {"type 1 wrong", XRSM_CHALLENGE_BYTE_1, byteAnswer, 1, "8", kApprovalBadResponse},
      {"type 4", XRSM_CHALLENGE_INTEGER, &integer, 4, "90210", kApprovalValid},
      {"type 4 beyond 32 bits", XRSM_CHALLENGE_INTEGER, &integer, 4, "4295057506", kApprovalBadResponse},
      {"type 5 in another case", XRSM_CHALLENGE_TEXT, text, 14, "sEcReT", kApprovalValid},
      {"type 5 prefix only", XRSM_CHALLENGE_TEXT, text, 14, "Secre", kApprovalBadResponse},
      {"type 5 longer", XRSM_CHALLENGE_TEXT, text, 14, "Secrets", kApprovalBadResponse},
      {"type 5 over all 14 bytes", XRSM_CHALLENGE_TEXT, fullText, 14, "abcdefghijklmnXYZ", kApprovalValid},
      {"a type never sealed does not open", 6, byteAnswer, 1, "anything", kApprovalNoMatch},
      {"type 1 with bytes after its answer", XRSM_CHALLENGE_BYTE_1, &integer, 4, "98", kApprovalNoMatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string url = Link(bound, SealRecord(bound, row.type, row.answer, row.size)) + "?Response=" +
                            row.response;
    ApprovalToken token{};
    std::string boundOut;
    EXPECT_EQ(CheckApprovalResponse(url, kLifetime, token, boundOut, kMadeAt), row.result);
  }
}

// The URL digest binds only the first block. An edited second block opens
// to random bytes; it must not open as a token that asks for no answer.
TEST(ApprovalToken, EditedSecondBlockDoesNotOpen) {
  const std::string bound = "http://refused.example/edited";
  const std::string asked = MakeToken(bound, XRSM_LINK_ALLOW_ONCE, XRSM_CHALLENGE_ARITHMETIC, 77, false, kMadeAt);
  // Two digits make a byte, so the first 16-byte block covers digits 0 to 31 and the second begins
  // at 32.
  for (size_t digit = 32; digit < kApprovalTokenDigits; ++digit) {
    std::string edited = asked;
    // The new digit differs from the old one and is still hexadecimal, so the token is refused on
    // opening and not for its shape.
    edited[digit] = edited[digit] == '0' ? '1' : '0';
    SCOPED_TRACE(digit);
    ApprovalToken token{};
    std::string boundOut;
    // The link carries no answer, so kApprovalBadResponse here would mean that the edited token
    // had opened.
    EXPECT_EQ(CheckApprovalResponse(Link(bound, edited), kLifetime, token, boundOut, kMadeAt + 1), kApprovalNoMatch);
  }
  // A reserved byte the module never sets does not open either.
  const CApprovalTokenCodec codec(ProcessTokenKey().Get());
  ApprovalToken record{};
  record.urlDigest = codec.UrlDigest(bound);
  record.urlLength = static_cast<uint32_t>(bound.size());
  record.reserved13[3] = 1;
  ApprovalToken token{};
  std::string boundOut;
  EXPECT_EQ(CheckApprovalResponse(Link(bound, codec.Seal(record)), kLifetime, token, boundOut, kMadeAt + 1),
            kApprovalNoMatch);
}

}  // namespace
}  // namespace Vantle

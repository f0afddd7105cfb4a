/*
 * Checks the HMAC and the block cipher under the approval tokens against outside references as
 * well as against each other. Published digests pin HmacSha1, a round trip pins the seal and open
 * functions, and the openssl tool then decrypts a token from MakeToken under the key that
 * ProcessTokenKey gives. That last test starts openssl through a shell, so the tool must be
 * installed where the shell finds it. It ties record layout, cipher mode and process key together
 * in one check.
 */
#include "urlfilter/token_crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hostkit/temp_folder.h"
#include "urlfilter/approval_token.h"
#include "support/hex_text.h"
#include "urlfilter/token_key.h"

namespace Vantle {
namespace {

std::span<const uint8_t> Bytes(const std::string& a_text) {
  return {reinterpret_cast<const uint8_t*>(a_text.data()), a_text.size()};
}

// RFC 2202, test cases 2 and 6 (a key longer than one block).
TEST(HmacSha1, MatchesThePublishedVectors) {
  struct Row {
    const char* name;
    std::string key;
    std::string message;
    const char* digest;
  };
  const Row rows[] = {
      {"short key", "Jefe", "what do ya want for nothing?", "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
      {"80-byte key", std::string(80, '\xAA'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "AA4AE5E15272D00E95705637CE8A3B55ED402112"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HmacSha1Digest digest{};
    ASSERT_TRUE(HmacSha1(Bytes(row.key), Bytes(row.message), digest));
    EXPECT_EQ(HexUpper(digest), row.digest);
  }
  HmacSha1Digest digest{};
  EXPECT_FALSE(HmacSha1({}, Bytes("message"), digest)) << "an empty key is refused";
}

TEST(TokenBlocks, SealAndOpenAreInverseAndKeyBound) {
  TokenKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x30 + i);
  TokenBlocks plain{};
  // The largest value is 31 * 7 = 217, so nothing wraps and all 32 bytes differ.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  TokenBlocks sealed{};
  ASSERT_TRUE(SealTokenBlocks(key, plain, sealed));
  EXPECT_NE(sealed, plain);
  // CBC chains the blocks: the second sealed block differs from the first
  // even for two equal plain blocks.
  TokenBlocks twice{};
  TokenBlocks twiceSealed{};
  ASSERT_TRUE(SealTokenBlocks(key, twice, twiceSealed));
  EXPECT_NE(std::memcmp(twiceSealed.data(), twiceSealed.data() + 16, 16), 0);

  TokenBlocks opened{};
  ASSERT_TRUE(OpenTokenBlocks(key, sealed, opened));
  EXPECT_EQ(opened, plain);
  TokenKey other = key;
  other[15] ^= 1;
  // CBC without padding carries no integrity check, so opening under a wrong key still reports
  // success and yields garbage. A caller has to judge the opened record by its content.
  ASSERT_TRUE(OpenTokenBlocks(other, sealed, opened));
  EXPECT_NE(opened, plain);
}

// Reads all of a command's standard output.
std::string RunCommand(const std::string& a_command) {
  std::string output;
  FILE* pipe = ::popen(a_command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, read);
  // The pipe is read to its end before pclose, so the command can't die on a closed pipe. A bad
  // status marks the test failed, yet the output is still returned.
  const int status = ::pclose(pipe);
  if (status != 0) ADD_FAILURE() << a_command << " ended with status " << status;
  return output;
}

// The token of a link decrypts with the standard command-line tool, given
// the key, to the record the module sealed: AES-128-CBC, zero IV, two
// blocks, no padding.
TEST(TokenBlocks, TokenOfALinkDecryptsWithTheCommandLineTool) {
  const std::string bound = "http://refused.example/page";
  const std::string text = MakeToken(bound, XRSM_LINK_ADD_TO_LIST_2, XRSM_CHALLENGE_ARITHMETIC, 4321, true, 777000);
  ASSERT_EQ(text.size(), 64u);
  TokenBlocks sealed{};
  ASSERT_TRUE(DecodeHex(text, sealed));

  xrsm::hostkit::TempFolder folder("xrsm-token-");
  ASSERT_FALSE(folder.path().empty());
  const std::string path =
      folder.Write("token.bin", std::string(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
  const std::string key = HexUpper(ProcessTokenKey().Get());
  // The -K and -iv options take hex, so 32 zero digits make the 16-byte IV. Without -nopad the
  // tool would look for padding bytes that the record doesn't have and fail.
  const std::string plain = RunCommand("openssl enc -d -aes-128-cbc -K " + key + " -iv " + std::string(32, '0') +
                                       " -nopad -in '" + path + "'");
  // The size is settled before the memcpy below, which reads exactly this many bytes.
  ASSERT_EQ(plain.size(), sizeof(ApprovalToken));
  ApprovalToken token{};
  std::memcpy(&token, plain.data(), sizeof(token));
  EXPECT_EQ(token.urlDigest, CApprovalTokenCodec(ProcessTokenKey().Get()).UrlDigest(bound));
  EXPECT_EQ(token.urlLength, bound.size());
  EXPECT_EQ(token.issuedAt, 777000u);
  EXPECT_EQ(token.kind, XRSM_LINK_ADD_TO_LIST_2);
  EXPECT_EQ(token.challengeType, XRSM_CHALLENGE_ARITHMETIC);
  uint32_t answer = 0;
  std::memcpy(&answer, token.challengeAnswer, sizeof(answer));
  EXPECT_EQ(answer, 4321u);
  const uint8_t zeros[4] = {};
  EXPECT_EQ(std::memcmp(token.reserved13, zeros, sizeof(zeros)), 0);
}

}  // namespace
}  // namespace Vantle

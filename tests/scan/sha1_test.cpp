/*
 * Checks the incremental SHA-1 functions and the file helpers built around them. A context goes
 * through reset, any number of inputs and then the result; the tests compare digests with known
 * values, look at the context fields between the steps and provoke the error codes. The second
 * half writes files to a private folder and checks digest, size and the combined update of a scan
 * record, where failure arrives as an exception instead of a code. Digests are compared as lower
 * case hex so that a mismatch is readable.
 */
#include "scan/sha1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostkit/temp_folder.h"
#include "scan/file_sha1.h"
#include "support/hex_text.h"

namespace Vantle {
namespace {

// Digest of a_parts fed one input call each.
std::string DigestOfParts(const std::vector<std::string>& a_parts, int a_repeat = 1) {
  // A fresh context per call keeps the digests independent of each other. Inputs run in order, and
  // the whole list is fed a_repeat times before the single result call.
  SHA1Context context;
  EXPECT_EQ(SHA1Reset(&context), kSha1Success);
  for (int round = 0; round < a_repeat; ++round) {
    for (const std::string& part : a_parts) {
      EXPECT_EQ(SHA1Input(&context, reinterpret_cast<const uint8_t*>(part.data()), static_cast<int32_t>(part.size())),
                kSha1Success);
    }
  }
  uint8_t digest[kSha1HashSize];
  EXPECT_EQ(SHA1Result(&context, digest), kSha1Success);
  return HexText(digest, sizeof digest);
}

// The digest by an independent implementation, for inputs with no published vector.
std::string OneShotDigest(const std::string& a_bytes) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  ::SHA1(reinterpret_cast<const unsigned char*>(a_bytes.data()), a_bytes.size(), digest);
  return HexText(digest, sizeof digest);
}

// These 56 bytes fill a block up to where the 8-byte length belongs. The padding byte no longer
// fits before it (56 + 1 + 8 = 65), so the padding has to spill into a second block.
constexpr const char* k448Bits = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct VectorCase {
  const char* name;
  std::vector<std::string> parts;
  int repeat;
  const char* digest;
};

TEST(Sha1Test, PublishedVectorsInOneOrSeveralInputCalls) {
  const std::string a1000(1000, 'a');
  // The split row cuts the 56 bytes into 16, 0 and 40, so the second part continues a partly
  // filled block. The last row feeds 10 rounds of 32 + 32 bytes, which is ten full blocks and
  // leaves the padding a block of its own.
  const VectorCase cases[] = {
      {"empty", {}, 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"empty input call", {""}, 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", {"abc"}, 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abc bytewise", {"a", "b", "c"}, 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"448 bits", {k448Bits}, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"448 bits split inside a block", {"abcdbcdecdefdefg", "", "efghfghighijhijkijkljklmklmnlmnomnopnopq"}, 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million a", {a1000}, 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"64-byte pattern ten times", {"01234567012345670123456701234567", "01234567012345670123456701234567"}, 10,
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  for (const VectorCase& row : cases) {
    EXPECT_EQ(DigestOfParts(row.parts, row.repeat), row.digest) << row.name;
  }
}

TEST(Sha1Test, EverySplitOfTheSameMessageGivesTheSameDigest) {
  std::string message;
  // The step of 7 is odd, so the first 256 bytes run through all byte values, NUL and those above
  // 0x7F included.
  for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 7 + 3);
  const std::string whole = DigestOfParts({message});
  // Cuts run 0, 13, 26 and so on up to 299. The first leaves the leading part empty and the last
  // leaves one byte for the second call.
  for (size_t cut = 0; cut <= message.size(); cut += 13) {
    EXPECT_EQ(DigestOfParts({message.substr(0, cut), message.substr(cut)}), whole) << "cut at " << cut;
  }
}

TEST(Sha1Test, BlockStateFollowsTheInput) {
  SHA1Context context;
  ASSERT_EQ(SHA1Reset(&context), kSha1Success);
  EXPECT_EQ(context.intermediateHash[0], 0x67452301u);
  EXPECT_EQ(context.intermediateHash[4], 0xC3D2E1F0u);
  const std::string bytes(70, 'x');
  ASSERT_EQ(SHA1Input(&context, reinterpret_cast<const uint8_t*>(bytes.data()), 70), kSha1Success);
  // Of 70 bytes, 64 complete a block and are processed at once, so 6 wait in the buffer. The
  // length counts bits: 70 * 8 = 560.
  EXPECT_EQ(context.blockIndex, 6);
  EXPECT_EQ(context.lengthLow, 560u);
  EXPECT_EQ(context.lengthHigh, 0u);
  uint8_t digest[kSha1HashSize];
  ASSERT_EQ(SHA1Result(&context, digest), kSha1Success);
  EXPECT_EQ(context.computed, 1);
  // Computing the result also wipes the message length from the context, so the length has to be
  // read before this point.
  EXPECT_EQ(context.lengthLow, 0u);
  // The chaining words hold the digest once it is computed.
  EXPECT_EQ(context.intermediateHash[0],
            (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) | digest[3]);
}

TEST(Sha1Test, InputAfterResultIsAStickyStateError) {
  SHA1Context context;
  ASSERT_EQ(SHA1Reset(&context), kSha1Success);
  const uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(SHA1Input(&context, abc, 3), kSha1Success);
  uint8_t digest[kSha1HashSize];
  ASSERT_EQ(SHA1Result(&context, digest), kSha1Success);
  // A second result repeats the digest.
  uint8_t again[kSha1HashSize];
  ASSERT_EQ(SHA1Result(&context, again), kSha1Success);
  EXPECT_EQ(HexText(again, sizeof again), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // Once the digest is computed, more input is refused and the code is stored in the context.
  // Later calls then return the stored code, even a result call that succeeded before the bad
  // input.
  EXPECT_EQ(SHA1Input(&context, abc, 3), kSha1StateError);
  EXPECT_EQ(context.corrupted, kSha1StateError);
  EXPECT_EQ(SHA1Input(&context, abc, 3), kSha1StateError);
  EXPECT_EQ(SHA1Result(&context, digest), kSha1StateError);
  // A zero-length input still succeeds at once.
  EXPECT_EQ(SHA1Input(&context, abc, 0), kSha1Success);
  // Reset clears the state.
  ASSERT_EQ(SHA1Reset(&context), kSha1Success);
  EXPECT_EQ(DigestOfParts({"abc"}), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1Test, NullArgumentsAndBadState) {
  SHA1Context context;
  const uint8_t byte = 0;
  uint8_t digest[kSha1HashSize];
  EXPECT_EQ(SHA1Reset(nullptr), kSha1Null);
  EXPECT_EQ(SHA1Input(nullptr, &byte, 1), kSha1Null);
  // A length of zero is answered before the pointers are looked at, so even a null context
  // succeeds here.
  EXPECT_EQ(SHA1Input(nullptr, nullptr, 0), kSha1Success);
  EXPECT_EQ(SHA1Result(nullptr, digest), kSha1Null);
  ASSERT_EQ(SHA1Reset(&context), kSha1Success);
  EXPECT_EQ(SHA1Input(&context, nullptr, 1), kSha1Null);
  EXPECT_EQ(SHA1Input(&context, &byte, -1), kSha1Null);
  EXPECT_EQ(SHA1Result(&context, nullptr), kSha1Null);

  // Valid positions in a 64-byte block are 0 to 63. Input cannot be trusted to store a byte at 64,
  // so the field is set by hand to reach that check.
  context.blockIndex = 64;
  EXPECT_EQ(SHA1Input(&context, &byte, 1), kSha1StateError);

  // A context that was never reset has no engine to feed.
  SHA1Context unset;
  EXPECT_EQ(SHA1Input(&unset, &byte, 1), kSha1StateError);
  EXPECT_EQ(SHA1Result(&unset, digest), kSha1StateError);
}

TEST(Sha1Test, MessageLongerThanTheBitCounterCorruptsTheContext) {
  SHA1Context context;
  ASSERT_EQ(SHA1Reset(&context), kSha1Success);
  // Setting the counter directly places the context 16 bits short of 2^64, a length no test could
  // reach by feeding real data.
  context.lengthHigh = 0xFFFFFFFFu;
  context.lengthLow = 0xFFFFFFF0u;
  const uint8_t bytes[4] = {};
  // Two bytes fit below 2^64 bits; the third carries out of the counter.
  EXPECT_EQ(SHA1Input(&context, bytes, 4), kSha1Success);
  EXPECT_EQ(context.corrupted, kSha1Null);
  uint8_t digest[kSha1HashSize];
  // The overflowing call itself returned success. Callers learn of it from the code kept in the
  // context, which the result call and further input return.
  EXPECT_EQ(SHA1Result(&context, digest), kSha1Null);
  EXPECT_EQ(SHA1Input(&context, bytes, 1), kSha1Null);
}

class FileSha1Test : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so files written by one test are not
  // seen by the next.
  xrsm::hostkit::TempFolder m_folder{"xrsm-sha1-"};
};

// Turns the outcome into text, so one comparison covers both a wrong message and a missing
// exception. Exceptions not derived from std::runtime_error pass through and fail the test.
std::string ExceptionText(const std::function<void()>& a_call) {
  try {
    a_call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no exception)";
}

TEST_F(FileSha1Test, DigestOfFilesAcrossReadBlocks) {
  std::string large;
  // Past two whole read blocks, ending inside a SHA-1 block.
  for (size_t i = 0; i < 2 * 256 * 1024 + 77; ++i) large += static_cast<char>((i * 31) ^ (i >> 9));
  // The explicit length of 6 is needed because construction from a bare literal would stop at the
  // NUL.
  const std::string withNul("a\0b\r\nc", 6);

  const struct {
    const char* name;
    std::string content;
    std::string digest;
  } cases[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"with NUL and CR LF", withNul, OneShotDigest(withNul)},
      {"large", large, OneShotDigest(large)},
  };
  for (const auto& row : cases) {
    const std::string path = m_folder.Write(row.name, row.content);
    uint8_t digest[kSha1HashSize] = {};
    ASSERT_NO_THROW(GetFileSHA1(path, digest)) << row.name;
    EXPECT_EQ(HexText(digest, sizeof digest), row.digest) << row.name;
    EXPECT_EQ(GetFileSize(path), static_cast<int64_t>(row.content.size())) << row.name;
  }
}

TEST_F(FileSha1Test, UnreadablePathsThrowTheStreamText) {
  const std::string missing = m_folder.Path("missing");
  uint8_t digest[kSha1HashSize] = {};
  EXPECT_EQ(ExceptionText([&] { GetFileSHA1(missing, digest); }), "ifstream status is not good");
  EXPECT_EQ(ExceptionText([&] { GetFileSize(missing); }), "ifstream status is not good");
  // A folder opens but cannot be read: no digest of nothing for it.
  EXPECT_EQ(ExceptionText([&] { GetFileSHA1(m_folder.path(), digest); }), "ifstream status is not good");
  EXPECT_EQ(ExceptionText([&] { GetFileSize(m_folder.path()); }), "ifstream status is not good");
}

TEST_F(FileSha1Test, SizeAndDigestUpdateIsAllOrNothing) {
  FileScanInfo info;
  info.url = "http://example.test/a";
  info.size = 1234;
  info.errorCode = 0;
  // A recognisable fill makes a partial write visible; the first and last digest bytes are checked
  // after the failed update.
  std::memset(info.digest, 0xAB, sizeof info.digest);

  EXPECT_EQ(ExceptionText([&] { UpdateFileSizeAndSHA1(info, m_folder.Path("missing")); }),
            "ifstream status is not good");
  EXPECT_EQ(info.size, 1234);
  EXPECT_EQ(info.digest[0], 0xAB);
  EXPECT_EQ(info.digest[19], 0xAB);
  EXPECT_EQ(info.url, "http://example.test/a");

  UpdateFileSizeAndSHA1(info, m_folder.Write("abc", "abc"));
  EXPECT_EQ(info.size, 3);
  EXPECT_EQ(HexText(info.digest, sizeof info.digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(info.url, "http://example.test/a");
}

}  // namespace
}  // namespace Vantle

/*
 * Rebuilds the token key by hand and compares it with what DeriveTokenKey gives. A host block
 * passes through TokenKeyMaterialFrom, which lays the parts it names over the built-in material,
 * and DeriveTokenKey then combines that material with a serial. The last tests cover
 * CTokenKeyStore, which fixes its key at the first Prepare or Get and keeps it afterwards, also
 * when several threads arrive together.
 */
#include "urlfilter/token_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/volume.h"
#include "support/hex_text.h"

namespace Vantle {
namespace {

// The key the rule gives, written out step by step: the first 11 digits of
// the HMAC-SHA1 text over the little-endian serial, then the base key's
// last 5 bytes.
TokenKey ExpectedKey(const TokenKeyMaterial& a_material, uint32_t a_serial) {
  // Shifting fixes the byte order on any host: serial 0x12345678 becomes 78 56 34 12.
  const uint8_t message[4] = {static_cast<uint8_t>(a_serial), static_cast<uint8_t>(a_serial >> 8),
                              static_cast<uint8_t>(a_serial >> 16), static_cast<uint8_t>(a_serial >> 24)};
  HmacSha1Digest digest{};
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_TRUE(HmacSha1({reinterpret_cast<const uint8_t*>(a_material.keyText.data()), a_material.keyText.size()},
                       message, digest));
  const std::string text = HexUpper(digest);
  TokenKey key = a_material.baseKey;
  // Copies characters, not digest bytes: 11 of the 40 hex digits land in key bytes 0 to 10, and
  // bytes 11 to 15 keep the base key. The letters' case therefore matters to the key.
  std::memcpy(key.data(), text.data(), 11);
  return key;
}

XrsmTokenKeySettings Block(uint32_t a_parts, uint32_t a_serial, const char* a_text, uint8_t a_baseFill) {
  XrsmTokenKeySettings block{};
  block.parts = a_parts;
  block.serial = a_serial;
  std::memset(block.baseKey, a_baseFill, sizeof(block.baseKey));
  // strncpy zero-fills the rest of the field but writes no terminator when the text fills it, so a
  // reader of keyText must stop at the field's size.
  std::strncpy(block.keyText, a_text, sizeof(block.keyText));
  return block;
}

TEST(TokenKey, KeyFollowsTheMachineDigestRule) {
  const TokenKeyMaterial builtIn = BuiltInTokenKeyMaterial();
  ASSERT_EQ(builtIn.keyText.size(), 36u) << "the built-in key text has the GUID form";
  const TokenKey key = DeriveTokenKey(builtIn, 0x12345678u);
  EXPECT_EQ(key, ExpectedKey(builtIn, 0x12345678u));
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_TRUE((key[i] >= '0' && key[i] <= '9') || (key[i] >= 'A' && key[i] <= 'F')) << "byte " << i;
  }
  EXPECT_NE(DeriveTokenKey(builtIn, 0x12345679u), key) << "another machine makes another key";
}

// Which serial the key is built from.
TEST(TokenKey, SerialChoice) {
  struct Row {
    const char* name;
    uint32_t parts;
    // An empty optional stands for a volume that gave no serial.
    std::optional<uint32_t> volume;
    uint32_t expectedSerial;
  };
  const uint32_t builtInSerial = BuiltInTokenKeyMaterial().fallbackSerial;
  const Row rows[] = {
      {"volume serial", 0, 0xAAAA0001u, 0xAAAA0001u},
      {"no volume serial: the built-in fallback", 0, std::nullopt, builtInSerial},
      {"no volume serial: the host's fallback", XRSM_TOKEN_KEY_SERIAL, std::nullopt, 77u},
      {"host's fallback unused while the volume answers", XRSM_TOKEN_KEY_SERIAL, 0xAAAA0001u, 0xAAAA0001u},
      {"fixed serial replaces the volume's", XRSM_TOKEN_KEY_SERIAL | XRSM_TOKEN_KEY_FIXED_SERIAL, 0xAAAA0001u, 77u},
      {"fixed without a serial counts for nothing", XRSM_TOKEN_KEY_FIXED_SERIAL, 0xAAAA0001u, 0xAAAA0001u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The block carries serial 77 in every row, so the bits alone decide whether it counts. With
    // the serial bit it is a fallback, with the fixed bit added it beats the volume's 0xAAAA0001,
    // and the fixed bit by itself is ignored.
    const TokenKeyMaterial material = TokenKeyMaterialFrom(Block(row.parts, 77, "", 0));
    EXPECT_EQ(DeriveTokenKey(material, row.volume), ExpectedKey(BuiltInTokenKeyMaterial(), row.expectedSerial));
  }
}

// Each part of the host block counts only with its bit.
TEST(TokenKey, HostBlockReplacesOnlyThePartsItNames) {
  struct Row {
    const char* name;
    XrsmTokenKeySettings block;
    // Null means that the built-in text is expected to survive.
    const char* keyText;
    uint8_t baseFill;  // 0: the built-in base key
  };
  const Row rows[] = {
      {"zero-filled block", XrsmTokenKeySettings{}, nullptr, 0},
      {"fields without bits", Block(0, 5, "ignored text", 0x42), nullptr, 0},
      {"key text", Block(XRSM_TOKEN_KEY_TEXT, 0, "installation secret", 0x42), "installation secret", 0},
      {"empty key text keeps the built-in", Block(XRSM_TOKEN_KEY_TEXT, 0, "", 0x42), nullptr, 0},
      {"base key", Block(XRSM_TOKEN_KEY_BASE, 0, "ignored", 0x42), nullptr, 0x42},
      {"both", Block(XRSM_TOKEN_KEY_BASE | XRSM_TOKEN_KEY_TEXT, 0, "secret", 0x42), "secret", 0x42},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TokenKeyMaterial expected = BuiltInTokenKeyMaterial();
    if (row.keyText != nullptr) expected.keyText = row.keyText;
    if (row.baseFill != 0) expected.baseKey.fill(row.baseFill);
    const TokenKeyMaterial material = TokenKeyMaterialFrom(row.block);
    EXPECT_EQ(material.keyText, expected.keyText);
    EXPECT_EQ(material.baseKey, expected.baseKey);
    // Both sides use serial 9, so a mismatch here can come only from the material or the
    // derivation.
    EXPECT_EQ(DeriveTokenKey(material, 9u), ExpectedKey(expected, 9u));
  }
  // A text that fills its field has no NUL and is taken whole.
  XrsmTokenKeySettings full = Block(XRSM_TOKEN_KEY_TEXT, 0, "", 0);
  std::memset(full.keyText, 'k', sizeof(full.keyText));
  EXPECT_EQ(TokenKeyMaterialFrom(full).keyText, std::string(sizeof(full.keyText), 'k'));
}

TEST(TokenKeyStore, BuildsOnceWhicheverCallComesFirst) {
  // The store looks up the volume serial itself, so the expected keys need the same lookup and the
  // same fallback to hold on whatever machine runs the test.
  const uint32_t serial = Platform::SystemVolumeSerial().value_or(BuiltInTokenKeyMaterial().fallbackSerial);
  TokenKeyMaterial first = BuiltInTokenKeyMaterial();
  first.keyText = "first";
  TokenKeyMaterial second = BuiltInTokenKeyMaterial();
  second.keyText = "second";

  CTokenKeyStore prepared;
  EXPECT_FALSE(prepared.IsPrepared());
  prepared.Prepare(first);
  // Has no effect: the key was already built from "first".
  prepared.Prepare(second);
  EXPECT_TRUE(prepared.IsPrepared());
  EXPECT_EQ(prepared.Get(), DeriveTokenKey(first, serial));

  CTokenKeyStore readFirst;
  // Reading counts as the first use and locks in the built-in material.
  const TokenKey key = readFirst.Get();
  EXPECT_EQ(key, DeriveTokenKey(BuiltInTokenKeyMaterial(), serial)) << "unprepared: the built-in material";
  readFirst.Prepare(first);
  EXPECT_EQ(readFirst.Get(), key) << "a later preparation changes nothing";
}

TEST(TokenKeyStore, ThreadsPreparingAtOnceSeeOneKey) {
  CTokenKeyStore store;
  // Sized before the threads start, so the vector never reallocates and each thread writes just
  // its own slot without a lock.
  std::vector<TokenKey> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The references stay
    // valid because the threads are joined before the locals go away.
    threads.emplace_back([&, i] {
      TokenKeyMaterial material = BuiltInTokenKeyMaterial();
      // Different texts give different keys, so two preparations that both took effect would show
      // up as unequal slots.
      material.keyText = "thread " + std::to_string(i);
      store.Prepare(material);
      seen[i] = store.Get();
    });
  }
  for (auto& thread : threads) thread.join();
  // Which thread wins is not fixed, so the keys are compared with one another and not with an
  // expected value.
  for (const TokenKey& key : seen) EXPECT_EQ(key, seen[0]);
}

}  // namespace
}  // namespace Vantle

/*
 * Checks two separate questions about double-byte code pages: whether a byte can open a two-byte
 * character, and whether a given second byte completes it. A lead byte does not make a pair by
 * itself, so text with a broken second byte can be told from a whole character.
 */
#include "platform/double_byte.h"

#include <gtest/gtest.h>

namespace Vantle::Platform {
namespace {

TEST(DoubleByte, PairsFollowEachCodePagesByteRanges) {
  struct Row {
    const char* name;
    uint32_t codePage;
    uint8_t lead;
    uint8_t trail;
    bool isLead;
    bool isPair;
  };
  // A pair needs a lead, so no row has isPair without isLead. The second byte depends on the code
  // page: in 949 the byte 0x5B lies just after 'Z' and is refused, while 0x61, the letter 'a', is
  // accepted.
  const Row rows[] = {
      {"Shift-JIS hiragana", 932, 0x82, 0xA0, true, true},
      {"Shift-JIS second byte in the ASCII range", 932, 0x81, 0x40, true, true},
      {"Shift-JIS half-width katakana is one byte", 932, 0xB1, 0x40, false, false},
      {"Shift-JIS lead before a space", 932, 0x81, 0x20, true, false},
      {"GBK character", 936, 0xD6, 0xD0, true, true},
      {"GBK lead before DEL", 936, 0x81, 0x7F, true, false},
      {"GBK lead before a bracket", 936, 0x81, '<', true, false},
      {"UHC second byte between the letter ranges", 949, 0x81, 0x5B, true, false},
      {"UHC second byte a letter", 949, 0x81, 0x61, true, true},
      {"Big5 second byte below its upper range", 950, 0xA4, 0x80, true, false},
      {"Big5 character", 950, 0xA4, 0x40, true, true},
      {"ASCII is never a lead", 936, 'a', 0xA1, false, false},
      {"NUL never ends a character", 936, 0x81, 0x00, true, false},
      {"UTF-8 has no two-byte characters", 65001, 0xC3, 0xA9, false, false},
      {"EUC-JP character", 20932, 0xA4, 0xA2, true, true},
      {"EUC-JP lead before ASCII", 20932, 0xA4, 0x41, true, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsDoubleByteLead(row.codePage, row.lead), row.isLead) << row.name;
    EXPECT_EQ(IsDoubleBytePair(row.codePage, row.lead, row.trail), row.isPair) << row.name;
  }
  EXPECT_TRUE(IsDoubleByteCodePage(950));
  EXPECT_FALSE(IsDoubleByteCodePage(28591));
}

}  // namespace
}  // namespace Vantle::Platform

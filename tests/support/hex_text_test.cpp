/*
 * Checks hex output in both letter cases and hex input into a fixed array. Decoding accepts either
 * case but needs exactly two digits for each output byte.
 */
#include "support/hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Vantle {
namespace {

TEST(HexText, TwoLowerCaseDigitsPerByteInByteOrder) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* text;
  };
  const Row rows[] = {
      {"nothing", "", ""},
      {"edges of the byte range", std::string("\x00\x0f\xf0\xff", 4), "000ff0ff"},
      {"letters and digits", "Az09", "417a3039"},
  };
  for (const Row& row : rows) {
    // The length is passed along with the pointer, so a NUL byte is rendered like any other.
    EXPECT_EQ(HexText(row.bytes.data(), row.bytes.size()), row.text) << row.name;
  }
}

TEST(HexText, AppendKeepsWhatTheTextHeld) {
  std::string text = "sha1 ";
  const unsigned char digest[] = {0xde, 0xad, 0xbe, 0xef};
  AppendHex(text, digest, sizeof digest);
  EXPECT_EQ(text, "sha1 deadbeef");
}

TEST(HexText, WritesUpperCaseAndReadsEitherCase) {
  const uint8_t bytes[] = {0x00, 0x0A, 0xF0, 0x9C, 0xFF};
  EXPECT_EQ(HexUpper(bytes), "000AF09CFF");

  struct Row {
    const char* text;
    bool decodes;
    uint8_t first;
  };
  const Row rows[] = {
      {"000af09cff", true, 0x00}, {"A0B1C2D3E4", true, 0xA0}, {"a0B1c2D3e4", true, 0xA0},
      {"A0B1C2D3E", false, 0},    {"A0B1C2D3E4F", false, 0},  {"G0B1C2D3E4", false, 0},
      {"A0B1C2D3 4", false, 0},   {"", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Five bytes need ten digits, so nine and eleven are both refused. Starting from ones shows
    // that a refusal actively clears the array and does not just leave it alone.
    uint8_t out[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(DecodeHex(row.text, out), row.decodes);
    EXPECT_EQ(out[0], row.first) << "a refused text leaves zeros";
  }
}

}  // namespace
}  // namespace Vantle

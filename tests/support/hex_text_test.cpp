#include "support/hex_text.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(HexText(row.bytes.data(), row.bytes.size()), row.text) << row.name;
  }
}

TEST(HexText, AppendKeepsWhatTheTextHeld) {
  std::string text = "sha1 ";
  const unsigned char digest[] = {0xde, 0xad, 0xbe, 0xef};
  AppendHex(text, digest, sizeof digest);
  EXPECT_EQ(text, "sha1 deadbeef");
}

}  // namespace
}  // namespace Vantle

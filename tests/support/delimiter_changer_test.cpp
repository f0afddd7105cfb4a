/*
 * Checks the escaping of "|" as "%I" and "%" as "%%", for wide and narrow text from one shared
 * table. Doubling the percent sign keeps a literal "%I", which becomes "%%I", distinct from an
 * escaped bar.
 */
#include "support/delimiter_changer.h"

#include <gtest/gtest.h>

#include <string>

namespace Vantle {
namespace {

struct Row {
  const char* input;
  const char* expected;
  // Return value of the call: 0 after a conversion, -1 for empty input, which still empties the
  // output.
  int result;
};

// The escaped text must never hold "|" and must read back unambiguously.
const Row kRows[] = {
    {"a|b%c", "a%Ib%%c", 0},
    {"plain text", "plain text", 0},
    {"|", "%I", 0},
    {"%", "%%", 0},
    {"%I", "%%I", 0},
    {"||%%", "%I%I%%%%", 0},
    {"|%|", "%I%%%I", 0},
    {"http://h/p?a=1|2&b=50%", "http://h/p?a=1%I2&b=50%%", 0},
    {"", "", -1},
};

TEST(DelimiterChanger, EscapesWideTexts) {
  const DelimiterChanger changer;
  for (const auto& row : kRows) {
    const std::string in(row.input);
    // The old content must be replaced, not appended to, and must be gone even when the call
    // returns -1.
    std::u16string output = u"stale";
    EXPECT_EQ(changer.ChangeDelimiters(output, std::u16string(in.begin(), in.end())), row.result) << row.input;
    const std::string expected(row.expected);
    EXPECT_EQ(output, std::u16string(expected.begin(), expected.end())) << row.input;
  }
}

TEST(DelimiterChanger, EscapesNarrowTexts) {
  const DelimiterChanger changer;
  for (const auto& row : kRows) {
    std::string output = "stale";
    EXPECT_EQ(changer.ChangeDelimiters(output, std::string(row.input)), row.result) << row.input;
    EXPECT_EQ(output, row.expected) << row.input;
  }
}

TEST(DelimiterChanger, OutputMayBeTheInput) {
  const DelimiterChanger changer;
  std::u16string text = u"a|b%c";
  // Here the text grows from 5 to 7 characters while source and target are the same string.
  EXPECT_EQ(changer.ChangeDelimiters(text, text), 0);
  EXPECT_EQ(text, u"a%Ib%%c");
}

}  // namespace
}  // namespace Vantle

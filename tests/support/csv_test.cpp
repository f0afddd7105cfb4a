/*
 * Checks that comma-separated text splits into items, that items join back into text, and that
 * joining then splitting restores the list. Quotes protect commas, and a doubled quote inside them
 * stands for one quote.
 */
#include "support/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vantle {
namespace {

using Items = std::vector<std::string>;

TEST(Csv, SplitsAtCommasOutsideQuotes) {
  struct Row {
    const char* text;
    Items items;
  };
  // Empty text gives no items, yet a lone comma gives two empty ones. Quotes may open in mid-item,
  // and an unclosed quote runs to the end of the text, comma included.
  const Row rows[] = {
      {"", {}},
      {"exe", {"exe"}},
      {"exe,zip,rar", {"exe", "zip", "rar"}},
      {"exe,", {"exe", ""}},
      {",", {"", ""}},
      {"exe,,rar", {"exe", "", "rar"}},
      {",exe", {"", "exe"}},
      {" a , b ", {" a ", " b "}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"\"\"\"\"", {"\""}},
      {"\"\"", {""}},
      {"a\"b\"c", {"abc"}},
      {"a\"b,c\"d,e", {"ab,cd", "e"}},
      {"\"unclosed,x", {"unclosed,x"}},
      {"fileA.htm<AB:CD>,fileB.htm<EF>,fileC.htm", {"fileA.htm<AB:CD>", "fileB.htm<EF>", "fileC.htm"}},
  };
  for (const auto& row : rows) EXPECT_EQ(CCsv(row.text).Items(), row.items) << row.text;
}

TEST(Csv, JoinsWithQuotingWhereNeeded) {
  struct Row {
    Items items;
    const char* text;
  };
  // A single empty item is written as a pair of quotes, since empty text would split back into no
  // items. With two or more items the commas already show the empty ones.
  const Row rows[] = {
      {{}, ""},
      {{"exe"}, "exe"},
      {{"exe", "zip"}, "exe,zip"},
      {{"a,b", "c"}, "\"a,b\",c"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"exe", ""}, "exe,"},
      {{"", ""}, ","},
      {{""}, "\"\""},
  };
  for (const auto& row : rows) EXPECT_EQ(CCsv(row.items).Join(), row.text) << row.text;
}

TEST(Csv, JoinedListsSplitBackToTheSameItems) {
  const Items lists[] = {
      {"exe"}, {"exe", "zip"}, {"a,b"},           {"\""}, {"say \"hi\", twice"}, {"", "x", ""},
      {""},    {"\"\"", ","},  {" spaced ", "x"},
  };
  for (const auto& items : lists) {
    const std::string joined = CCsv(items).Join();
    EXPECT_EQ(CCsv(joined).Items(), items) << joined;
  }
}

}  // namespace
}  // namespace Vantle

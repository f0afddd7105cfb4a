/*
 * Tests a wildcard matcher for file paths: a table of patterns and paths, a long name that nearly
 * matches, the question whether a pattern list lets everything through, and the refusal of an
 * empty list. The table goes through a censor holding one pattern, while the long name goes
 * straight to the free matching function.
 */
#include "archive/wildcard_censor.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Vantle::Archive::DoesWildcardMatchName;
using Vantle::Archive::WildcardCensor;

struct MatchCase {
  const char16_t* pattern;
  const char16_t* path;
  // Whether a pattern may match below the top folder: "*.exe" takes sub/c.exe with true and
  // refuses it with false.
  bool recursive;
  bool expected;
};

TEST(WildcardCensor, PathMatching) {
  const MatchCase cases[] = {
      {u"*.exe", u"a.exe", true, true},
      {u"*.exe", u"sub/c.exe", true, true},
      {u"*.exe", u"deep/er/c.exe", true, true},
      {u"*.exe", u"SETUP.EXE", true, true},
      {u"*.EXE", u"setup.exe", true, true},
      {u"*.exe", u"b.txt", true, false},
      {u"*.exe", u"x.exe/readme.txt", true, false},
      {u"*.exe", u"a.exe.txt", true, false},
      {u"*.exe", u".exe", true, true},
      {u"*.exe", u"sub/c.exe", false, false},
      {u"sub/c.exe", u"sub/c.exe", false, true},
      {u"sub/c.exe", u"sub/c.exe", true, true},
      {u"sub/c.exe", u"top/sub/c.exe", true, true},
      {u"sub/c.exe", u"other/c.exe", true, false},
      {u"SUB/*.exe", u"sub/c.exe", true, true},
      {u"a?.exe", u"ab.exe", true, true},
      {u"a?.exe", u"a.exe", true, false},
      {u"*", u"anything/at/all", true, true},
      {u"*", u"x", false, true},
      {u"*a*b*c", u"xaybzc", true, true},
      {u"*a*b*c", u"xaybzcd", true, false},
      {u"", u"a.exe", true, false},
      {u"./sub//c.exe", u"sub/c.exe", true, true},
      {u"\u00e9t\u00e9.exe", u"\u00c9T\u00c9.EXE", true, true},                        // Latin-1
      {u"\u0444\u0430\u0439\u043b.exe", u"\u0424\u0410\u0419\u041b.exe", true, true},  // Cyrillic
  };
  for (const MatchCase& row : cases) {
    // A new censor for each row, since patterns add up: one kept across rows would still hold an
    // earlier "*".
    WildcardCensor censor;
    censor.AddItem(row.pattern, row.recursive);
    // The loop variable must stay a reference, because the row number in the message comes from
    // its address within the array.
    EXPECT_EQ(censor.CheckPath(row.path), row.expected)
        << "pattern " << std::u16string(row.pattern).size() << "-unit #" << (&row - cases);
  }
}

TEST(WildcardCensor, LongNamesStayLinear) {
  // A pattern of many stars against a long name that almost matches: the
  // single-backtrack matcher answers without exponential work.
  std::u16string pattern;
  // Gives 101 units. With the closing "b" the stars share out the 4950 spare letters; without it
  // no split can succeed, and plain backtracking would try them all.
  for (int i = 0; i < 50; ++i) pattern += u"*a";
  pattern += u"b";
  const std::u16string name(5000, u'a');
  EXPECT_FALSE(DoesWildcardMatchName(pattern, name));
  EXPECT_TRUE(DoesWildcardMatchName(pattern, name + u"b"));
}

TEST(WildcardCensor, AllowsEverythingOnlyForOneRecursiveStar) {
  struct Case {
    std::vector<std::u16string> patterns;
    bool recursive;
    bool expected;
  };
  const Case cases[] = {
      {{u"*"}, true, true},      {{u"*"}, false, false}, {{u"*.*"}, true, false}, {{u"*", u"*.exe"}, true, false},
      {{u"sub/*"}, true, false},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(WildcardCensor::FromPatterns(row.patterns, row.recursive).AllowsEverything(), row.expected)
        << "row " << (&row - cases);
  }
}

TEST(WildcardCensor, EmptyPatternListIsALogicError) {
  try {
    WildcardCensor::FromPatterns({}, true);
    // Reached only when the call returns normally; an exception of another type passes the handler
    // below and fails the test as well.
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "GetHeadCensorNode, censor pair is empty");
  }
}

}  // namespace

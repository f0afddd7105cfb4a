// The domain store: a host matches a listed name that equals it or lies
// above it at a label boundary, the longest listed name decides, and the
// first category given for a name stays.
#include "host/domain_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/url_parts.h"

namespace xrsm::services {
namespace {

// Every host that should match shares its last labels with a listed name, so the rows tell a
// label-wise walk from a plain suffix or prefix comparison.
TEST(DomainTableTest, FindsHostsByTheLongestListedDomain) {
  DomainTable table;
  ASSERT_TRUE(table.Insert("example.com", 1));
  ASSERT_TRUE(table.Insert("mail.example.com", 2));
  ASSERT_TRUE(table.Insert("com.au", 3));
  // A name without a dot is listed to show that one label is enough to match: "x" decides "y.x",
  // while "xx" shares no whole label with it.
  ASSERT_TRUE(table.Insert("x", 4));
  struct Row {
    const char* host;
    uint16_t category;
  };
  // For "new.mail.example.com" both "mail.example.com" and "example.com" lie above it, and the
  // longer one must give 2. "com" finds nothing, since names listed below it do not list it.
  const Row rows[] = {
      {"example.com", 1},
      {"www.example.com", 1},
      {"a.b.c.example.com", 1},
      {"mail.example.com", 2},
      {"new.mail.example.com", 2},
      {"notexample.com", DomainTable::kNoCategory},  // a suffix that is no whole label
      {"example.co", DomainTable::kNoCategory},
      {"com", DomainTable::kNoCategory},
      {"shop.com.au", 3},
      {"x", 4},
      {"y.x", 4},
      {"xx", DomainTable::kNoCategory},
      {"", DomainTable::kNoCategory},
      {".example.com", 1},
  };
  for (const Row& row : rows) EXPECT_EQ(table.Find(row.host), row.category) << "host '" << row.host << "'";
}

TEST(DomainTableTest, KeepsTheFirstCategoryOfANameGivenTwice) {
  DomainTable table;
  EXPECT_TRUE(table.Insert("ads.test", 7));
  // The refused insert must leave the table untouched: Find still gives 7 for a host below the
  // name, and the size stays 1.
  EXPECT_FALSE(table.Insert("ads.test", 9));
  EXPECT_EQ(table.Find("www.ads.test"), 7);
  EXPECT_EQ(table.size(), 1u);
}

// The number in the first label makes each name distinct, while the 97 zones give many names the
// same ending. For i = 1234 the name is "host1234.zone70.test" with category 234.
TEST(DomainTableTest, FindsEveryNameAfterGrowingManyTimes) {
  DomainTable table;
  constexpr int kNames = 50000;
  for (int i = 0; i < kNames; ++i) {
    ASSERT_TRUE(table.Insert("host" + std::to_string(i) + ".zone" + std::to_string(i % 97) + ".test",
                             static_cast<uint16_t>(i % 1000)));
  }
  table.Compact();
  ASSERT_EQ(table.size(), static_cast<size_t>(kNames));
  for (int i = 0; i < kNames; ++i) {
    // The extra "deep" label is never listed, so each lookup has to go up one label before it
    // finds its name. It also shows that Compact lost no entry.
    const std::string host = "deep.host" + std::to_string(i) + ".zone" + std::to_string(i % 97) + ".test";
    ASSERT_EQ(table.Find(host), i % 1000) << host;
  }
  // Numbers stop at 49999, so this host is unlisted. Its parent "zone0.test" occurs only as the
  // ending of listed names and must not count as listed itself.
  EXPECT_EQ(table.Find("host50000.zone0.test"), DomainTable::kNoCategory);
  // Well under the 200 bytes a name the store is built to stay below.
  EXPECT_LT(table.MemoryBytes() / kNames, 64u);
}

TEST(DomainEntryTest, NormalisesListLinesOrSaysWhyNot) {
  struct Row {
    const char* line;
    const char* name;      // empty when refused
    const char* problem;   // a part of the message
  };
  const Row rows[] = {
      {"Example.COM", "example.com", ""},
      {".example.com", "example.com", ""},
      {"*.example.com", "example.com", ""},
      {"example.com.", "example.com", ""},
      {"under_score.test", "under_score.test", ""},
      {"192.0.2.7", "192.0.2.7", ""},
      {"a..b", "", "empty label"},
      {".", "", "names no domain"},
      {"exa mple.com", "", "is not a domain name"},
      {"http://example.com", "", "is not a domain name"},
      {"caf\xc3\xa9.test", "", "is not a domain name"},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.test", "", "longer than 63"},
  };
  for (const Row& row : rows) {
    const DomainEntry entry = NormaliseDomainEntry(row.line);
    // A refused line must leave the name empty as well as give a message, so this check holds for
    // both kinds of row.
    EXPECT_EQ(entry.name, row.name) << "line '" << row.line << "'";
    if (*row.problem == '\0') {
      EXPECT_EQ(entry.problem, "") << "line '" << row.line << "'";
    } else {
      EXPECT_NE(entry.problem.find(row.problem), std::string::npos) << "line '" << row.line << "': " << entry.problem;
    }
  }
}

TEST(UrlPartsTest, SplitsTheForms) {
  struct Row {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
  };
  // User and password are dropped, the host keeps its letter case, and IPv6 brackets are removed.
  // A query right after the host goes into the path with its "?", and a "://" behind the first
  // slash does not make a scheme.
  const Row rows[] = {
      {"http://www.example.com/a/b?c=d", "http", "www.example.com", "", "/a/b?c=d"},
      {"https://user:pw@Example.com:8443/x", "https", "Example.com", "8443", "/x"},
      {"example.com:443", "", "example.com", "443", ""},
      {"http://[2001:db8::1]:81/p", "http", "2001:db8::1", "81", "/p"},
      {"http://host.test?q=1", "http", "host.test", "", "?q=1"},
      {"host.test/a://b", "", "host.test", "", "/a://b"},
  };
  for (const Row& row : rows) {
    const UrlParts parts = SplitUrl(row.url);
    EXPECT_EQ(parts.scheme, row.scheme) << row.url;
    EXPECT_EQ(parts.host, row.host) << row.url;
    EXPECT_EQ(parts.port, row.port) << row.url;
    EXPECT_EQ(parts.path, row.path) << row.url;
  }
}

}  // namespace
}  // namespace xrsm::services

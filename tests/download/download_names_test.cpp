// Names and facts taken from a download's own text: the stored name's tail
// of a bzip2 download, and the transaction time in seconds.
#include <gtest/gtest.h>

#include <string>

#include "download/bzip2_name_tail.h"
#include "download/scan_info_of_message.h"

namespace {

using Vantle::NameTailStatus;

// Expected tails start at the first ".exe." and stop before a fragment or a query that follows the
// name: two.exe.one.exe.bz2 gives .exe.one.exe.bz2. A name inside the query counts too, as
// get?file=tool.exe.bz2 shows. Where a slash or backslash follows the match the answer is
// kRefused, so that a tail cannot carry a path.
TEST(Bzip2NameTail, TailIsAPlainNamePartOfTheUrl) {
  const struct {
    const char* url;
    NameTailStatus status;
    const char* tail;
  } rows[] = {
      {"http://h/setup.exe.bz2", NameTailStatus::kFound, ".exe.bz2"},
      {"http://h/a.exe.bz2?x=1", NameTailStatus::kFound, ".exe.bz2"},
      {"http://h/a.exe.bz2#part", NameTailStatus::kFound, ".exe.bz2"},
      {"http://h/a.exe.bz2#frag?x=1", NameTailStatus::kFound, ".exe.bz2"},
      {"http://h/get?file=tool.exe.bz2", NameTailStatus::kFound, ".exe.bz2"},
      {"http://h/two.exe.one.exe.bz2", NameTailStatus::kFound, ".exe.one.exe.bz2"},
      {"http://h/setup.bz2", NameTailStatus::kMissing, ""},
      {"http://h/setup.exe", NameTailStatus::kMissing, ""},
      {"", NameTailStatus::kMissing, ""},
      {"http://h/a.exe.x/../../etc/cron.d/job", NameTailStatus::kRefused, ""},
      {"http://h/a.exe.d/setup.bz2", NameTailStatus::kRefused, ""},
      {"http://h/a.exe.x\\..\\evil", NameTailStatus::kRefused, ""},
  };
  for (const auto& row : rows) {
    // The marker shows whether the output was written: kMissing and kRefused must leave the
    // caller's string as it was.
    std::string tail = "untouched";
    EXPECT_EQ(Vantle::TakeBzip2NameTail(row.url, tail), row.status) << row.url;
    EXPECT_EQ(tail, row.status == NameTailStatus::kFound ? row.tail : "untouched") << row.url;
  }
}

// File times count 100 ns ticks, and fractions are dropped: 9999999 ticks past the epoch still
// give 0. A time before 1970 gives 0 too, instead of wrapping round in the unsigned result.
TEST(TransactionSeconds, FileTimesBecomeSecondsSince1970) {
  const struct {
    const char* name;
    uint64_t fileTime;
    uint32_t seconds;
  } rows[] = {
      {"zero", 0, 0},
      {"the epoch itself", 116444736000000000ull, 0},
      {"less than a second after", 116444736000000000ull + 9999999ull, 0},
      {"one second after", 116444736000000000ull + 10000000ull, 1},
      {"2021-01-01", 116444736000000000ull + 1609459200ull * 10000000ull, 1609459200u},
      {"before 1970", 100, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(Vantle::TransactionSeconds(row.fileTime), row.seconds) << row.name;
}

}  // namespace

// The records a context keeps from one decision to the next: whatever the
// decisions before wrote, a new request or log record holds byte for byte
// what a never-used one would.
#include "urlfilter/rating_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Vantle {
namespace {

using namespace std::string_literals;

// Comparing raw memory also covers padding and the bytes behind a text's NUL, where leftovers of
// an earlier use would hide from a comparison field by field.
template <typename Record>
bool SameBytes(const Record& a_left, const Record& a_right) {
  return std::memcmp(&a_left, &a_right, sizeof(Record)) == 0;
}

// The first differing byte, for the failure message.
template <typename Record>
size_t FirstDifference(const Record& a_left, const Record& a_right) {
  const auto* left = reinterpret_cast<const unsigned char*>(&a_left);
  const auto* right = reinterpret_cast<const unsigned char*>(&a_right);
  size_t at = 0;
  while (at < sizeof(Record) && left[at] == right[at]) ++at;
  // Equal records give sizeof(Record), one past the last byte.
  return at;
}

// At 3020 characters this is longer than the URL field, which holds 2083 and a NUL.
const std::string kLongUrl = "http://long.example/" + std::string(3000, 'u');
// The s suffix keeps the NUL inside the text. The 286 bytes exceed the 256 of the agent field, so
// the copy has to go past the NUL and still be cut.
const std::string kAgentWithNul = "agent\0"s + std::string(280, 'a');

// Each row dirties one object with earlier requests, then gives it and an unused one the same
// short request. Any byte the reuse failed to clear shows as a difference.
TEST(CRatingRecords, ANewRequestHoldsNothingOfTheRequestsBefore) {
  struct Row {
    const char* name;
    std::vector<RatingRequestFields> before;
    // Writes into the request after its fill, as an approval answer does.
    std::function<void(UrlRatingRequest&)> rewrite;
  };
  const std::string longAgent(400, 'g');
  const RatingRequestFields longest{kLongUrl, kLongUrl, longAgent, 99, true};
  const RatingRequestFields withNul{"http://a.example/", "", kAgentWithNul, 7, false};
  const Row rows[] = {
      {"fields cut to their sizes", {longest}, {}},
      {"an agent with a NUL byte inside", {withNul}, {}},
      {"several longer uses", {longest, withNul, longest}, {}},
      {"the URL rewritten whole after the fill", {withNul},
       [](UrlRatingRequest& a_request) {
         // The fill wrote only the 17 characters of its URL, but 1500 bytes are in the field
         // afterwards. Clearing just what the last fill wrote would leave the rest behind.
         std::memset(a_request.url, 0, sizeof(a_request.url));
         std::memcpy(a_request.url, kLongUrl.data(), 1500);
       }},
  };
  // The values are short on purpose: leftovers of the long ones would remain visible behind them.
  const RatingRequestFields next{"http://b.example/x", "", "b", 1, false};
  for (const Row& row : rows) {
    CRatingRecords used;
    for (const RatingRequestFields& fields : row.before) {
      UrlRatingRequest& request = used.NewRequest(fields);
      // Rows without a rewrite hold an empty function, and calling that would throw.
      if (row.rewrite) row.rewrite(request);
    }
    CRatingRecords fresh;
    const UrlRatingRequest& expected = fresh.NewRequest(next);
    const UrlRatingRequest& request = used.NewRequest(next);
    EXPECT_TRUE(SameBytes(request, expected)) << row.name << ": first difference at byte "
                                              << FirstDifference(request, expected);
  }
}

TEST(CRatingRecords, RequestFieldsAreWrittenAsTheHostReadsThem) {
  CRatingRecords records;
  const UrlRatingRequest& request = records.NewRequest({kLongUrl, "http://second/", kAgentWithNul, 42, true});
  // Building the string with the field's full size compares every byte, so the closing NUL at
  // position 2083 is checked as well.
  EXPECT_EQ(std::string(request.url, sizeof(request.url)), kLongUrl.substr(0, 2083) + '\0');
  EXPECT_EQ(std::string(request.userAgent, sizeof(request.userAgent)), kAgentWithNul.substr(0, 256))
      << "the agent is copied as it is, NUL bytes and all, and fills the field";
  EXPECT_EQ(std::string(request.secondUrl), "http://second/");
  EXPECT_EQ(request.processId, 42u);
  EXPECT_EQ(request.isPost, 1u);
}

// Sets the numbers and the list as a decision does.
void FillNumbers(UrlFilterLogRecordWithPath& a_log, uint32_t a_seed) {
  a_log.common.logNumber = a_seed;
  a_log.common.credibilityLevel = static_cast<int32_t>(a_seed + 1);
  a_log.common.score = static_cast<int32_t>(a_seed + 2);
  a_log.common.blockReason = a_seed + 3;
  a_log.common.refused = 1;
  a_log.common.processPartKind = 1;
  a_log.common.processId = a_seed + 4;
  a_log.common.threadId = a_seed + 5;
  std::memset(a_log.process.list.listCount, 0xAB, sizeof(a_log.process.list.listCount));
  std::memset(a_log.process.list.listPointer, 0xCD, sizeof(a_log.process.list.listPointer));
}

// The same comparison for log records, where an earlier use can also leave numbers, a list or an
// image path. The last row matters because a one-character path after one of 300 must not hide
// what remains of the longer one.
TEST(CRatingRecords, ANewLogRecordHoldsNothingOfTheRecordsBefore) {
  const std::u16string longUrl(600, u'w');
  // If the old text were measured up to its NUL, the 400 units behind it would be missed in
  // clearing.
  const std::u16string urlWithNul = u"http://x/\0"s + std::u16string(400, u'n');
  const std::u16string longPath(300, u'p');
  struct Use {
    RatingLogTexts texts;
    bool numbers;
    std::u16string_view imagePath;  // empty: no path
  };
  struct Row {
    const char* name;
    std::vector<Use> before;
  };
  const std::u16string longGroup(200, u'g');
  const std::string longIp(300, '9');
  const RatingLogTexts longest{longUrl, u"ABC", longGroup, longIp};
  const Row rows[] = {
      {"texts cut to their fields, numbers and list", {{longest, true, {}}}},
      {"a display URL with a NUL unit inside", {{{urlWithNul, u"A", u"G", "1"}, false, {}}}},
      {"an image path in place of the list", {{longest, true, longPath}}},
      {"a short image path after a long one", {{longest, true, longPath}, {longest, true, u"p"}}},
  };
  const RatingLogTexts next{u"http://b/", u"B", u"Group", "192.0.2.1"};
  for (const Row& row : rows) {
    CRatingRecords used;
    for (const Use& use : row.before) {
      UrlFilterLogRecordWithPath& log = used.NewLog(use.texts);
      if (use.numbers) FillNumbers(log, 1000);
      // SetImagePath takes no record: it writes into the one NewLog prepared last, so it has to
      // come after that call.
      if (!use.imagePath.empty()) used.SetImagePath(use.imagePath);
    }
    CRatingRecords fresh;
    const UrlFilterLogRecordWithPath& expected = fresh.NewLog(next);
    const UrlFilterLogRecordWithPath& log = used.NewLog(next);
    EXPECT_TRUE(SameBytes(log, expected)) << row.name << ": first difference at byte "
                                          << FirstDifference(log, expected);
  }
}

// The list and the path share the process part of the record. The 15 characters take 30 bytes, and
// from byte 30 on everything must be zero, including the places where FillNumbers left its list
// bytes.
TEST(CRatingRecords, AnImagePathReplacesTheListWhole) {
  CRatingRecords records;
  UrlFilterLogRecordWithPath& log = records.NewLog({u"http://a/", u"A", u"G", "1"});
  FillNumbers(log, 1);
  records.SetImagePath(u"/usr/bin/client");
  const auto* bytes = reinterpret_cast<const unsigned char*>(&log.process);
  const std::u16string path = u"/usr/bin/client";
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(log.process.imagePath)), path);
  // ASSERT ends the test at the first wrong byte instead of printing one failure for each
  // remaining one.
  for (size_t at = path.size() * 2; at < sizeof(log.process); ++at) ASSERT_EQ(bytes[at], 0) << at;
}

}  // namespace
}  // namespace Vantle

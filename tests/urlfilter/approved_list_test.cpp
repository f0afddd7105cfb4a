/*
 * Exercises AddToApprovedList, which reads the approved list from the host, appends a URL and
 * stores the whole block again. ServeList sets what the host returns to the query, and Stored
 * decodes the last block the module wrote. The fake host serves a stored block to later queries,
 * so consecutive calls in a test build on each other unless the block is set anew.
 */
#include "urlfilter/approved_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fakehost/fake_host_test.h"
#include "hostkit/settings.h"
#include "xrsm/approval.h"

namespace Vantle {
namespace {

using xrsm::fakehost::FakeHostTest;

class ApprovedListTest : public FakeHostTest {
 protected:
  Host host() const { return Host(fake.Table()); }

  // Serves a list that already holds these URLs (count as given, or the
  // number of URLs).
  void ServeList(const std::vector<std::string>& a_urls, std::optional<uint32_t> a_count = std::nullopt) {
    // The record has room for 500 URLs of more than 2,000 characters each, about a megabyte, so it
    // is kept off the stack.
    auto list = std::make_unique<XrsmApprovedList>();
    std::memset(list.get(), 0, sizeof(*list));
    // At most size - 1 characters are copied into a zeroed field, so the last byte stays zero and
    // even a cut URL is terminated.
    for (size_t i = 0; i < a_urls.size(); ++i) std::strncpy(list->urls[i], a_urls[i].c_str(), XRSM_APPROVED_URL_SIZE - 1);
    list->count = a_count.value_or(static_cast<uint32_t>(a_urls.size()));
    fake.SetBlock(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST,
                  xrsm::hostkit::RecordBytes(*list));
  }

  // The list as the module stored it last; null when it stored none.
  std::unique_ptr<XrsmApprovedList> Stored() const {
    const auto calls = fake.Calls("StoreConfig");
    if (calls.empty()) return nullptr;
    // EXPECT is used because an ASSERT returns void on failure and would not compile in a function
    // that returns a pointer.
    EXPECT_EQ(calls.back().args, (std::vector<int64_t>{XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER,
                                                       XRSM_BLOCK_URLF_APPROVED_LIST, sizeof(XrsmApprovedList)}));
    // A shorter block would make the copy below read past its end, so a wrong size is treated like
    // no list.
    if (calls.back().data.size() != sizeof(XrsmApprovedList)) return nullptr;
    auto list = std::make_unique<XrsmApprovedList>();
    std::memcpy(list.get(), calls.back().data.data(), sizeof(*list));
    return list;
  }
};

TEST_F(ApprovedListTest, EachKindAddsToItsListAndAllowOnceToNone) {
  struct Row {
    uint8_t kind;
    ApprovedListResult result;
    uint32_t selector;
  };
  const Row rows[] = {{XRSM_LINK_ADD_TO_LIST, ApprovedListResult::kAdded, XRSM_APPROVED_LIST_0},
                      {XRSM_LINK_ADD_TO_LIST_2, ApprovedListResult::kAdded, XRSM_APPROVED_LIST_2},
                      {XRSM_LINK_ADD_TO_LIST_3, ApprovedListResult::kAdded, XRSM_APPROVED_LIST_3},
                      {XRSM_LINK_ALLOW_ONCE, ApprovedListResult::kNotAList, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE("kind " + std::to_string(row.kind));
    fake.ClearCalls();
    // An empty answer leaves the module's block as it prepared it.
    fake.SetBlock(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, {});
    // Each row needs the reset above: the host would otherwise serve the list stored by the row
    // before, and the expected count of 1 would not hold.
    EXPECT_EQ(AddToApprovedList(host(), row.kind, "http://site.example/"), row.result);
    if (row.result != ApprovedListResult::kAdded) {
      EXPECT_EQ(fake.TotalCount(), 0u) << "no host call for a kind without a list";
      continue;
    }
    const auto query = fake.Last("QueryConfig");
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->args, (std::vector<int64_t>{XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER,
                                                 XRSM_BLOCK_URLF_APPROVED_LIST, sizeof(XrsmApprovedList)}));
    const auto stored = Stored();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->selector, row.selector);
    EXPECT_EQ(stored->count, 1u);
    EXPECT_STREQ(stored->urls[0], "http://site.example/");
  }
}

TEST_F(ApprovedListTest, AddsAUrlOnceInAnyLetterCase) {
  ServeList({"http://first.example/"});
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, "http://Site.Example/Page"), ApprovedListResult::kAdded);
  ASSERT_NE(Stored(), nullptr);
  EXPECT_EQ(Stored()->count, 2u);
  EXPECT_STREQ(Stored()->urls[1], "http://Site.Example/Page");
  // The fake host now serves what was stored.
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, "HTTP://SITE.EXAMPLE/PAGE"),
            ApprovedListResult::kAlreadyListed);
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, "http://site.example/page"),
            ApprovedListResult::kAlreadyListed);
  // Three calls but one store: a URL that is already listed is not written back to the host.
  EXPECT_EQ(fake.Count("StoreConfig"), 1u);
}

TEST_F(ApprovedListTest, NeverGrowsPast500) {
  std::vector<std::string> urls;
  // With 499 entries the next URL takes the last slot, index 499, and the count becomes 500. The
  // one after it is refused without a store.
  for (int i = 0; i < 499; ++i) urls.push_back("http://site" + std::to_string(i) + ".example/");
  ServeList(urls);
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, "http://number500.example/"), ApprovedListResult::kAdded);
  ASSERT_NE(Stored(), nullptr);
  EXPECT_EQ(Stored()->count, 500u);
  EXPECT_STREQ(Stored()->urls[499], "http://number500.example/");
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, "http://number501.example/"), ApprovedListResult::kFull);
  EXPECT_EQ(fake.Count("StoreConfig"), 1u);

  // A count beyond the entries is a full list, not an index past them.
  fake.ClearCalls();
  // All entries are empty here, so the count alone makes the list full. Adding 1 to it in 32 bits
  // would wrap to 0.
  ServeList({}, 0xFFFFFFFFu);
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, "http://site.example/"), ApprovedListResult::kFull);
  EXPECT_EQ(fake.Count("StoreConfig"), 0u);
}

TEST_F(ApprovedListTest, LongUrlIsCutToItsField) {
  ServeList({});
  // The URL has 20 + 3000 = 3020 characters, of which the field keeps the first 2083.
  const std::string url = "http://site.example/" + std::string(3000, 'p');
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, url), ApprovedListResult::kAdded);
  const auto stored = Stored();
  ASSERT_NE(stored, nullptr);
  // The bounded length stays inside the field even if the terminator were missing, and would then
  // differ from 2083.
  EXPECT_EQ(strnlen(stored->urls[0], XRSM_APPROVED_URL_SIZE), 2083u);
  EXPECT_EQ(std::string(stored->urls[0]), url.substr(0, 2083));
  // The same long URL again is recognised by its kept part.
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, url), ApprovedListResult::kAlreadyListed);
}

TEST_F(ApprovedListTest, HostFailuresAreOnlyReported) {
  fake.FailBlock(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, -12);
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, "http://site.example/"),
            ApprovedListResult::kQueryFailed);
  EXPECT_EQ(fake.Count("StoreConfig"), 0u);

  ServeList({});
  fake.SetResult("StoreConfig", -9);
  EXPECT_EQ(AddToApprovedList(host(), XRSM_LINK_ADD_TO_LIST, "http://site.example/"),
            ApprovedListResult::kStoreFailed);
  // Neither failure leads to a ReportError call, so the return value is how the caller learns of
  // it.
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

}  // namespace
}  // namespace Vantle

// What the feedback tests share: a transaction to refuse, a refused
// rating, and the records the fake host received, decoded with the
// generated classes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "feedback/feedback_record.h"
#include "hostkit/message.h"
#include "http/scan_data.h"
#include "xrsm/url_filter.h"

namespace Vantle::feedback_test {

inline constexpr uint32_t kClientProcess = 4242;
inline constexpr uint32_t kClientThread = 77;

inline UrlRating RefusedRating() {
  UrlRating rating{};
  rating.status = XRSM_RATING_REFUSE;
  std::strcpy(rating.categoryCode, "AB");
  rating.score = 81;
  rating.scoreThreshold = 60;
  rating.credibilityLevel = 3;
  rating.blockReason = 0x10;
  std::strcpy(rating.filterVersion, "2.7.1");
  return rating;
}

// A request record of the client process, without pieces.
class FeedbackTest : public xrsm::fakehost::FakeHostTest {
 protected:
  std::unique_ptr<CHttpScanData> Transaction(const XrsmAddressBlock& a_destination = {}) {
    xrsm::hostkit::RecordFields fields;
    fields.url = "http://refused.example/page";
    fields.processId = kClientProcess;
    fields.threadId = kClientThread;
    fields.secondAddress = a_destination;
    const auto memory = xrsm::fakehost::FakeHost::TestMemory();
    XrsmTransactionRecord* record = xrsm::hostkit::BuildRecord(memory, fields, nullptr);
    EXPECT_NE(record, nullptr);
    return std::make_unique<CHttpScanData>(memory.allocate, memory.release, record);
  }

  Host host() const { return Host(fake.Table()); }

  // Every record sent through one slot, decoded.
  std::vector<UrlFilterFeedback> Sent(const char* a_slot) const {
    std::vector<UrlFilterFeedback> records;
    for (const auto& call : fake.Calls(a_slot)) {
      EXPECT_EQ(call.text, kUrlFilterFeedbackName);
      EXPECT_EQ(call.Arg(0), static_cast<int64_t>(call.data.size()));
      UrlFilterFeedback record;
      EXPECT_TRUE(record.ParseFromArray(call.data.data(), static_cast<int>(call.data.size())))
          << a_slot << " sent bytes that do not decode";
      records.push_back(record);
    }
    return records;
  }
  size_t SentCount() const { return fake.Count("SubmitFeedback") + fake.Count("SubmitFeedbackEx"); }
};

}  // namespace Vantle::feedback_test

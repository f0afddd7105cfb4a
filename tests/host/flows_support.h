// What the flow tests share: answers of the URL-filter and destination
// components, a transaction that lives through several scan events (the
// host turns the same record from request to response and sets each
// phase), and a fixture that starts the module with the URL filter on.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fakehost/fake_host.h"
#include "hostkit/message.h"
#include "hostkit/settings.h"
#include "module_test.h"
#include "xrsm/destination.h"
#include "xrsm/transaction.h"
#include "xrsm/url_filter.h"

namespace xrsm::hosttest {

inline constexpr uint32_t kPhaseFlags =
    XRSM_TXN_HEADER_PHASE | XRSM_TXN_BODY_PHASE | XRSM_TXN_COMPLETED_BODY | XRSM_TXN_CONNECTION_PHASE;
inline constexpr uint32_t kFlowClient = 4242;
inline constexpr uint32_t kFlowThread = 17;

template <size_t N>
void SetField(char (&a_field)[N], std::string_view a_text) {
  std::memset(a_field, 0, N);
  std::memcpy(a_field, a_text.data(), std::min(a_text.size(), N - 1));
}

// An allowing answer with a category: logged, no page.
inline UrlRating Rating(int32_t a_status = 0) {
  UrlRating rating{};
  rating.status = a_status;
  rating.logNumber = 7;
  SetField(rating.groupCode, "AB");
  SetField(rating.groupName, "Group <AB>");
  SetField(rating.categoryCode, "C1");
  SetField(rating.categoryName, "Shops & more");
  rating.credibilityLevel = 3;
  SetField(rating.credibilityText, "Low \"trust\"");
  rating.score = 42;
  SetField(rating.urlIp, "192.0.2.7");
  rating.logLineArgument = 77;
  SetField(rating.logCodeA, "LA");
  SetField(rating.logCodeB, "LB");
  rating.approvalMode = 1;
  return rating;
}

inline UrlRating Refusal(uint32_t a_blockReason = 0) {
  UrlRating rating = Rating(XRSM_RATING_REFUSE);
  rating.blockReason = a_blockReason;
  return rating;
}

inline XrsmDestinationAnswer Destination(int32_t a_status, std::string_view a_address = "198.51.100.4",
                                         uint32_t a_noAddress = 0, uint8_t a_noPage = 0) {
  XrsmDestinationAnswer answer{};
  answer.status = a_status;
  SetField(answer.addressText, a_address);
  answer.noAddress = a_noAddress;
  answer.noPage = a_noPage;
  return answer;
}

// The record's piece chain as text, for messages a test builds itself.
inline MessagePiece* Chain(std::string_view a_text, bool a_isRequest) {
  return hostkit::BuildChain(fakehost::FakeHost::TestMemory(), hostkit::SplitMessageText(a_text, a_isRequest));
}

// One transaction through its scan events. The record is the host's; the
// module gives it back after every event and keeps its marks in it.
class FlowTransaction {
 public:
  explicit FlowTransaction(std::string a_url = "http://shop.example/a/index.html",
                           std::string_view a_request = "GET /a/index.html HTTP/1.1\r\nHost: shop.example\r\n"
                                                        "User-Agent: flow-test\r\n\r\n",
                           uint32_t a_flags = XRSM_TXN_HEADER_PHASE) {
    hostkit::RecordFields fields;
    fields.direction = XRSM_DIRECTION_REQUEST;
    fields.flags = a_flags;
    fields.url = std::move(a_url);
    fields.processId = kFlowClient;
    fields.threadId = kFlowThread;
    m_record = hostkit::BuildRecord(fakehost::FakeHost::TestMemory(), fields, Chain(a_request, true));
  }
  ~FlowTransaction() {
    if (m_record != nullptr) hostkit::FreeRecord(fakehost::FakeHost::TestMemory(), m_record);
  }
  FlowTransaction(const FlowTransaction&) = delete;
  FlowTransaction& operator=(const FlowTransaction&) = delete;

  XrsmTransactionRecord& record() { return *m_record; }
  uint32_t flags() const { return m_record->flags; }

  // Replaces the phase flags, keeping the module's marks.
  void SetPhase(uint32_t a_phase) { m_record->flags = (m_record->flags & ~kPhaseFlags) | a_phase; }
  void AddFlags(uint32_t a_flags) { m_record->flags |= a_flags; }
  // Swaps the message for another one (the response, or a request body).
  void SetMessage(std::string_view a_text, int32_t a_direction) {
    hostkit::FreeChain(fakehost::FakeHost::TestMemory(), m_record->pieces);
    m_record->pieces = Chain(a_text, a_direction == XRSM_DIRECTION_REQUEST);
    m_record->direction = a_direction;
  }
  int32_t Scan(const hostkit::ModuleExports& a_module, XrsmContext a_context, char* a_verdictCopy = nullptr) {
    XrsmScanEvent event = hostkit::MakeScanEvent(m_record, XRSM_EVENT_TYPE_3, a_verdictCopy);
    const int32_t result = a_module.XrsmScan(a_context, &event);
    EXPECT_EQ(event.record, m_record) << "the module gives the host's record back";
    return result;
  }
  // The lines without their line ends: the host's pieces have none, the
  // module's own carry CR LF.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = hostkit::ReadLines(m_record->pieces);
    for (std::string& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }
  std::optional<std::string> Body() const { return hostkit::ReadBody(m_record->pieces); }

 private:
  XrsmTransactionRecord* m_record = nullptr;
};

class FlowsTest : public ModuleTest {
 protected:
  static hostkit::ModuleSettings FilterSettings() {
    hostkit::ModuleSettings settings;
    settings.urlFilterOn = true;
    return settings;
  }
  // Starts the module and opens one context with a_components.
  void Start(const hostkit::ModuleSettings& a_settings, uint32_t a_components = XRSM_CONTEXT_URL_FILTER) {
    ASSERT_EQ(Init(a_settings), 0);
    m_context = CreateContext({XRSM_KIND_CONTEXT, a_components, 0});
    ASSERT_NE(m_context, 0u);
    fake.ClearCalls();
  }
  void AnswerRating(const UrlRating& a_rating, int32_t a_type = XRSM_REQUEST_URL_RATING) {
    fake.SetAnswer(XRSM_COMPONENT_URL_FILTER, a_type, fakehost::ComponentAnswer::Of(a_rating));
  }
  void AnswerDestination(const XrsmDestinationAnswer& a_answer) {
    fake.SetAnswer(XRSM_COMPONENT_DESTINATION, XRSM_REQUEST_DESTINATION, fakehost::ComponentAnswer::Of(a_answer));
  }
  int32_t Scan(FlowTransaction& a_transaction, char* a_verdictCopy = nullptr) {
    return a_transaction.Scan(module(), m_context, a_verdictCopy);
  }
  // The components called, in order.
  std::vector<int64_t> CalledComponents() const {
    std::vector<int64_t> components;
    for (const auto& call : fake.Calls("CallComponent")) components.push_back(call.Arg(1));
    return components;
  }
  // The request types sent to a component, in order.
  std::vector<int64_t> RequestTypes(int32_t a_component) const {
    std::vector<int64_t> types;
    for (const auto& call : fake.Calls("CallComponent")) {
      if (call.Arg(1) == a_component) types.push_back(call.Arg(2));
    }
    return types;
  }

  XrsmContext m_context = 0;
};

}  // namespace xrsm::hosttest

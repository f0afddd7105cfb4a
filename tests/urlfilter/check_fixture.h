// The fixture of the check tests: a fake host with the handles a scan
// context would hold for the posted-content, content-check and
// header-rewriting components, the CheckContext that lends them, the
// process services with the test templates (tests/data/templates/checks_*),
// and messages over host records that live until the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "hostkit/message.h"
#include "http/scan_data.h"
#include "urlfilter/check_context.h"
#include "feedback/feedback_queue.h"
#include "urlfilter/scan_services.h"
#include "urlfilter/template_store.h"
#include "xrsm/settings.h"

namespace xrsm_test {

// The content-check options and templates a scan manager would lend; the
// rest as a process without settings has them.
class TestServices : public Vantle::CScanServices {
 public:
  uint32_t GetLogOptions() const noexcept override { return 0; }
  uint8_t GetContentCheckOptions() const noexcept override { return options; }
  const Vantle::CTemplateStore& GetTemplates() const noexcept override { return store; }
  Vantle::ApprovalSettings GetApprovalSettings() const override { return {}; }
  bool IsReportedDownload(std::string_view) const override { return false; }
  Vantle::FeedbackQueue& GetFeedbackQueue() const noexcept override { return queue; }

  uint8_t options = XRSM_DEFAULT_CONTENT_CHECK_FLAGS;
  Vantle::CTemplateStore store;
  mutable Vantle::FeedbackQueue queue;
};

class CheckTest : public xrsm::fakehost::FakeHostTest {
 protected:
  using HostCall = xrsm::fakehost::HostCall;

  void SetUp() override {
    FakeHostTest::SetUp();
    HostInterface* table = fake.Table();
    m_context.host = Vantle::Host(table);
    m_context.kind = XRSM_KIND_CONTEXT;
    m_context.postedContentHandle = table->OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_POSTED_CONTENT);
    m_context.contentCheckHandle = table->OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_CONTENT_CHECK);
    m_context.headerRewriteHandle = table->OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_HEADER_REWRITE);
    m_context.contentCheckOn = true;
    m_context.postedContentTypes = 0xF;
  }
  void TearDown() override {
    m_messages.clear();
    fake.Table()->CloseComponent(m_context.postedContentHandle);
    fake.Table()->CloseComponent(m_context.contentCheckHandle);
    fake.Table()->CloseComponent(m_context.headerRewriteHandle);
    FakeHostTest::TearDown();
  }

  // Loads the test templates; the alternative set only when asked for. An
  // empty a_contentCheckPage leaves the content-check page unloaded.
  void LoadPages(bool a_alternative, const char* a_contentCheckPage = "checks_content_check.htm") {
    XrsmMainSettings block{};
    auto name = [](char (&a_field)[XRSM_SETTINGS_TEXT_SIZE], const char* a_name) {
      std::snprintf(a_field, sizeof a_field, "%s", a_name);
    };
    for (XrsmTemplateFileSet* set : {&block.primary, &block.alternative}) {
      name(set->groupPages, "checks_default.htm");
      name(set->reasonPages, "checks_default.htm");
    }
    name(block.primary.formDataPage, "checks_form_data.htm");
    name(block.alternative.formDataPage, "checks_form_data_alt.htm");
    name(block.primary.contentCheckPage, a_contentCheckPage);
    name(block.alternative.contentCheckPage, *a_contentCheckPage != '\0' ? "checks_content_check_alt.htm" : "");
    block.useAlternativeTemplates = a_alternative ? 1 : 0;
    ASSERT_EQ(m_services.store.LoadTemplates(Vantle::Host(fake.Table()), block), 0) << "test templates not loaded";
    fake.ClearCalls();
  }

  // A message from its text ("start line\r\nheader\r\n...\r\n\r\nbody").
  Vantle::CHttpScanData& Message(const xrsm::hostkit::RecordFields& a_fields, std::string_view a_text) {
    return MessageOf(a_fields,
                     xrsm::hostkit::SplitMessageText(a_text, a_fields.direction != XRSM_DIRECTION_RESPONSE));
  }
  Vantle::CHttpScanData& MessageOf(const xrsm::hostkit::RecordFields& a_fields,
                                   const std::vector<xrsm::hostkit::PieceContent>& a_pieces) {
    const auto memory = xrsm::fakehost::FakeHost::TestMemory();
    XrsmTransactionRecord* record = xrsm::hostkit::BuildRecord(memory, a_fields, xrsm::hostkit::BuildChain(memory, a_pieces));
    if (record == nullptr) ADD_FAILURE() << "record not built";
    m_messages.push_back(std::make_unique<Vantle::CHttpScanData>(fake.Table()->Allocate, fake.Table()->Free, record));
    return *m_messages.back();
  }

  // The texts of the message's pieces in order, the body as its bytes.
  static std::vector<std::string> Pieces(const Vantle::CHttpScanDataBase& a_message) {
    std::vector<std::string> texts;
    for (const MessagePiece* piece : a_message.GetPieces()) texts.emplace_back(Vantle::MemoryText(*piece));
    return texts;
  }

  // The calls made to one component, in order.
  std::vector<HostCall> ComponentCalls(int32_t a_component) const {
    std::vector<HostCall> calls;
    for (auto& call : fake.Calls("CallComponent")) {
      if (call.Arg(1) == a_component) calls.push_back(std::move(call));
    }
    return calls;
  }

  // The request types (piece codes) sent to one component, in order.
  std::vector<int64_t> RequestTypes(int32_t a_component) const {
    std::vector<int64_t> types;
    for (const auto& call : ComponentCalls(a_component)) types.push_back(call.Arg(2));
    return types;
  }

  size_t ReportedErrors(int32_t a_code) const {
    return fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, a_code}).size();
  }

  static std::string Text(const HostCall& a_call) { return std::string(a_call.data.begin(), a_call.data.end()); }

  Vantle::CheckContext m_context;
  TestServices m_services;

 private:
  std::vector<std::unique_ptr<Vantle::CHttpScanData>> m_messages;
};

}  // namespace xrsm_test

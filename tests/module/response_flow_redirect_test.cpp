// Redirects through the response flow of a scan context, on the static
// core: a response that is not of a scanned status and names a redirect
// target goes into the manager's URL trace, so that a chain of redirects
// keeps its first URL as the origin of the last one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fakehost/fake_host_test.h"
#include "hostkit/message.h"
#include "hostkit/settings.h"
#include "module/scan_context.h"
#include "module/scan_manager.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;

class ResponseRedirects : public xrsm::fakehost::FakeHostTest {
 protected:
  void SetUp() override {
    FakeHostTest::SetUp();
    hk::ModuleSettings settings;
    settings.scannedStatusCodes = {200, 303};
    fake.ServeSettings(settings);
    ASSERT_EQ(m_manager.Init(fake.Table()), XRSM_OK);
    m_context = m_manager.CreateContext(&m_creation);
    ASSERT_NE(m_context, nullptr);
  }
  void TearDown() override {
    m_manager.FreeContext(reinterpret_cast<uint64_t>(m_context));
    m_manager.Exit();
    FakeHostTest::TearDown();
  }
  // One response header event of a_url answered with a_status and a_target.
  int32_t Respond(const std::string& a_url, const std::string& a_status, const std::string& a_target) {
    const auto memory = xrsm::fakehost::FakeHost::TestMemory();
    hk::RecordFields fields;
    fields.direction = XRSM_DIRECTION_RESPONSE;
    fields.flags = XRSM_TXN_HEADER_PHASE;
    fields.url = a_url;
    fields.redirectTarget = a_target;
    MessagePiece* chain = hk::BuildChain(memory, hk::SplitMessageText("HTTP/1.1 " + a_status + "\r\n\r\n", false));
    XrsmTransactionRecord* record = hk::BuildRecord(memory, fields, chain);
    XrsmScanEvent event = hk::MakeScanEvent(record);
    const int32_t result = m_context->Dispatch(event);
    hk::FreeRecord(memory, event.record);
    return result;
  }
  std::string Origin(const std::string& a_url) const { return m_manager.GetRedirectCache()->GetOrigin(a_url); }

  CHttpScanManager m_manager;
  XrsmContextRecord m_creation{XRSM_KIND_CONTEXT, 0, 0};
  CHttpScanContext* m_context = nullptr;
};

TEST_F(ResponseRedirects, ChainKeepsItsFirstUrl) {
  EXPECT_EQ(Respond("http://a.example/start", "302 Found", "http://b.example/hop"), 0);
  EXPECT_EQ(Respond("http://b.example/hop", "301 Moved Permanently", "http://c.example/file.exe"), 0);
  EXPECT_EQ(Origin("http://c.example/file.exe"), "http://a.example/start");
  EXPECT_EQ(Origin("http://b.example/hop"), "http://b.example/hop") << "the middle of a chain is no longer a key";
}

TEST_F(ResponseRedirects, OnlyUnscannedStatusesWithATargetAreRecorded) {
  struct Row {
    const char* name;
    std::string status;
    std::string target;
  };
  const Row rows[] = {
      {"a scanned status, even a redirect", "303 See Other", "http://x.example/other"},
      {"a scanned status", "200 OK", "http://x.example/other"},
      {"no target", "302 Found", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Respond("http://x.example/from", row.status, row.target), 0);
    EXPECT_EQ(Origin("http://x.example/other"), "http://x.example/other");
  }
  // A status line that does not parse ends the flow before the trace.
  EXPECT_EQ(Respond("http://x.example/from", "30x", "http://x.example/other"), -1);
  EXPECT_EQ(Origin("http://x.example/other"), "http://x.example/other");
}

}  // namespace
}  // namespace Vantle

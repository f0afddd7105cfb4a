// The response flow through the built library: the header phase judging
// the status line (scanned status, download scanning, holding for the
// completed body), the phases that pass, and the connection phase without
// a pending rating.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flows_support.h"

namespace xrsm::hosttest {
namespace {

// Masks out the flags a row passes in, such as the header phase, cannot-hold and monitor-only, so
// that the expected marks list just what the module sets.
constexpr uint32_t kModuleMarks =
    XRSM_TXN_SCANNED_STATUS | XRSM_TXN_DIRECT_DOWNLOAD | XRSM_TXN_HOLD | XRSM_TXN_COMPLETED_BODY;

// One module with three contexts that differ only in their components. A test picks the context to
// scan with, so differing results for the same response come from the components and not from the
// settings.
class ResponseFlow : public FlowsTest {
 protected:
  // The base set-up has to run first, and the module must be initialised before contexts are
  // created. A fatal failure here keeps the test body from running with a context of 0.
  void SetUp() override {
    FlowsTest::SetUp();
    hostkit::ModuleSettings settings = FilterSettings();
    // Download scanning and the content check are both on for the module, which leaves the choice
    // between them to the context.
    settings.downloadScanOn = true;
    settings.contentCheckOn = true;
    settings.urlFilterOptions = 1;
    // The tests depend on this list: 200 and 206 are scanned, while 301, 307 and 404 are not on it
    // and must pass without marks.
    settings.scannedStatusCodes = {200, 206, 302};
    ASSERT_EQ(Init(settings), 0);
    m_download = CreateContext({XRSM_KIND_CONTEXT, XRSM_CONTEXT_DOWNLOAD_SCAN | XRSM_CONTEXT_URL_FILTER, 0});
    m_contentCheck = CreateContext({XRSM_KIND_CONTEXT, XRSM_CONTEXT_CONTENT_CHECK | XRSM_CONTEXT_URL_FILTER, 0});
    m_plain = CreateContext({XRSM_KIND_CONTEXT, XRSM_CONTEXT_URL_FILTER, 0});
    ASSERT_NE(m_download, 0u);
    ASSERT_NE(m_contentCheck, 0u);
    ASSERT_NE(m_plain, 0u);
  }
  // Turns the transaction into its response.
  static void MakeResponse(FlowTransaction& a_transaction, const std::string& a_statusAndHeaders, uint32_t a_flags,
                           uint32_t a_typeBits) {
    // Adds the end of the last line and the blank line, so callers pass the status line and any
    // headers without a closing line break.
    a_transaction.SetMessage(a_statusAndHeaders + "\r\n\r\n", XRSM_DIRECTION_RESPONSE);
    // Replaces the flags the constructor set and does not add to them, so the transaction starts
    // with exactly the flags of the row.
    a_transaction.record().flags = a_flags;
    a_transaction.record().typeBits = a_typeBits;
  }

  // Contexts for each set of components; the table rows name them.
 public:
  // Public because the tests are derived classes, and C++ does not let them form
  // &ResponseFlow::m_download for a protected member.
  XrsmContext m_download = 0;
  XrsmContext m_contentCheck = 0;
  XrsmContext m_plain = 0;
};

TEST_F(ResponseFlow, HeaderPhaseMarksWhatIsToBeScannedAndHeld) {
  struct Row {
    const char* name;
    // A pointer to member, resolved against the running test when the row is scanned.
    XrsmContext ResponseFlow::*context;
    std::string response;
    uint32_t flags;
    uint32_t typeBits;
    int32_t result;
    uint32_t marks;       // module marks after the event
    // Stays set when the status is not scanned or the status line does not parse; a scanned status
    // clears it even if nothing is held.
    bool headerPhaseLeft;  // the header phase flag is still set
  };
  // In the rows below, type bits 1 lie inside the download mask and 2 outside it. With the
  // download context, a 200 and type 1 give all three marks, gzip takes away the direct one, and a
  // 206 leaves only the scanned status.
  const uint32_t header = XRSM_TXN_HEADER_PHASE;
  const Row rows[] = {
      {"plain download", &ResponseFlow::m_download, "HTTP/1.1 200 OK", header, 1, 0,
       XRSM_TXN_SCANNED_STATUS | XRSM_TXN_DIRECT_DOWNLOAD | XRSM_TXN_HOLD, false},
      {"gzip download is held but not reported at once", &ResponseFlow::m_download,
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip", header, 1, 0, XRSM_TXN_SCANNED_STATUS | XRSM_TXN_HOLD, false},
      {"type bits outside the download mask", &ResponseFlow::m_download, "HTTP/1.1 200 OK", header, 2, 0,
       XRSM_TXN_SCANNED_STATUS, false},
      {"a scanned status other than 200 is no download", &ResponseFlow::m_download, "HTTP/1.1 206 Partial Content",
       header, 1, 0, XRSM_TXN_SCANNED_STATUS, false},
      {"a message that cannot be held is never held", &ResponseFlow::m_download, "HTTP/1.1 200 OK",
       header | XRSM_TXN_CANNOT_HOLD, 1, 0, XRSM_TXN_SCANNED_STATUS | XRSM_TXN_DIRECT_DOWNLOAD, false},
      {"monitor-only transactions are not scanned", &ResponseFlow::m_download, "HTTP/1.1 200 OK",
       header | XRSM_TXN_MONITOR_ONLY, 1, 0, XRSM_TXN_SCANNED_STATUS, false},
      {"status not scanned", &ResponseFlow::m_download, "HTTP/1.1 404 Not Found", header, 1, 0, 0, true},
      {"content check holds for the completed body", &ResponseFlow::m_contentCheck, "HTTP/1.1 200 OK", header, 1, 0,
       XRSM_TXN_SCANNED_STATUS | XRSM_TXN_HOLD | XRSM_TXN_COMPLETED_BODY, false},
      {"content check of a message that cannot be held", &ResponseFlow::m_contentCheck, "HTTP/1.1 200 OK",
       header | XRSM_TXN_CANNOT_HOLD, 1, 0, XRSM_TXN_SCANNED_STATUS, false},
      {"neither download scanning nor content check", &ResponseFlow::m_plain, "HTTP/1.1 200 OK", header, 1, 0,
       XRSM_TXN_SCANNED_STATUS, false},
      {"a status line that does not parse", &ResponseFlow::m_download, "HTTP/1.1 OK", header, 1, -1, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new transaction for each row, since the marks are kept in its flags and would carry over.
    FlowTransaction transaction("http://files.example/setup.exe");
    MakeResponse(transaction, row.response, row.flags, row.typeBits);
    EXPECT_EQ(transaction.Scan(module(), this->*row.context), row.result);
    // An exact comparison, so a mark too many fails the row just as a missing one does.
    EXPECT_EQ(transaction.flags() & kModuleMarks, row.marks);
    EXPECT_EQ((transaction.flags() & XRSM_TXN_HEADER_PHASE) != 0, row.headerPhaseLeft);
  }
}

TEST_F(ResponseFlow, RedirectWithoutScannedStatusPassesAndKeepsItsHeaderPhase) {
  for (const char* status : {"HTTP/1.1 301 Moved Permanently", "HTTP/1.1 307 Temporary Redirect"}) {
    SCOPED_TRACE(status);
    FlowTransaction transaction("http://files.example/setup.exe");
    MakeResponse(transaction, status, XRSM_TXN_HEADER_PHASE, 1);
    // The target names an executable and the type bits match the download mask, yet neither may
    // lead to a mark, because the status is judged first.
    SetField(transaction.record().redirectTarget, "http://files.example/mirror/setup.exe");
    EXPECT_EQ(transaction.Scan(module(), m_download), 0);
    // Compares the whole flag word, so neither a module mark nor any other flag may be added.
    EXPECT_EQ(transaction.flags(), static_cast<uint32_t>(XRSM_TXN_HEADER_PHASE));
  }
}

TEST_F(ResponseFlow, OtherPhasesPassAndTheConnectionPhaseIsCleared) {
  struct Row {
    const char* name;
    uint32_t flags;
    std::string body;
    // Equal to the flags passed in except for the connection phase, which is removed while the
    // body phase beside it stays.
    uint32_t flagsAfter;
  };
  const Row rows[] = {
      {"body phase with a body", XRSM_TXN_BODY_PHASE, "MZ body", XRSM_TXN_BODY_PHASE},
      {"body phase without a body", XRSM_TXN_BODY_PHASE, "", XRSM_TXN_BODY_PHASE},
      {"completed body", XRSM_TXN_COMPLETED_BODY, "<html></html>", XRSM_TXN_COMPLETED_BODY},
      {"connection phase without a pending rating", XRSM_TXN_CONNECTION_PHASE | XRSM_TXN_BODY_PHASE, "",
       XRSM_TXN_BODY_PHASE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlowTransaction transaction("http://files.example/setup.exe");
    // Sets the message directly because the body has to follow the blank line, whereas
    // MakeResponse ends the message there. An empty body leaves the headers alone.
    transaction.SetMessage("HTTP/1.1 200 OK\r\n\r\n" + row.body, XRSM_DIRECTION_RESPONSE);
    transaction.record().flags = row.flags;
    fake.ClearCalls();
    EXPECT_EQ(transaction.Scan(module(), m_download), 0);
    EXPECT_EQ(transaction.flags(), row.flagsAfter);
    // With no rating pending, the connection phase has nothing to ask for, and the body phases
    // pass without consulting a component either.
    EXPECT_EQ(fake.Count("CallComponent"), 0u);
  }
}

}  // namespace
}  // namespace xrsm::hosttest

// Scan-context set-up, teardown and reuse, and the content-check piece
// exchange, on the static core with the fake host.
#include "module/scan_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "hostkit/message.h"
#include "hostkit/settings.h"
#include "module/scan_manager.h"
#include "support/trace_capture.h"
#include "urlfilter/content_check.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;
using xrsm::fakehost::ComponentAnswer;

// Each test starts the manager itself through Start, with the settings it needs. The contexts are
// locals of the tests, so their destructors have closed the handles before TearDown exits the
// manager. Where a test has already exited it, Exit runs a second time.
class ScanContextTest : public xrsm::fakehost::FakeHostTest {
 protected:
  void TearDown() override {
    m_manager.Exit();
    FakeHostTest::TearDown();
  }

  void Start(const hk::ModuleSettings& a_settings) {
    fake.ServeSettings(a_settings);
    ASSERT_EQ(m_manager.Init(fake.Table()), XRSM_OK);
    // Start-up calls are dropped, so the counts afterwards belong to the contexts alone.
    fake.ClearCalls();
  }

  // Lists the component of each OpenComponent call in call order. A refused open is listed too, as
  // FailedOpenStopsSetUpAndClosesWhatWasOpened relies on.
  std::vector<int64_t> OpenedComponents() const {
    std::vector<int64_t> opened;
    for (const auto& call : fake.Calls("OpenComponent")) opened.push_back(call.Arg(1));
    return opened;
  }

  CHttpScanManager m_manager;
};

hk::ModuleSettings AllSwitchesOn() {
  hk::ModuleSettings settings;
  settings.urlFilterOn = true;
  settings.downloadScanOn = true;
  settings.contentCheckOn = true;
  settings.headerRewriteOn = true;
  settings.downloadReportOn = 1;
  settings.pendingAllowed = 1;
  settings.urlFilterOptions = 1;
  settings.contentCheckFlags = 0x0C;
  settings.postedContentTypes = 6;
  return settings;
}

// The rows show that a switch that is off has different effects: the URL filter still opens its
// handle, while the content check and header rewriting make SetUp fail before any open. 0x78C is
// 0x400 + 0x200 + 0x100 + 0x80 + 0x8 + 0x4, six bits but five handles, since 0x100 needs none. The
// handles are opened in set-up order, not in the order of their bits.
TEST_F(ScanContextTest, SetUpOpensOneHandlePerComponentBit) {
  struct Row {
    const char* name;
    uint32_t components;
    bool switchesOn;
    int32_t result;
    std::vector<int64_t> opened;
  };
  const Row rows[] = {
      {"none", 0, true, 0, {}},
      {"destination", 0x80, true, 0, {128}},
      {"URL filter", 0x4, true, 0, {4}},
      {"URL filter switch off still opens", 0x4, false, 0, {4}},
      {"content check", 0x200, true, 0, {512}},
      {"content check switch off fails", 0x200, false, -1, {}},
      {"posted content", 0x8, true, 0, {8}},
      {"download scanning needs no handle", 0x100, true, 0, {}},
      {"header rewriting", 0x400, true, 0, {1024}},
      {"header rewriting switch off fails", 0x400, false, -1, {}},
      {"all, in set-up order", 0x78C, true, 0, {128, 4, 512, 8, 1024}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.switchesOn ? AllSwitchesOn() : hk::ModuleSettings{});
    {
      // The inner block ends the context's life before the closes are counted and before the
      // manager exits.
      CHttpScanContext context;
      EXPECT_EQ(context.SetUp(m_manager, XrsmContextRecord{3, row.components, 0}), row.result);
      EXPECT_EQ(OpenedComponents(), row.opened);
    }
    // Every handle opened is closed once, by the destructor.
    EXPECT_EQ(fake.Count("CloseComponent"), row.opened.size());
    EXPECT_TRUE(fake.OpenHandles().empty());
    // Ends this round, so that the next Start can initialise the same manager with other settings.
    m_manager.Exit();
  }
}

TEST_F(ScanContextTest, FailedOpenStopsSetUpAndClosesWhatWasOpened) {
  Start(AllSwitchesOn());
  fake.FailOpen(XRSM_COMPONENT_POSTED_CONTENT);
  {
    CHttpScanContext context;
    EXPECT_EQ(context.SetUp(m_manager, XrsmContextRecord{3, 0x78C, 0}), -1);
    // Header rewriting comes after the posted-content check and is not opened.
    EXPECT_EQ(OpenedComponents(), (std::vector<int64_t>{128, 4, 512, 8}));
  }
  // Four opens were tried, but the one for component 8 failed and gave no handle. Only 128, 4 and
  // 512 are left to close.
  EXPECT_EQ(fake.Count("CloseComponent"), 3u);
  EXPECT_TRUE(fake.OpenHandles().empty());
}

TEST_F(ScanContextTest, SetUpCopiesTheSettingsOfItsComponents) {
  Start(AllSwitchesOn());
  CHttpScanContext context;
  ASSERT_EQ(context.SetUp(m_manager, XrsmContextRecord{3, 0x78C, 0}), 0);
  EXPECT_EQ(context.GetKind(), 3);
  EXPECT_TRUE(context.Checks().urlFilterOn);
  EXPECT_TRUE(context.Checks().pendingAllowed);
  EXPECT_EQ(context.Checks().options, 1u);
  EXPECT_TRUE(context.Checks().contentCheckOn);
  EXPECT_TRUE(context.Checks().binaryTypeOn);
  EXPECT_TRUE(context.Checks().redirectCheckOn);
  EXPECT_TRUE(context.Checks().downloadScanOn);
  EXPECT_TRUE(context.Checks().downloadReportOn);
  EXPECT_EQ(context.Checks().postedContentTypes, 6u);
  EXPECT_TRUE(context.IsReusable());

  // Without their bits the switches stay off, whatever the settings say.
  CHttpScanContext bare;
  // The settings are the same as above and only the component bits are missing, so a switch that
  // is on here would have ignored them.
  ASSERT_EQ(bare.SetUp(m_manager, XrsmContextRecord{3, 0, 0}), 0);
  EXPECT_FALSE(bare.Checks().urlFilterOn);
  EXPECT_FALSE(bare.Checks().contentCheckOn);
  EXPECT_FALSE(bare.Checks().downloadScanOn);
  // The posted content types are copied without the component bit, unlike the switches.
  EXPECT_EQ(bare.Checks().postedContentTypes, 6u);
}

TEST_F(ScanContextTest, ResetForReuseEndsTheContentCheck) {
  Start(AllSwitchesOn());
  CHttpScanContext context;
  ASSERT_EQ(context.SetUp(m_manager, XrsmContextRecord{3, 0x200, 0}), 0);
  context.ResetForReuse();
  ASSERT_EQ(fake.Count("CallComponent"), 1u);
  // The end is sent as a piece of its own type whose four bytes are the int32
  // XRSM_CONTENT_END_CONTEXT. It goes to the handle opened in set-up, so the context must still
  // hold that handle after the reset.
  const auto call = *fake.Last("CallComponent");
  EXPECT_EQ(call.Arg(0), static_cast<int64_t>(context.Checks().contentCheckHandle));
  EXPECT_EQ(call.request.type, XRSM_CONTENT_PIECE_END);
  EXPECT_EQ(call.request.version, 1);
  EXPECT_EQ(call.request.size, 4u);
  EXPECT_EQ(call.As<int32_t>(), XRSM_CONTENT_END_CONTEXT);
  EXPECT_EQ(fake.Count("FreeOutput"), 1u);

  // A context without the content-check bit has nobody to tell, so the count stays at the one call
  // made by the first context.
  CHttpScanContext withoutCheck;
  ASSERT_EQ(withoutCheck.SetUp(m_manager, XrsmContextRecord{3, 0x4, 0}), 0);
  withoutCheck.ResetForReuse();
  EXPECT_EQ(fake.Count("CallComponent"), 1u);
}

// Covers which host results SendContentPiece passes on and that it gives back the output after
// each call, whatever the result.
TEST_F(ScanContextTest, ContentPieceAnswersAndOutputRelease) {
  Start(AllSwitchesOn());
  CHttpScanContext context;
  ASSERT_EQ(context.SetUp(m_manager, XrsmContextRecord{3, 0x200, 0}), 0);
  struct Row {
    int32_t hostResult;
    bool withOutput;
    int32_t answer;
  };
  // Of these results 3 and 104 come through unchanged. The rest become 0: the failure -1, the
  // unlisted 7, and 103, although it is right next to 104. Output is present in some rows and
  // absent in others, and the answer does not follow it.
  const Row rows[] = {{3, false, 3}, {104, true, 104}, {0, true, 0}, {-1, false, 0}, {7, true, 0}, {103, false, 0}};
  const char bytes[] = "http://example.test/";
  for (const Row& row : rows) {
    ComponentAnswer answer;
    answer.result = row.hostResult;
    if (row.withOutput) answer.output = {1, 2, 3};
    fake.SetAnswer(XRSM_COMPONENT_CONTENT_CHECK, XRSM_CONTENT_PIECE_URL, answer);
    EXPECT_EQ(SendContentPiece(context.GetHost(), context.Checks().contentCheckHandle, XRSM_CONTENT_PIECE_URL, bytes,
                               sizeof(bytes) - 1),
              row.answer)
        << "host result " << row.hostResult;
    const auto call = *fake.Last("CallComponent");
    // sizeof counts the terminating zero of the array, so the piece is one byte less: 20 bytes of
    // URL text.
    EXPECT_EQ(call.request.size, sizeof(bytes) - 1);
    EXPECT_EQ(std::string(call.data.begin(), call.data.end()), "http://example.test/");
  }
  // Six rows give six releases, although three of them had no output. The release follows the
  // call, not the presence of data.
  EXPECT_EQ(fake.Count("FreeOutput"), std::size(rows));
  EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
}

// The checks run in a fixed order; the first that fails names itself in
// the trace and ends the dispatch.
TEST_F(ScanContextTest, EventChecksRunInOrder) {
  Start({});
  CHttpScanContext context;
  ASSERT_EQ(context.SetUp(m_manager, XrsmContextRecord{3, 0, 0}), 0);
  const auto memory = xrsm::fakehost::FakeHost::TestMemory();
  // Only the last row uses this record. It gets that event past the record check, so that the size
  // is what fails.
  XrsmTransactionRecord* record = xrsm::hostkit::BuildRecord(memory, {}, nullptr);
  ASSERT_NE(record, nullptr);
  struct Row {
    const char* name;
    XrsmScanEvent event;
    uint16_t trace;
  };
  // Each row corrects the fault of the row before and keeps the later ones. The first event is
  // wrong in type, version, record and size together, yet must trace 1 only; the last is wrong in
  // size alone and traces 4. Changing the order of the checks would change the numbers.
  const Row rows[] = {
      {"type first", XrsmScanEvent{4, 2, 7191, {}, nullptr}, 1},
      {"then version", XrsmScanEvent{3, 2, 7191, {}, nullptr}, 2},
      {"then record", XrsmScanEvent{10, 1, 7191, {}, nullptr}, 3},
      {"then size", XrsmScanEvent{15, 1, 7191, {}, record}, 4},
  };
  // The row is copied, so nothing Dispatch does to the event can reach the table.
  for (Row row : rows) {
    SCOPED_TRACE(row.name);
    fake.ClearCalls();
    Trace::ScopedTraceCapture capture(Trace::kManager, Trace::kError);
    EXPECT_EQ(context.Dispatch(row.event), -1);
    std::vector<uint16_t> numbers;
    for (const auto& traced : capture.Records()) {
      // Errors traced by other units are left out, so only the dispatch checks are compared.
      if (traced.unit == "module/scan_context_dispatch") numbers.push_back(traced.number);
    }
    EXPECT_EQ(numbers, std::vector<uint16_t>{row.trace});
    // All four failures reach the host as the same code, -3, and once each. Only the trace number
    // tells them apart.
    EXPECT_EQ(fake.CallsWith("ReportError", {3, XRSM_MODULE_COMPONENT, -3}).size(), 1u);
    EXPECT_EQ(fake.Count("ReportError"), 1u);
  }
  // The test still owns the record after the refused dispatch. If Dispatch released it on failure,
  // this would free it twice.
  xrsm::hostkit::FreeRecord(memory, record);
}

}  // namespace
}  // namespace Vantle

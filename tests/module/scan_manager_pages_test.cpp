// The scan manager's templates, URL history and URL trace on the static
// core: started by XrsmInit in their place, reloaded by a full re-read, and
// the trace naming a download's origin in its report. The module folder is
// the test program's, where the build copies the test templates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fakehost/fake_host_test.h"
#include "hostkit/settings.h"
#include "module/scan_manager.h"
#include "scan/file_sha1_calculator.h"
#include "support/module_info.h"
#include "xrsm/constants.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;

// A list entry with a code in angle brackets serves that code, and the bare entry is the default.
// With this list AB gets the group_ab page, while XY, which is not listed, gets group_default.
hk::ModuleSettings WithTemplates() {
  hk::ModuleSettings settings;
  settings.main.primary.groupPages = "pages_group_ab.htm<AB>,pages_group_default.htm";
  settings.main.primary.reasonPages = "pages_reason_default.htm";
  settings.main.primary.destinationPage = "pages_destination.htm";
  return settings;
}

class ScanManagerPagesTest : public xrsm::fakehost::FakeHostTest {
 protected:
  // Exit also follows a failed Init. The manager is destroyed before the base TearDown because it
  // was started with the fake host's table, and the history file is removed only once no manager
  // is left to use it.
  void TearDown() override {
    if (m_initialised) m_manager->Exit();
    m_manager.reset();
    if (!m_historyPath.empty()) std::filesystem::remove(m_historyPath);
    FakeHostTest::TearDown();
  }

  // The flag is set before Init is called, so TearDown runs Exit even when start-up returns an
  // error or an ASSERT in the test ends it early.
  int32_t Init(const hk::ModuleSettings& a_settings) {
    fake.ServeSettings(a_settings);
    m_initialised = true;
    return m_manager->Init(fake.Table());
  }

  // Counts only reports made for the process kind and the module component with this code. Tests
  // compare it with the total ReportError count to show that nothing else was reported.
  size_t ModuleReports(int32_t a_code) const {
    return fake.CallsWith("ReportError", {XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, a_code}).size();
  }

  // A history file name of this test's own in the module folder.
  std::string HistoryName() {
    // The process id keeps test programs running side by side off each other's file. Storing the
    // full path also arms the removal in TearDown. The folder is joined without a separator, so it
    // has to end in one.
    const std::string name = "pages-manager-history-" + std::to_string(::getpid()) + ".txt";
    m_historyPath = GetModuleFolder() + name;
    return name;
  }

  std::unique_ptr<CHttpScanManager> m_manager = std::make_unique<CHttpScanManager>();
  bool m_initialised = false;
  std::string m_historyPath;
};

// Relies on each test template holding the word "page" followed by its own name, so a match tells
// which file was loaded.
bool ServesPage(const CHttpScanManager& a_manager, const std::string& a_code, const char* a_page) {
  return a_manager.GetTemplates().GetGroupPage(a_code, false).find(std::string("page ") + a_page) != std::string::npos;
}

TEST_F(ScanManagerPagesTest, StartUpLoadsTheTemplatesOfBlockZero) {
  ASSERT_EQ(Init(WithTemplates()), XRSM_OK);
  EXPECT_TRUE(ServesPage(*m_manager, "AB", "group_ab"));
  EXPECT_TRUE(ServesPage(*m_manager, "XY", "group_default"));
  EXPECT_NE(m_manager->GetTemplates().GetDestinationPage(false, false).find("page destination"), std::string::npos);
}

TEST_F(ScanManagerPagesTest, MissingTemplateStopsStartUpWithItsCode) {
  hk::ModuleSettings settings = WithTemplates();
  // The other templates still resolve, so the one missing file alone has to stop Init.
  settings.main.primary.formDataPage = "pages_missing.htm";
  EXPECT_EQ(Init(settings), XRSM_E_NOT_FOUND);
  EXPECT_EQ(ModuleReports(XRSM_E_NOT_FOUND), 1u);
  EXPECT_EQ(fake.Count("ReportError"), 1u);
  // The templates load right after block 2: nothing later is asked for.
  EXPECT_EQ(fake.Last("QueryConfig")->Arg(2), XRSM_BLOCK_APPROVAL);
  // The trace is created later in start-up than the templates, so its absence confirms that Init
  // stopped there.
  EXPECT_EQ(m_manager->GetRedirectCache(), nullptr);
}

TEST_F(ScanManagerPagesTest, FullRereadReloadsTheTemplatesAndAFailureKeepsTheOldOnes) {
  ASSERT_EQ(Init(WithTemplates()), XRSM_OK);
  // The last field set to 1 asks CreateContext for the full re-read; the settings served at that
  // moment are the ones it picks up.
  const XrsmContextRecord reload{XRSM_KIND_CONTEXT, 0, 1};

  hk::ModuleSettings changed = WithTemplates();
  changed.main.primary.groupPages = "pages_group_cd.htm";
  fake.ServeSettings(changed);
  CHttpScanContext* context = m_manager->CreateContext(&reload);
  ASSERT_NE(context, nullptr);
  // The new list no longer names AB. Its only entry has no code and is therefore the default, so
  // AB moves from group_ab to group_cd.
  EXPECT_TRUE(ServesPage(*m_manager, "AB", "group_cd"));
  m_manager->FreeContext(reinterpret_cast<uint64_t>(context));

  hk::ModuleSettings broken = WithTemplates();
  // The single entry covers code 16 only. A list without a default is refused with XRSM_E_INVALID,
  // and CreateContext then returns null instead of a context.
  broken.main.primary.reasonPages = "pages_reason_16.htm<16>";  // no default
  fake.ServeSettings(broken);
  // Drops the calls of start-up and of the first reload, so that the single report counted below
  // belongs to the failed one.
  fake.ClearCalls();
  EXPECT_EQ(m_manager->CreateContext(&reload), nullptr);
  EXPECT_EQ(ModuleReports(XRSM_E_INVALID), 1u);
  // The page comes from the first reload and not from start-up, so the failed load left the
  // current templates in place.
  EXPECT_TRUE(ServesPage(*m_manager, "AB", "group_cd"));
}

TEST_F(ScanManagerPagesTest, StartUpTruncatesTheHistoryFileAndRecordsWithTheConfiguredCapacity) {
  hk::ModuleSettings settings;
  settings.main.historyFile = HistoryName();
  settings.main.historyMaxEntries = 2;
  // Written before Init so that there is something to truncate; the size is checked before the
  // first Record, which would otherwise hide old content.
  std::ofstream(m_historyPath) << "from an earlier run\r\n";
  ASSERT_EQ(Init(settings), XRSM_OK);
  EXPECT_EQ(m_manager->GetUrlHistory().GetFilePath(), m_historyPath);
  EXPECT_EQ(std::filesystem::file_size(m_historyPath), 0u);
  for (const char* url : {"http://a/1", "http://a/2?q", "http://a/3"}) {
    EXPECT_EQ(m_manager->GetUrlHistory().Record(url), XRSM_OK);
  }
  std::ifstream in(m_historyPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "http://a/2\r\nhttp://a/3\r\n");
}

// The capacity is held to the range 2 to 3600: 1 becomes 2 and 5000 becomes 3600. When the block
// cannot be read, start-up still succeeds with 100, and the configured 40 plays no part.
TEST_F(ScanManagerPagesTest, TraceTakesItsCapacityFromBlockEight) {
  EXPECT_EQ(m_manager->GetRedirectCache(), nullptr);
  struct Row {
    const char* name;
    int32_t configured;
    bool fails;
    int32_t capacity;
  };
  const Row rows[] = {
      {"configured", 40, false, 40},
      {"below the range", 1, false, 2},
      {"above the range", 5000, false, 3600},
      {"block not served", 40, true, 100},
  };
  for (const Row& row : rows) {
    // Each row starts its own manager, which TearDown does not know about, so the loop has to call
    // Exit itself.
    CHttpScanManager manager;
    hk::ModuleSettings settings;
    settings.urlTraceCapacity = row.configured;
    fake.ServeSettings(settings);
    if (row.fails) fake.FailBlock(hk::kUrlTraceBlock);
    ASSERT_EQ(manager.Init(fake.Table()), XRSM_OK) << row.name;
    const std::shared_ptr<CUrlTrace> trace = manager.GetRedirectCache();
    ASSERT_NE(trace, nullptr) << row.name;
    EXPECT_EQ(trace->GetCapacity(), row.capacity) << row.name;
    manager.Exit();
  }
}

// An executor stand-in: notifies once with the facts the test sets.
class FixedCalculator : public FileSHA1Calculator {
 public:
  void Calculate() override { Notify(); }
  FileScanInfo& GetScanInfo() override { return m_info; }
  FileScanInfo m_info;
};

// The lookup walks the chain backwards: cdn.test was reached from mirror.test, and that from
// example.test, which becomes the origin. A URL with no recorded redirect is its own origin.
TEST_F(ScanManagerPagesTest, DownloadReportNamesTheFirstUrlOfTheRedirectChain) {
  ASSERT_EQ(Init({}), XRSM_OK);
  const std::shared_ptr<CUrlTrace> trace = m_manager->GetRedirectCache();
  ASSERT_NE(trace, nullptr);
  trace->AddRedirect("http://example.test/download", "http://mirror.test/get");
  trace->AddRedirect("http://mirror.test/get", "http://cdn.test/setup.exe");

  FixedCalculator calculator;
  calculator.Attach(m_manager->GetSha1Observer());
  FileScanInfo& info = calculator.GetScanInfo();
  // The size has to be above zero for a report to be posted at all.
  info.size = 10;
  info.kind = XRSM_KIND_CONTEXT;
  struct Row {
    const char* url;
    const char16_t* origin;
  };
  const Row rows[] = {
      {"http://cdn.test/setup.exe", u"http://example.test/download"},
      {"http://other.test/tool.exe", u"http://other.test/tool.exe"},
  };
  for (const Row& row : rows) {
    info.url = row.url;
    calculator.Calculate();
    const auto posted = fake.Last("PostDigest");
    ASSERT_TRUE(posted.has_value()) << row.url;
    EXPECT_EQ(posted->originUrl, row.origin) << row.url;
  }
}

}  // namespace
}  // namespace Vantle

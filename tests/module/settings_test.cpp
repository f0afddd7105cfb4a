/*
 * Checks how CScanSettings turns the host's configuration blocks into values, and what it does
 * when a block cannot be read. A test serves a set of settings through the fake host, calls the
 * read method for one or more blocks and then looks at the getters. Failures fall into three
 * groups: some values go back to a fixed default, some keep what they had, and the main and status
 * code blocks also return the error to the caller. The download report list lives in a
 * process-wide instance, so its content outlasts a single test, unlike the settings object.
 */
#include "module/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakehost/fake_host.h"
#include "hostkit/settings.h"
#include "module/settings_report_list.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;
using xrsm::fakehost::FakeHost;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { m_fake.Activate(); }
  void TearDown() override { m_fake.Deactivate(); }

  // Builds a new Host over the same table on each call, so blocks changed or failed on the fake
  // between two reads take effect in the next one.
  Host host() const { return Host(m_fake.Table()); }
  size_t ModuleReports(int32_t a_code) const {
    return m_fake.CallsWith("ReportError", {XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, a_code}).size();
  }

  FakeHost m_fake;
  CScanSettings m_settings;
};

// The served values differ from the fallbacks checked further down, such as 12 and not 100 for the
// trace capacity, so a read that silently fell back would show here.
TEST_F(SettingsTest, ReadsEveryBlockOfACompleteSet) {
  hk::ModuleSettings served;
  served.main.logOptions = 1;
  served.main.historyMaxEntries = 77;
  served.approval = XrsmApprovalSettings{1, 30, 1, 5, {}};
  served.download = XrsmDownloadSettings{3, 1000, 0xFFFFFFFFu, 7, 9, 60000};
  served.pendingAllowed = 1;
  served.postedContentTypes = 5;
  served.downloadReportOn = 1;
  served.urlTraceCapacity = 12;
  served.urlFilterOn = true;
  served.downloadScanOn = true;
  served.contentCheckOn = true;
  served.contentCheckFlags = 0xF4;
  served.headerRewriteOn = true;
  served.urlFilterOptions = 1;
  m_fake.ServeSettings(served);

  ASSERT_EQ(m_settings.ReadMainBlock(host()), 0);
  // ReadMainBlock only keeps a copy of the block; this step takes the log options out of that copy
  // and so has to come after it.
  m_settings.TakeLogOptions();
  m_settings.ReadApprovalBlock(host());
  m_settings.ReadUrlFilterSwitch(host());
  m_settings.ReadDownloadScanSettings(host());
  m_settings.ReadContentCheckSettings(host());
  m_settings.ReadPendingBlock(host());
  m_settings.ReadHeaderRewriteSwitch(host());
  m_settings.ReadPostedContentBlock(host());
  m_settings.ReadUrlFilterSettings(host());
  m_settings.ReadUrlTraceBlock(host());

  EXPECT_EQ(m_settings.LogOptions(), 1u);
  EXPECT_EQ(m_settings.HistorySetting(), 77u);
  const ApprovalSettings approval = m_settings.Approval();
  EXPECT_EQ(approval.approvalEnabled, 1u);
  EXPECT_EQ(approval.approvalLifetime, 30u);
  EXPECT_EQ(approval.challengeEnabled, 1u);
  EXPECT_EQ(approval.challengeDigits, 5u);
  EXPECT_TRUE(m_settings.UrlFilterOn());
  EXPECT_EQ(m_settings.DownloadScanTypeMask(), 3u);
  EXPECT_EQ(m_settings.MaxScanFileSize(), 1000u);
  // The 32-bit field is zero-extended into the 64-bit limit.
  EXPECT_EQ(m_settings.MaxCompressedContentSize(), 0xFFFFFFFFull);
  EXPECT_EQ(m_settings.MaxArchiveItems(), 7u);
  EXPECT_EQ(m_settings.MaxPendingScanTasks(), 9u);
  EXPECT_TRUE(m_settings.DownloadReportOn());
  EXPECT_TRUE(m_settings.DownloadScanOn());
  EXPECT_TRUE(m_settings.ContentCheckOn());
  EXPECT_EQ(m_settings.ContentCheckFlags(), 0xF4);
  EXPECT_TRUE(m_settings.PendingAllowed());
  EXPECT_TRUE(m_settings.HeaderRewriteOn());
  EXPECT_EQ(m_settings.PostedContentTypes(), 5u);
  EXPECT_EQ(m_settings.UrlFilterOptions(), 1u);
  EXPECT_EQ(m_settings.UrlTraceCapacity(), 12);
  EXPECT_EQ(m_fake.Count("ReportError"), 0u);
}

// What each block falls back to when its query fails, and whether the
// failure is reported to the host.
TEST_F(SettingsTest, FailedBlocksFallBack) {
  // The read function runs twice for each row, first against a served block and then against a
  // failing one. The predicate must be false after the first run and true after the second.
  struct Row {
    const char* name;
    hk::BlockAddress address;
    std::function<void(CScanSettings&, const Host&)> read;
    std::function<bool(const CScanSettings&)> fellBack;
    bool reported;
  };
  // Not every fallback means off or zero: the approval lifetime becomes 60, posted content types
  // 15, content check flags 12, and both size limits 0x4000000 bytes, which is 64 MiB. Failures of
  // the two switches, the content check flags, the URL filter options and the token key are not
  // reported.
  const Row rows[] = {
      {"block 2", hk::kApprovalBlock, [](CScanSettings& s, const Host& h) { s.ReadApprovalBlock(h); },
       [](const CScanSettings& s) {
         const ApprovalSettings a = s.Approval();
         return a.approvalEnabled == 0 && a.approvalLifetime == 60 && a.challengeEnabled == 0 && a.challengeDigits == 0;
       },
       true},
      // The token key block is optional: its absence is normal and not reported.
      {"block 10", hk::kTokenKeyBlock, [](CScanSettings& s, const Host& h) { s.ReadTokenKeyBlock(h); },
       [](const CScanSettings& s) {
         const XrsmTokenKeySettings key = s.TokenKey();
         return key.parts == 0 && key.serial == 0 && key.keyText[0] == '\0';
       },
       false},
      {"block 3", hk::kDownloadBlock, [](CScanSettings& s, const Host& h) { s.ReadDownloadScanSettings(h); },
       [](const CScanSettings& s) {
         return s.DownloadScanTypeMask() == 1 && s.MaxScanFileSize() == 0x4000000u &&
                s.MaxCompressedContentSize() == 0x4000000u && s.MaxArchiveItems() == 50 &&
                s.MaxPendingScanTasks() == 100;
       },
       true},
      {"block 5", hk::kPendingBlock, [](CScanSettings& s, const Host& h) { s.ReadPendingBlock(h); },
       [](const CScanSettings& s) { return !s.PendingAllowed(); }, true},
      {"block 6", hk::kPostedContentBlock, [](CScanSettings& s, const Host& h) { s.ReadPostedContentBlock(h); },
       [](const CScanSettings& s) { return s.PostedContentTypes() == 15; }, true},
      {"block 8", hk::kUrlTraceBlock, [](CScanSettings& s, const Host& h) { s.ReadUrlTraceBlock(h); },
       [](const CScanSettings& s) { return s.UrlTraceCapacity() == 100; }, true},
      {"switch 512", hk::kContentCheckSwitch, [](CScanSettings& s, const Host& h) { s.ReadContentCheckSettings(h); },
       [](const CScanSettings& s) { return !s.ContentCheckOn(); }, false},
      {"flags 512", hk::kContentCheckFlagsBlock, [](CScanSettings& s, const Host& h) { s.ReadContentCheckSettings(h); },
       [](const CScanSettings& s) { return s.ContentCheckFlags() == 12; }, false},
      {"switch 1024", hk::kHeaderRewriteSwitch, [](CScanSettings& s, const Host& h) { s.ReadHeaderRewriteSwitch(h); },
       [](const CScanSettings& s) { return !s.HeaderRewriteOn(); }, false},
      {"block 4/7", hk::kUrlFilterSettingsBlock, [](CScanSettings& s, const Host& h) { s.ReadUrlFilterSettings(h); },
       [](const CScanSettings& s) { return s.UrlFilterOptions() == 0; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hk::ModuleSettings served;
    // Each value here has to differ from its fallback in the table above, or the first check in
    // the loop stops the test. A new row needs a served value of its own as well.
    served.approval = XrsmApprovalSettings{1, 30, 1, 5, {}};
    served.tokenKey = XrsmTokenKeySettings{XRSM_TOKEN_KEY_TEXT | XRSM_TOKEN_KEY_SERIAL, 77, {}, "installation secret"};
    served.download = XrsmDownloadSettings{3, 1000, 2000, 7, 9, 0};
    served.pendingAllowed = 1;
    served.postedContentTypes = 2;
    served.urlTraceCapacity = 12;
    served.contentCheckOn = true;
    served.contentCheckFlags = 0xF0;
    served.headerRewriteOn = true;
    served.urlFilterOptions = 1;
    m_fake.ServeSettings(served);
    CScanSettings settings;
    row.read(settings, host());
    // Without this check a read method that did nothing could pass, because a new object may
    // already hold the fallback.
    ASSERT_FALSE(row.fellBack(settings)) << "the served value must differ from the fallback";

    // Cleared so that only reports from the failing read are counted.
    m_fake.ClearCalls();
    m_fake.FailBlock(row.address, -5);
    // Reads into the same object as before, so the fallback must overwrite the value already
    // loaded; keeping the old one would fail the row.
    row.read(settings, host());
    EXPECT_TRUE(row.fellBack(settings));
    EXPECT_EQ(ModuleReports(-5), row.reported ? 1u : 0u);
  }
}

// These values keep what they had when their block cannot be read.
TEST_F(SettingsTest, FailedSwitchesKeepTheirValue) {
  hk::ModuleSettings served;
  served.urlFilterOn = true;
  served.downloadScanOn = true;
  served.downloadReportOn = 1;
  served.downloadReportList = "zip";
  m_fake.ServeSettings(served);
  m_settings.ReadUrlFilterSwitch(host());
  m_settings.ReadDownloadScanSettings(host());
  ASSERT_TRUE(m_settings.UrlFilterOn());
  ASSERT_TRUE(m_settings.DownloadScanOn());
  ASSERT_TRUE(m_settings.DownloadReportOn());
  // The list is filled by ReadDownloadScanSettings but held in the shared instance, not in
  // m_settings.
  ASSERT_TRUE(CDownloadReportList::Instance().Contains("zip"));

  m_fake.ClearCalls();
  // Three of these blocks are read by ReadDownloadScanSettings, so the failure of one must leave
  // the values of the others alone too.
  for (const auto& address :
       {hk::kUrlFilterSwitch, hk::kDownloadScanSwitch, hk::kDownloadReportSwitchBlock, hk::kDownloadReportListBlock}) {
    m_fake.FailBlock(address, -4);
  }
  m_settings.ReadUrlFilterSwitch(host());
  m_settings.ReadDownloadScanSettings(host());
  EXPECT_TRUE(m_settings.UrlFilterOn());
  EXPECT_TRUE(m_settings.DownloadScanOn());
  EXPECT_TRUE(m_settings.DownloadReportOn());
  EXPECT_TRUE(CDownloadReportList::Instance().Contains("zip"));
  // Keeping the old value is the whole reaction; the host is not told.
  EXPECT_EQ(ModuleReports(-4), 0u);
}

// The failed read must not clear or half overwrite the stored block. TakeLogOptions therefore
// still finds the 1 from the first read, although the caller got -9.
TEST_F(SettingsTest, FailedMainBlockKeepsThePreviousCopyAndReports) {
  hk::ModuleSettings served;
  served.main.logOptions = 1;
  m_fake.ServeSettings(served);
  ASSERT_EQ(m_settings.ReadMainBlock(host()), 0);
  m_fake.FailBlock(hk::kMainBlock, -9);
  EXPECT_EQ(m_settings.ReadMainBlock(host()), -9);
  EXPECT_EQ(ModuleReports(-9), 1u);
  m_settings.TakeLogOptions();
  EXPECT_EQ(m_settings.LogOptions(), 1u);
}

// The empty third slot ends the list, so jpg after it is not loaded even though it was served.
// Entries are stored in lower case and the lookup ignores case, which is why GiF matches gif.
TEST_F(SettingsTest, ExcludedExtensionsEndAtTheFirstEmptySlotInLowerCase) {
  hk::ModuleSettings served;
  served.main.excludedExtensions = {"GIF", "Png", "", "jpg"};
  m_fake.ServeSettings(served);
  ASSERT_EQ(m_settings.ReadMainBlock(host()), 0);
  m_settings.LoadExcludedExtensions();
  EXPECT_EQ(m_settings.ExcludedExtensions(), (std::set<std::string>{"gif", "png"}));
  EXPECT_TRUE(m_settings.IsExcludedExtension("GiF"));
  EXPECT_FALSE(m_settings.IsExcludedExtension("jpg"));
}

// Zeros are unused slots and may stand anywhere. From 0, 404, 0, 206, 200 the list keeps 404, 206,
// 200 in that order, and 200 is filled in by itself only when no code is left.
TEST_F(SettingsTest, ScannedStatusCodes) {
  struct Row {
    const char* name;
    std::vector<int32_t> served;
    std::vector<int32_t> expected;
  };
  const Row rows[] = {
      {"all zero", {}, {200}},
      {"zeros skipped, order kept", {0, 404, 0, 206, 200}, {404, 206, 200}},
      {"all sixteen",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Row& row : rows) {
    m_fake.SetBlock(hk::kScannedStatusBlock, hk::EncodeScannedStatusCodes(row.served));
    EXPECT_EQ(m_settings.ReadScannedStatusCodes(host()), 0) << row.name;
    EXPECT_EQ(m_settings.ScannedStatusCodes(), row.expected) << row.name;
  }
  // The last row left the codes 1 to 16. That 200 is gone shows that each read replaces the list
  // and does not add to it.
  EXPECT_TRUE(m_settings.IsScannedStatusCode(16));
  EXPECT_FALSE(m_settings.IsScannedStatusCode(200));
}

// Unlike the blocks with a fallback, this failure is both reported and returned, which lets the
// caller stop start-up.
TEST_F(SettingsTest, FailedStatusCodeBlockIsReportedAndReturned) {
  m_fake.FailBlock(hk::kScannedStatusBlock, -12);
  EXPECT_EQ(m_settings.ReadScannedStatusCodes(host()), -12);
  EXPECT_EQ(ModuleReports(-12), 1u);
}

TEST_F(SettingsTest, DownloadReportList) {
  struct Row {
    const char* name;
    std::string text;
    std::set<std::string> expected;
  };
  // An empty text stands for exe, but an empty item is kept: "exe," gives exe and an empty string.
  // Quotes protect a comma, so "a,b" in quotes is one item.
  const Row rows[] = {
      {"empty means exe", "", {"exe"}},
      {"lower-cased items", "Zip,RAR", {"zip", "rar"}},
      {"quoted comma", "\"a,b\",c", {"a,b", "c"}},
      {"trailing comma", "exe,", {"exe", ""}},
  };
  // The same object and the same shared list serve all rows, so each read must also drop the items
  // of the row before.
  for (const Row& row : rows) {
    m_fake.SetBlock(hk::kDownloadReportListBlock, hk::EncodeDownloadReportList(row.text));
    m_settings.ReadDownloadScanSettings(host());
    EXPECT_EQ(CDownloadReportList::Instance().Items(), row.expected) << row.name;
  }
  // The items are lower case but Contains compares exactly, so a caller has to lower the extension
  // first. IsExcludedExtension, in contrast, ignores case.
  EXPECT_TRUE(CDownloadReportList::Instance().Contains("exe"));
  EXPECT_FALSE(CDownloadReportList::Instance().Contains("EXE"));
}

// Switch 4 is asked with QueryConfigEx and key 3; the others with QueryConfig.
TEST_F(SettingsTest, SwitchQueriesUseTheirSlots) {
  // No settings are served, as only the arguments of the query matter here.
  m_settings.ReadUrlFilterSwitch(host());
  ASSERT_EQ(m_fake.Count("QueryConfigEx"), 1u);
  const auto call = *m_fake.Last("QueryConfigEx");
  // The key 3 sits after the component, and the last value is the preset size word, 260 for both
  // kinds of switch query.
  EXPECT_EQ(call.args, (std::vector<int64_t>{XRSM_KIND_SWITCHES, XRSM_COMPONENT_URL_FILTER, 3, 0, 260}));
  m_settings.ReadHeaderRewriteSwitch(host());
  const auto plain = *m_fake.Last("QueryConfig");
  EXPECT_EQ(plain.args, (std::vector<int64_t>{XRSM_KIND_SWITCHES, XRSM_COMPONENT_HEADER_REWRITE, 0, 260}));
}

}  // namespace
}  // namespace Vantle

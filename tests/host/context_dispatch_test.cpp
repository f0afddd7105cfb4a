// Event dispatch through the built library: event validation, the
// direction check, the monitor query, the exclusion check (asked once per
// transaction), the transaction report and the hand-back of the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context_test_support.h"
#include "hostkit/settings.h"
#include "module_test.h"

namespace xrsm::hosttest {
namespace {

using hostkit::RecordFields;

// Fixture with the module started and one plain context. The log of the host's calls is emptied
// last in SetUp, so the counts in the tests cover only what their scans cause.
class ContextDispatch : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_EQ(Init(), 0);
    m_context = CreateContext(kPlainContext);
    ASSERT_NE(m_context, 0u);
    fake.ClearCalls();
  }

  int32_t Scan(HeldTransaction& a_transaction) { return module().XrsmScan(m_context, &a_transaction.event()); }
  size_t InvalidReports() const {
    return fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, XRSM_E_INVALID}).size();
  }
  // Asks the host for monitoring from now on.
  void WantMonitoring() { fake.SetResult("WantsMonitoring", 1); }

  XrsmContext m_context = 0;
};

// A request in its header phase, of which the tests change single fields. The process number is
// the one they register paths and exclusions for, so changing it here alone breaks those tests.
RecordFields Request(std::string a_url = "http://shop.example:8080/a/b?q=1") {
  RecordFields fields;
  fields.direction = XRSM_DIRECTION_REQUEST;
  fields.flags = XRSM_TXN_HEADER_PHASE;
  fields.url = std::move(a_url);
  fields.processId = 4242;
  fields.threadId = 17;
  fields.transactionTime = 133000000000000000ull;
  return fields;
}

TEST_F(ContextDispatch, MalformedEventsAreRefusedWithoutTouchingTheRecord) {
  struct Row {
    const char* name;
    int32_t type;
    int32_t version;
    bool nullRecord;
    int32_t size;
  };
  // The first four rows have one fault each and are otherwise valid: type 3, 10 or 15, version 1,
  // a record and size 7192. The last has all faults at once and must still give a single report.
  const Row rows[] = {
      {"type 4", 4, 1, false, 7192},
      {"version 2", 3, 2, false, 7192},
      {"null record", 10, 1, true, 7192},
      {"size 7191", 15, 1, false, 7191},
      {"type 0 and every other fault", 0, 0, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeldTransaction transaction(Request());
    std::vector<uint8_t> before(sizeof(XrsmTransactionRecord));
    std::memcpy(before.data(), transaction.record(), before.size());
    XrsmScanEvent& event = transaction.event();
    event.type = row.type;
    event.version = row.version;
    event.recordSize = row.size;
    if (row.nullRecord) event.record = nullptr;
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), -1);
    EXPECT_EQ(fake.Count("ReportError"), 1u);
    EXPECT_EQ(InvalidReports(), 1u);
    EXPECT_EQ(fake.Count("WantsMonitoring"), 0u);
    EXPECT_EQ(std::memcmp(before.data(), transaction.record(), before.size()), 0);
    // The null-record row took the pointer out of the event; it is put back before the transaction
    // is destroyed.
    event.record = transaction.record();
  }
}

TEST_F(ContextDispatch, AcceptedEventTypesPass) {
  for (int32_t type : {3, 10, 15}) {
    for (int32_t direction : {XRSM_DIRECTION_REQUEST, XRSM_DIRECTION_RESPONSE}) {
      RecordFields fields = Request();
      fields.direction = direction;
      HeldTransaction transaction(fields);
      transaction.event().type = type;
      EXPECT_EQ(Scan(transaction), 0) << "type " << type << " direction " << direction;
      EXPECT_EQ(transaction.event().record, transaction.record());
    }
  }
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

// Monitoring is on, so a missing report is due to the direction and not to the host's lack of
// interest.
TEST_F(ContextDispatch, UnknownDirectionFailsAndGivesTheRecordBack) {
  WantMonitoring();
  RecordFields fields = Request();
  fields.direction = 3;
  HeldTransaction transaction(fields);
  // The head of the chain is remembered before the scan, since the record must come back with the
  // same pieces in it and not with a copy of their text.
  MessagePiece* const chain = transaction.record()->pieces;
  EXPECT_EQ(Scan(transaction), -1);
  EXPECT_EQ(InvalidReports(), 1u);
  EXPECT_EQ(fake.Count("ReportTransaction"), 0u);
  ASSERT_EQ(transaction.event().record, transaction.record());
  EXPECT_EQ(transaction.record()->pieces, chain);
  EXPECT_EQ(hostkit::ReadLines(chain), (std::vector<std::string>{"GET / HTTP/1.1", "Host: t"}));
}

// The host value would call for the site rules, so the zero counts show that the monitoring answer
// alone keeps the checks away. The 99 is a mark: without monitoring the verdict word is not
// written.
TEST_F(ContextDispatch, WithoutMonitoringNoExclusionCheckAndNoReport) {
  RecordFields fields = Request();
  fields.hostValue = XRSM_HOST_VALUE_SITE_RULES;
  HeldTransaction transaction(fields);
  transaction.record()->verdict.result = 99;
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(transaction.record()->verdict.result, 99);
  EXPECT_EQ(fake.Count("WantsMonitoring"), 1u);
  for (const char* slot :
       {"GetProcessPath", "IsProcessExcluded", "GetSiteRules", "IsSiteExcluded", "ReportTransaction"}) {
    EXPECT_EQ(fake.Count(slot), 0u) << slot;
  }
  EXPECT_EQ(transaction.flags() & XRSM_TXN_PROCESS_LOOKED_UP, 0u);
}

// The query is 32 bytes long. Its source is 2 when the record has XRSM_TXN_SECOND_SOURCE and 1
// otherwise, and the host value is passed on unchanged.
TEST_F(ContextDispatch, MonitorQueryCarriesSourceAndHostValue) {
  struct Row {
    uint32_t flags;
    uint32_t source;
  };
  for (const Row row : {Row{0, 1}, Row{XRSM_TXN_SECOND_SOURCE, 2}}) {
    RecordFields fields = Request();
    fields.flags |= row.flags;
    fields.hostValue = 0x1234;
    HeldTransaction transaction(fields);
    fake.ClearCalls();
    Scan(transaction);
    const auto call = *fake.Last("WantsMonitoring");
    EXPECT_EQ(call.Arg(0), 32);
    const auto query = call.As<XrsmMonitorQuery>();
    EXPECT_EQ(query.one, 1u);
    EXPECT_EQ(query.source, row.source);
    EXPECT_EQ(query.hostValue, 0x1234u);
    EXPECT_EQ(query.mask, 0x2FFFFu);
    const uint8_t zeros[8] = {};
    EXPECT_EQ(std::memcmp(query.reserved, zeros, sizeof zeros), 0);
  }
}

TEST_F(ContextDispatch, ReportDescribesTheTransaction) {
  WantMonitoring();
  RecordFields fields = Request("https://Shop.Example:8443/a/b?q=1");
  fields.flags |= XRSM_TXN_SECOND_SOURCE;
  fields.hostValue = 0x77;
  fields.secondAddress.family = XRSM_AF_INET;
  fields.secondAddress.address[0] = 10;
  HeldTransaction transaction(fields);
  transaction.record()->firstPort = 50000;
  transaction.record()->secondPort = 8443;
  transaction.record()->verdict.result = 99;
  EXPECT_EQ(Scan(transaction), 0);
  // With the hooks on, the verdict block's first word holds the flow result.
  EXPECT_EQ(transaction.record()->verdict.result, 0);
  ASSERT_EQ(fake.Count("ReportTransaction"), 1u);
  const auto call = *fake.Last("ReportTransaction");
  const auto report = call.As<XrsmTransactionReport>();
  const std::string url = "https://Shop.Example:8443/a/b?q=1";
  EXPECT_EQ(report.reportSize, 184u);
  // The URL has 33 characters, so 34 bytes with the terminator follow the 184 of the report, 218
  // in all.
  EXPECT_EQ(report.totalSize, 184u + url.size() + 1);
  EXPECT_EQ(report.processId, 4242u);
  EXPECT_EQ(report.threadId, 17u);
  EXPECT_EQ(report.transactionTime, 133000000000000000ull);
  EXPECT_EQ(report.secondAddress.family, static_cast<uint32_t>(XRSM_AF_INET));
  EXPECT_EQ(report.secondAddress.address[0], 10);
  EXPECT_EQ(report.firstPort, 50000u);
  EXPECT_EQ(report.secondPort, 8443u);
  EXPECT_EQ(report.flowResult, 0);
  EXPECT_EQ(report.source, 2u);
  EXPECT_EQ(report.hostValue, 0x77u);
  EXPECT_EQ(report.urlSize, url.size() + 1);
  EXPECT_EQ(call.text, url);
  EXPECT_EQ(report.protocol, 4u);
  EXPECT_EQ(report.port, 8443u);
  // The scheme with its slashes takes 8 characters, the host name 12 and the port with its colon
  // 5, which puts the path at 25. Its length of 8 includes the query.
  EXPECT_EQ(report.hostOffset, 8u);
  EXPECT_EQ(report.hostLength, 12u);
  EXPECT_EQ(report.pathOffset, 25u);
  EXPECT_EQ(report.pathLength, url.size() - 25);
  EXPECT_EQ(report.verdictSize, 0u);
  EXPECT_EQ(report.verdict, nullptr);
  EXPECT_EQ(report.siteUnmatched, 1u);
}

// An empty URL does not even count its terminator: the total stays at 184 and the pointer is null.
TEST_F(ContextDispatch, ReportOfAnEmptyUrlCarriesNoUrlFields) {
  WantMonitoring();
  HeldTransaction transaction(Request(""));
  EXPECT_EQ(Scan(transaction), 0);
  const auto report = fake.Last("ReportTransaction")->As<XrsmTransactionReport>();
  EXPECT_EQ(report.totalSize, 184u);
  EXPECT_EQ(report.urlSize, 0u);
  EXPECT_EQ(report.url, nullptr);
  EXPECT_EQ(report.hostLength, 0u);
}

// The host gets only the last part of the path. Its answer is kept in the record's flags, so the
// response of the same transaction finds it there and neither the path nor the exclusion is asked
// for again.
TEST_F(ContextDispatch, ExcludedProcessIsAskedAboutOncePerTransaction) {
  WantMonitoring();
  fake.SetProcessPath(4242, u"/opt/tools/updater");
  fake.ExcludeProcess(u"updater");
  HeldTransaction transaction(Request());
  EXPECT_EQ(Scan(transaction), 0);
  ASSERT_EQ(fake.Count("IsProcessExcluded"), 1u);
  const auto query = fake.Last("IsProcessExcluded")->As<XrsmProcessQuery>();
  EXPECT_EQ(std::u16string(query.fileName), u"updater");
  EXPECT_EQ(std::u16string(query.fileNameLong), u"updater");
  const uint32_t excluded = XRSM_TXN_PROCESS_EXCLUDED | XRSM_TXN_EXCLUDED | XRSM_TXN_PROCESS_LOOKED_UP;
  EXPECT_EQ(transaction.flags() & excluded, excluded);
  EXPECT_EQ(fake.Count("ReportTransaction"), 0u);

  // The response of the same transaction.
  transaction.record()->direction = XRSM_DIRECTION_RESPONSE;
  fake.ClearCalls();
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("GetProcessPath"), 0u);
  EXPECT_EQ(fake.Count("IsProcessExcluded"), 0u);
  EXPECT_EQ(fake.Count("ReportTransaction"), 0u);
}

// The looked-up flag sets an included process apart from one not yet asked about, for both lack
// the excluded flag. Only the lookup is saved: each scan still sends its report.
TEST_F(ContextDispatch, IncludedProcessIsLookedUpOnce) {
  WantMonitoring();
  HeldTransaction transaction(Request());
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("GetProcessPath"), 1u);
  EXPECT_EQ(std::u16string(fake.Last("IsProcessExcluded")->As<XrsmProcessQuery>().fileName), u"client-app");
  EXPECT_NE(transaction.flags() & XRSM_TXN_PROCESS_LOOKED_UP, 0u);
  EXPECT_EQ(transaction.flags() & XRSM_TXN_EXCLUDED, 0u);
  EXPECT_EQ(fake.Count("ReportTransaction"), 1u);
  fake.ClearCalls();
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("GetProcessPath"), 0u);
  EXPECT_EQ(fake.Count("ReportTransaction"), 1u);
}

// The path has 1 + 300 + 15 = 316 characters, so the first request for 261 is too small and the
// second asks for 317 with the terminator.
TEST_F(ContextDispatch, LongProcessPathIsAskedForAgainWithItsSize) {
  WantMonitoring();
  const std::u16string path = u"/" + std::u16string(300, u'd') + u"/long-name-tool";
  fake.SetProcessPath(4242, path);
  HeldTransaction transaction(Request());
  EXPECT_EQ(Scan(transaction), 0);
  const auto calls = fake.Calls("GetProcessPath");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Arg(1), 261);
  EXPECT_EQ(calls[1].Arg(1), static_cast<int64_t>(path.size() + 1));
  EXPECT_EQ(std::u16string(fake.Last("IsProcessExcluded")->As<XrsmProcessQuery>().fileName), u"long-name-tool");
}

// A host without this slot leaves the process unidentified, which counts as not excluded: the
// transaction is reported and the looked-up flag stays clear.
TEST_F(ContextDispatch, HostWithoutProcessPathsIsNotAskedAboutProcesses) {
  WantMonitoring();
  fake.RemoveSlot(&HostInterface::GetProcessPath);
  HeldTransaction transaction(Request());
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("IsProcessExcluded"), 0u);
  EXPECT_EQ(transaction.flags() & XRSM_TXN_PROCESS_LOOKED_UP, 0u);
  EXPECT_EQ(fake.Count("ReportTransaction"), 1u);
}

// Site rules come into play only through the host value that Transaction sets. The fixture owns
// the transaction so that a test can work with a reference to it.
class SiteRules : public ContextDispatch {
 protected:
  void TearDown() override {
    // The fixture is destroyed only after TearDown, so the member would outlive what the base
    // class takes down unless it is released first.
    m_transaction.reset();
    ContextDispatch::TearDown();
  }
  HeldTransaction& Transaction(const char* a_url = "http://Shop.Example:8080/x") {
    RecordFields fields = Request(a_url);
    fields.hostValue = XRSM_HOST_VALUE_SITE_RULES;
    m_transaction = std::make_unique<HeldTransaction>(fields);
    return *m_transaction;
  }
  std::unique_ptr<HeldTransaction> m_transaction;
};

// The name is taken from the URL in small letters and without the port, so Shop.Example:8080 is
// asked about as shop.example. With GetSiteRules answering 1 a match also excludes the
// transaction. The stored text and flags answer for the second scan.
TEST_F(SiteRules, ExcludedSiteIsAskedAboutOncePerTransaction) {
  WantMonitoring();
  fake.SetResult("GetSiteRules", 1);
  fake.ExcludeSite("shop.example");
  HeldTransaction& transaction = Transaction();
  EXPECT_EQ(Scan(transaction), 0);
  ASSERT_EQ(fake.Count("IsSiteExcluded"), 1u);
  EXPECT_EQ(fake.Last("IsSiteExcluded")->text, "shop.example");
  EXPECT_EQ(fake.Last("IsSiteExcluded")->Arg(0), 4242);
  EXPECT_STREQ(transaction.record()->siteText, "shop.example");
  const uint32_t excluded = XRSM_TXN_SITE_MATCHED | XRSM_TXN_EXCLUDED;
  EXPECT_EQ(transaction.flags() & excluded, excluded);
  EXPECT_EQ(fake.Count("ReportTransaction"), 0u);

  fake.ClearCalls();
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("IsSiteExcluded"), 0u);
  EXPECT_EQ(fake.Count("ReportTransaction"), 0u);
}

// With 0 from GetSiteRules the match is recorded but does not exclude the transaction, which is
// still reported, with siteUnmatched at 0.
TEST_F(SiteRules, MatchedSiteWithoutTheActRuleKeepsTheHooks) {
  WantMonitoring();
  fake.SetResult("GetSiteRules", 0);
  fake.ExcludeSite("shop.example");
  HeldTransaction& transaction = Transaction();
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_NE(transaction.flags() & XRSM_TXN_SITE_MATCHED, 0u);
  EXPECT_EQ(transaction.flags() & XRSM_TXN_EXCLUDED, 0u);
  ASSERT_EQ(fake.Count("ReportTransaction"), 1u);
  EXPECT_EQ(fake.Last("ReportTransaction")->As<XrsmTransactionReport>().siteUnmatched, 0u);
}

// A site the host did not exclude stays unmatched at later events of the
// transaction, and the host is not asked again.
TEST_F(SiteRules, IncludedSiteStaysIncludedWithoutAskingAgain) {
  WantMonitoring();
  fake.SetResult("GetSiteRules", 1);
  HeldTransaction& transaction = Transaction();
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("IsSiteExcluded"), 1u);
  fake.ClearCalls();
  // The second scan must tell a site that was asked about and not excluded from one never asked
  // about, though the matched flag is clear in both cases.
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("IsSiteExcluded"), 0u);
  EXPECT_EQ(transaction.flags() & (XRSM_TXN_SITE_MATCHED | XRSM_TXN_EXCLUDED), 0u);
  EXPECT_EQ(fake.Count("ReportTransaction"), 1u);
}

// The stored host name is compared whole: a longer one sharing the prefix
// is another site.
TEST_F(SiteRules, DifferentHostNameIsAskedAbout) {
  WantMonitoring();
  fake.SetResult("GetSiteRules", 1);
  HeldTransaction& transaction = Transaction("http://shop.example.evil/x");
  // Text and flag are set as an earlier event would leave them for a matched shop.example. The new
  // host begins with the same 12 characters, and a comparison by prefix would wrongly take over
  // that match.
  std::strcpy(transaction.record()->siteText, "shop.example");
  transaction.record()->flags |= XRSM_TXN_SITE_MATCHED;
  EXPECT_EQ(Scan(transaction), 0);
  ASSERT_EQ(fake.Count("IsSiteExcluded"), 1u);
  EXPECT_EQ(fake.Last("IsSiteExcluded")->text, "shop.example.evil");
  EXPECT_STREQ(transaction.record()->siteText, "shop.example.evil");
}

// The exclusion flag is enough by itself: the host value here does not call for site rules, and
// the transaction goes unreported all the same.
TEST_F(SiteRules, EarlierExclusionHoldsWithoutSiteRules) {
  WantMonitoring();
  RecordFields fields = Request();
  fields.flags |= XRSM_TXN_EXCLUDED;
  HeldTransaction transaction(fields);
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("GetSiteRules"), 0u);
  EXPECT_EQ(fake.Count("ReportTransaction"), 0u);
}

}  // namespace
}  // namespace xrsm::hosttest

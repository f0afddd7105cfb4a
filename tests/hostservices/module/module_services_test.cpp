// The real libxrsm.so driven through the host services over the example
// policy, as a proxy drives it: start-up with the policy's settings,
// contexts opened with the components the policy offers, a policy edit that
// reaches new contexts through IsConfigChanged, and a clean stop with every
// block, handle and answer given back.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "module_fixture.h"

namespace xrsm::servicestest {
namespace {

TEST_F(ModuleServicesTest, StartsWithThePolicyAndOpensTheComponentsItOffers) {
  ASSERT_EQ(Init(), XRSM_OK);

  const XrsmContextRecord record = services().PrepareContext();
  EXPECT_EQ(record.components, static_cast<uint32_t>(XRSM_CONTEXT_URL_FILTER | XRSM_CONTEXT_POSTED_CONTENT |
                                                     XRSM_CONTEXT_DESTINATION | XRSM_CONTEXT_DOWNLOAD_SCAN |
                                                     XRSM_CONTEXT_CONTENT_CHECK | XRSM_CONTEXT_HEADER_REWRITE));
  const XrsmContext first = module().XrsmCreateContext(&record);
  ASSERT_NE(first, 0u);
  // One handle per component the context consults; download scanning needs none.
  EXPECT_EQ(services().OpenHandles(), 5u);
  const XrsmContext second = module().XrsmCreateContext(&record);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(services().OpenHandles(), 10u);
  module().XrsmFreeContext(first);
  module().XrsmFreeContext(second);
  module().XrsmFreeContext(XRSM_DRAIN_CONTEXTS);
  EXPECT_EQ(services().OpenHandles(), 0u);
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

TEST_F(ModuleServicesTest, APolicyEditReachesTheNextContextThroughTheChangeMarks) {
  std::string conf;
  {
    std::ifstream in(policy() / "module.conf");
    conf.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto replace = [&](const std::string& a_from, const std::string& a_to) {
    const size_t at = conf.find(a_from);
    ASSERT_NE(at, std::string::npos) << a_from;
    conf.replace(at, a_from.size(), a_to);
  };
  replace("header_rewrite = on", "header_rewrite = off");
  WritePolicyFile("module.conf", conf);
  Restart();
  ASSERT_EQ(Init(), XRSM_OK);

  // The switch is off: a context that asks for header rewriting fails.
  XrsmContextRecord record = services().PrepareContext(XRSM_CONTEXT_HEADER_REWRITE);
  EXPECT_EQ(module().XrsmCreateContext(&record), 0u);

  replace("header_rewrite = off", "header_rewrite = on");
  WritePolicyFile("module.conf", conf);
  services().RequestReload();
  record = services().PrepareContext(XRSM_CONTEXT_HEADER_REWRITE);
  const XrsmContext context = module().XrsmCreateContext(&record);
  EXPECT_NE(context, 0u) << "the module re-read the switch the services marked as changed";
  EXPECT_EQ(services().OpenHandles(), 1u);
  module().XrsmFreeContext(context);
}

TEST_F(ModuleServicesTest, AFullRereadAfterAMainBlockEditStillStartsContexts) {
  ASSERT_EQ(Init(), XRSM_OK);
  std::string conf;
  {
    std::ifstream in(policy() / "module.conf");
    conf.assign(std::istreambuf_iterator<char>(in), {});
  }
  conf += "\n# edited\n";
  conf.replace(conf.find("history_max_entries = 200"), 25, "history_max_entries = 300");
  WritePolicyFile("module.conf", conf);
  services().RequestReload();
  const XrsmContextRecord record = services().PrepareContext();
  EXPECT_EQ(record.reload, 1);
  const XrsmContext context = module().XrsmCreateContext(&record);
  EXPECT_NE(context, 0u);
  module().XrsmFreeContext(context);
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

TEST_F(ModuleServicesTest, RefusedCategoriesAreAnsweredWithTheirPages) {
  ASSERT_EQ(Init(), XRSM_OK);
  struct Row {
    const char* url;
    const char* host;
    int32_t result;
    const char* pageText;  // in the page's body; empty when the request passes
  };
  const Row rows[] = {
      {"http://www.malware.test/start", "www.malware.test", XRSM_FLOW_PAGE, "This block cannot be passed from this page"},
      // values filled into a page are escaped, blanks included
      {"http://files.test/malware/tool.exe", "files.test", XRSM_FLOW_PAGE, "Malware&nbsp;and&nbsp;phishing"},
      {"http://casino.test/", "casino.test", XRSM_FLOW_PAGE, "This website is not allowed here"},
      {"http://help.casino.test/", "help.casino.test", XRSM_FLOW_PASS, ""},
      {"http://social.test/feed", "social.test", XRSM_FLOW_PASS, ""},
      {"http://files.test/docs/", "files.test", XRSM_FLOW_PASS, ""},
  };
  for (const Row& row : rows) {
    const Scanned scanned = ScanRequest(row.url, row.host);
    EXPECT_EQ(scanned.result, row.result) << row.url;
    if (row.result != XRSM_FLOW_PAGE) {
      EXPECT_EQ(scanned.message.rfind("GET ", 0), 0u) << row.url << " passes unchanged";
      continue;
    }
    EXPECT_EQ(scanned.message.rfind("HTTP/1.1 200", 0), 0u) << row.url << "\n" << scanned.message.substr(0, 200);
    EXPECT_NE(scanned.message.find(row.pageText), std::string::npos) << row.url << ": " << row.pageText;
    EXPECT_NE(scanned.message.find(row.url), std::string::npos) << row.url << ": the page names the address";
  }
  // Refusals and the monitored category reach the URL-filter log; the
  // allowed and unlisted URLs do not.
  const auto records = Records(LogLines(services::LogKind::kUrlFilter), "url-filter-log");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(HasField(records[0], "refused", "true")) << records[0];
  EXPECT_TRUE(HasField(records[0], "url", "\"http://www.malware.test/start\"")) << records[0];
  EXPECT_TRUE(HasField(records[3], "refused", "false")) << records[3];
  EXPECT_TRUE(HasField(records[3], "groupName", "\"Communication\"")) << records[3];
  EXPECT_EQ(Records(LogLines(services::LogKind::kUrlFilter), "log-line").size(), 3u) << "one line per refusal";
  // The monitor hooks report every transaction with its flow result.
  const auto transactions = LogLines(services::LogKind::kTransactions);
  ASSERT_EQ(transactions.size(), 6u);
  EXPECT_TRUE(HasField(transactions[0], "flowResult", "2")) << transactions[0];
  EXPECT_TRUE(HasField(transactions[3], "flowResult", "0")) << transactions[3];
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

TEST_F(ModuleServicesTest, RefusedDestinationsAreAnsweredWithTheDestinationPage) {
  ASSERT_EQ(Init(), XRSM_OK);
  const Scanned refused = ScanRequest("http://docs.test/guide", "docs.test", "192.0.2.10");
  EXPECT_EQ(refused.result, XRSM_FLOW_PAGE);
  EXPECT_EQ(refused.message.rfind("HTTP/1.1 200", 0), 0u) << refused.message.substr(0, 200);
  EXPECT_NE(refused.message.find("The connection to this website was stopped"), std::string::npos);
  EXPECT_NE(refused.message.find("192.0.2.10"), std::string::npos) << "the page shows the server address";
  // A monitored network is logged, and the request passes.
  EXPECT_EQ(ScanRequest("http://cgn.test/", "cgn.test", "100.64.1.2").result, XRSM_FLOW_PASS);
  EXPECT_EQ(ScanRequest("http://docs.test/", "docs.test", "198.18.0.1").result, XRSM_FLOW_PASS);

  const auto checks = LogLines(services::LogKind::kChecks);
  const auto records = Records(checks, "destination");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(HasField(records[0], "address", "\"192.0.2.10\"")) << records[0];
  EXPECT_TRUE(HasField(records[1], "address", "\"100.64.1.2\"")) << records[1];
  const auto lines = Records(checks, "log-line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(HasField(lines[0], "component", "\"destination\"")) << lines[0];
}

TEST_F(ModuleServicesTest, DownloadsOfListedExtensionsAreReportedToTheUrlFilter) {
  ASSERT_EQ(Init(), XRSM_OK);
  EXPECT_EQ(ScanRequest("http://files.test/setup.exe", "files.test", nullptr, XRSM_TXN_REPORT_DOWNLOAD).result,
            XRSM_FLOW_PASS);
  EXPECT_EQ(ScanRequest("http://files.test/notes.txt", "files.test", nullptr, XRSM_TXN_REPORT_DOWNLOAD).result,
            XRSM_FLOW_PASS);
  const auto reports = Records(LogLines(services::LogKind::kDownloads), "download-report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(HasField(reports[0], "url", "\"http://files.test/setup.exe\"")) << reports[0];
}

TEST_F(ModuleServicesTest, RatingsAnsweredLaterAreAppliedInTheConnectionPhase) {
  ASSERT_EQ(Init(), XRSM_OK);
  EditPolicy("module.conf", "pending_rating = off", "pending_rating = on");
  EditPolicy("categories.conf", "[social]\n", "[social]\nanswer_later = on\n");
  EditPolicy("categories.conf", "[adult]\n", "[adult]\nanswer_later = on\n");
  struct Row {
    const char* url;
    int32_t connectionResult;  // when the rating is applied
    const char* pageText;      // the response replaced by this page; null: it passes
  };
  const Row rows[] = {
      {"http://social.test/feed", XRSM_FLOW_PASS, nullptr},
      {"http://adult.test/gallery", XRSM_FLOW_PAGE, "This block cannot be passed from this page"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const XrsmContext context = Context();
    ScannedTransaction transaction(Memory(), row.url, RequestText("GET", row.url));
    EXPECT_EQ(transaction.Scan(module(), context, XRSM_TXN_HEADER_PHASE), XRSM_FLOW_PASS) << "the request goes on";
    EXPECT_EQ(transaction.record().pendingRatings, 1);
    EXPECT_EQ(transaction.record().flags & XRSM_TXN_URLF_DECIDED, 0u);
    transaction.SetMessage("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", XRSM_DIRECTION_RESPONSE);
    EXPECT_EQ(transaction.Scan(module(), context, XRSM_TXN_CONNECTION_PHASE), row.connectionResult);
    EXPECT_EQ(transaction.record().pendingRatings, 0);
    EXPECT_NE(transaction.record().flags & XRSM_TXN_URLF_DECIDED, 0u) << "the rating was applied";
    if (row.pageText != nullptr) {
      EXPECT_NE(transaction.Body().value_or("").find(row.pageText), std::string::npos) << transaction.Text();
    }
  }
  const auto records = Records(LogLines(services::LogKind::kUrlFilter), "url-filter-log");
  ASSERT_EQ(records.size(), 2u) << "each rating logged once, when applied";
  EXPECT_TRUE(HasField(records[0], "refused", "false")) << records[0];
  EXPECT_TRUE(HasField(records[1], "refused", "true")) << records[1];
  // Where the module may not wait, the rating comes at once.
  EditPolicy("module.conf", "pending_rating = on", "pending_rating = off");
  EXPECT_EQ(ScanRequest("http://adult.test/", "adult.test").result, XRSM_FLOW_PAGE);
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

TEST_F(ModuleServicesTest, OneServicesServeScansOnManyThreadsAcrossAModuleRestart) {
  EditPolicy("module.conf", "pending_rating = off", "pending_rating = on");
  EditPolicy("categories.conf", "[social]\n", "[social]\nanswer_later = on\n");
  struct Row {
    const char* url;
    int32_t headerResult;
    int32_t connectionResult;  // the response's connection phase
  };
  const Row rows[] = {
      {"http://www.malware.test/x", XRSM_FLOW_PAGE, XRSM_FLOW_PASS},
      {"http://casino.test/y", XRSM_FLOW_PAGE, XRSM_FLOW_PASS},
      {"http://social.test/z", XRSM_FLOW_PASS, XRSM_FLOW_PASS},  // answered later, by the context's worker
      {"http://www.example.org/", XRSM_FLOW_PASS, XRSM_FLOW_PASS},
  };
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "after XrsmExit, the same services");
    ASSERT_EQ(Init(), XRSM_OK);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          const XrsmContextRecord record = services().PrepareContext();
          const XrsmContext context = module().XrsmCreateContext(&record);
          if (context == 0) {
            ++wrong;
            continue;
          }
          for (const Row& row : rows) {
            ScannedTransaction transaction(Memory(), row.url, RequestText("GET", row.url));
            if (transaction.Scan(module(), context, XRSM_TXN_HEADER_PHASE) != row.headerResult) ++wrong;
            if (row.headerResult != XRSM_FLOW_PASS) continue;
            transaction.SetMessage("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", XRSM_DIRECTION_RESPONSE);
            if (transaction.Scan(module(), context, XRSM_TXN_CONNECTION_PHASE) != row.connectionResult) ++wrong;
            if (transaction.record().pendingRatings != 0) ++wrong;
          }
          module().XrsmFreeContext(context);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    Exit();
    EXPECT_EQ(services().OpenHandles(), 0u);
    EXPECT_EQ(services().OutstandingOutputs(), 0u);
    EXPECT_EQ(services().Blocks().liveBlocks, 0u);
    EXPECT_EQ(services().Blocks().badFrees, 0u);
  }
  // Each allowed request of the monitored category was logged when its
  // rating came; the refusals with theirs.
  const auto records = Records(LogLines(services::LogKind::kUrlFilter), "url-filter-log");
  EXPECT_EQ(records.size(), static_cast<size_t>(2 * kThreads * kRounds * 3));
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
  EXPECT_EQ(Records(LogLines(services::LogKind::kErrors), "host-call"), std::vector<std::string>{});
}

}  // namespace
}  // namespace xrsm::servicestest

// Which requests the request flow records in the URL history, through the
// built library: HTTP and HTTPS requests whose extension is not excluded,
// whatever the URL filter then decides; a history that cannot be written
// is reported and the request goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "flows_support.h"

namespace xrsm::hosttest {
namespace {

namespace fs = std::filesystem;

// History files live in the module's own folder, next to the library.
fs::path ModuleFolder() { return fs::path(kModulePath).parent_path(); }

std::string ReadFile(const fs::path& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class RequestHistory : public FlowsTest {
 protected:
  void TearDown() override {
    FlowsTest::TearDown();
    std::error_code ignored;
    fs::remove_all(m_file, ignored);
  }
  hostkit::ModuleSettings HistorySettings() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_file = ModuleFolder() / (std::string("flows_history_") + test->name() + ".txt");
    hostkit::ModuleSettings settings = FilterSettings();
    settings.main.historyFile = m_file.filename().string();
    settings.main.historyMaxEntries = 10;
    settings.main.excludedExtensions = {"gif", "css"};
    return settings;
  }

  fs::path m_file;
};

TEST_F(RequestHistory, HttpAndHttpsRequestsWithoutAnExcludedExtensionAreRecorded) {
  Start(HistorySettings());
  AnswerRating(Refusal());
  for (const char* url : {"http://a.example/page.html", "https://b.example/search?q=secret", "dns://c.example/",
                          "http://d.example/logo.GIF", "HTTPS://e.example/style.css?v=1", "f.example/no-scheme"}) {
    FlowTransaction transaction(url);
    Scan(transaction);
  }
  EXPECT_EQ(ReadFile(m_file),
            "http://a.example/page.html\r\nhttps://b.example/search\r\nf.example/no-scheme\r\n");
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

TEST_F(RequestHistory, HistoryThatCannotBeWrittenIsReportedAndTheRequestGoesOn) {
  hostkit::ModuleSettings settings = HistorySettings();
  fs::create_directory(m_file);  // a folder where the file should be
  Start(settings);
  AnswerRating(Rating());
  FlowTransaction transaction("http://a.example/page.html");
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, XRSM_E_FILE}).size(), 1u);
  EXPECT_EQ(RequestTypes(XRSM_COMPONENT_URL_FILTER).size(), 1u) << "the URL filter still rates it";
  EXPECT_NE(transaction.flags() & XRSM_TXN_REQUEST_DONE, 0u);
}

}  // namespace
}  // namespace xrsm::hosttest

// Approval links and refusal feedback through the real libxrsm.so and the
// host services over the example policy: a category refused with approval
// answers with a page whose links (with and without the challenge) let the
// request pass; "Always allow this page" reaches the services through
// StoreConfig, which keep the list in the state folder (written whole and
// renamed into place), so the URL passes unrated from then on, also after
// the module and the services were restarted. Refusals whose block reason
// asks for feedback are logged in feedback.jsonl, decoded field by field;
// with the queue on, a repeat is counted and summed up when the module
// stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "module_fixture.h"

namespace xrsm::servicestest {
namespace {

// The links and the challenge of one served page.
struct ServedPage {
  int32_t result = XRSM_FLOW_FAILED;
  std::string body;
  std::string onceLink;
  std::string addLink;
  std::optional<unsigned> answer;  // the sum the challenge asks for

  // The answer as the page's form appends it; nothing without a challenge.
  std::string Response() const { return answer ? "?Response=" + std::to_string(*answer) : ""; }
};

class ModuleApprovalTest : public ModuleServicesTest {
 protected:
  void SetUp() override {
    ModuleServicesTest::SetUp();
    ASSERT_EQ(Init(), XRSM_OK);
  }

  int32_t Get(const std::string& a_url, std::string* a_body = nullptr) {
    ScannedTransaction transaction(Memory(), a_url, RequestText("GET", a_url));
    const int32_t result = transaction.Scan(module(), Context(), XRSM_TXN_HEADER_PHASE);
    if (a_body != nullptr) *a_body = transaction.Body().value_or("");
    return result;
  }

  ServedPage Refuse(const std::string& a_url) {
    ServedPage page;
    page.result = Get(a_url, &page.body);
    if (const auto question = Between(page.body, "<label for=\"response\">", "</label>")) {
      page.onceLink = UnescapeHtml(Between(page.body, "<form method=\"get\" action=\"", "\"").value_or(""));
      page.addLink = UnescapeHtml(Between(page.body, "formaction=\"", "\"").value_or(""));
      unsigned left = 0;
      unsigned right = 0;
      EXPECT_EQ(std::sscanf(question->c_str(), "%u + %u = ", &left, &right), 2) << *question;
      page.answer = left + right;
    } else {
      page.onceLink = UnescapeHtml(Between(page.body, "<a class=\"button\" href=\"", "\"").value_or(""));
      page.addLink = UnescapeHtml(Between(page.body, "<a class=\"button secondary\" href=\"", "\"").value_or(""));
    }
    return page;
  }

  // A link followed, as a browser asks for it some time after the page came.
  int32_t Follow(const std::string& a_link) {
    // A token counts only from the tick after the one it was issued at.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Get(a_link);
  }

  // The list "Always allow this page" adds to, as the services keep it.
  std::string ApprovedList() const {
    const std::filesystem::path path = std::filesystem::path(runtime()) / "state" / "approved-0.list";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    std::string text;
    char buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) != 0;) text.append(buffer, read);
    std::fclose(file);
    return text;
  }
  std::vector<std::string> StateFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(runtime()) / "state")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  size_t RatedRecords() { return Records(LogLines(services::LogKind::kUrlFilter), "url-filter-log").size(); }
};

TEST_F(ModuleApprovalTest, FollowedLinksPassAndTheApprovedListIsKeptAcrossARestart) {
  struct Row {
    const char* name;
    bool challenge;
    const char* url;
  };
  const Row rows[] = {
      {"links without the challenge", false, "http://casino.test/tables?seat=7"},
      {"links with the challenge", true, "http://bets.example/odds?race=3"},
  };
  std::string listed;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.challenge) EditPolicy("module.conf", "challenge = off", "challenge = on");
    const ServedPage page = Refuse(row.url);
    ASSERT_EQ(page.result, XRSM_FLOW_PAGE);
    EXPECT_NE(page.body.find("This website is not allowed here"), std::string::npos) << page.body.substr(0, 400);
    EXPECT_EQ(page.answer.has_value(), row.challenge) << page.body;
    // The links start with the refused URL (with the challenge, its "?" is
    // hidden so that the form's answer keeps it).
    const std::string path = std::string(row.url).substr(0, std::string(row.url).find('?'));
    ASSERT_EQ(page.onceLink.rfind(path, 0), 0u) << page.onceLink;
    ASSERT_EQ(page.addLink.rfind(path, 0), 0u) << page.addLink;
    EXPECT_NE(page.onceLink, page.addLink);

    // Once: the request passes, the list stays as it was.
    const size_t rated = RatedRecords();
    EXPECT_EQ(Follow(page.onceLink + page.Response()), XRSM_FLOW_PASS);
    EXPECT_EQ(RatedRecords(), rated) << "a followed link passes without a rating";
    EXPECT_EQ(ApprovedList(), listed);
    EXPECT_EQ(Get(row.url), XRSM_FLOW_PAGE) << "open once approves nothing";

    // Always: the services store the list, and the URL passes from now on.
    EXPECT_EQ(Follow(page.addLink + page.Response()), XRSM_FLOW_PASS);
    listed += std::string(row.url) + "\n";
    EXPECT_EQ(ApprovedList(), listed);
    EXPECT_EQ(StateFiles(), std::vector<std::string>{"approved-0.list"}) << "no temporary file is left";
    const size_t before = RatedRecords();
    EXPECT_EQ(Get(row.url), XRSM_FLOW_PASS);
    EXPECT_EQ(Get(std::string(row.url) + "&more=1"), XRSM_FLOW_PASS) << "a URL that starts with it";
    EXPECT_EQ(RatedRecords(), before) << "approved URLs pass unrated";
  }
  EXPECT_EQ(Get("http://casino.test/other"), XRSM_FLOW_PAGE) << "other pages of the site are still refused";

  RestartAll();
  EXPECT_EQ(Get(rows[0].url), XRSM_FLOW_PASS) << "the list was read back";
  EXPECT_EQ(Get(rows[1].url), XRSM_FLOW_PASS);
  EXPECT_EQ(Get("http://casino.test/other"), XRSM_FLOW_PAGE);
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

// The decoded message of a feedback line; empty when it has none.
std::string Message(const std::string& a_line) {
  const size_t at = a_line.find("\"message\":{");
  return at == std::string::npos ? std::string() : a_line.substr(at);
}

TEST_F(ModuleApprovalTest, RefusalFeedbackIsDecodedIntoTheFeedbackLog) {
  // Malware's block reason (0x2) asks for feedback; adult (0) and gambling
  // (128, the approval page) do not.
  EXPECT_EQ(Get("http://www.malware.test/start"), XRSM_FLOW_PAGE);
  EXPECT_EQ(Get("http://adult.test/"), XRSM_FLOW_PAGE);
  EXPECT_EQ(Get("http://casino.test/"), XRSM_FLOW_PAGE);
  auto lines = LogLines(services::LogKind::kFeedback);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(HasField(lines[0], "recordName", "\"QDR_XrProxy_URLF_002\"")) << lines[0];
  const std::string message = Message(lines[0]);
  for (const char* field : {"\"ModuleId\":6", "\"URL\":\"http://www.malware.test/start\"", "\"BlockReason\":2",
                            "\"CategoryCode\":\"MW\"", "\"KsvScore\":95", "\"CredLevel\":1", "\"ProcessId\":4242",
                            "\"XRUFEVer\":"}) {
    EXPECT_NE(message.find(field), std::string::npos) << field << " in " << lines[0];
  }
  EXPECT_EQ(message.find("HitCount"), std::string::npos) << "without the queue a record has no count";

  // With the queue, the first refusal goes out at once and the repeat is
  // counted, then summed up when the module stops.
  EditPolicy("services.conf", "feedback_queue = off", "feedback_queue = on");
  EditPolicy("services.conf", "feedback_summary = off", "feedback_summary = on");
  RestartAll();
  EXPECT_EQ(Get("http://phishing.test/login"), XRSM_FLOW_PAGE);
  EXPECT_EQ(Get("http://phishing.test/login"), XRSM_FLOW_PAGE);
  lines = LogLines(services::LogKind::kFeedback);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(Message(lines[1]).find("\"URL\":\"http://phishing.test/login\""), std::string::npos) << lines[1];
  EXPECT_NE(Message(lines[1]).find("\"HitCount\":1"), std::string::npos) << lines[1];
  RestartAll();
  lines = LogLines(services::LogKind::kFeedback);
  ASSERT_EQ(lines.size(), 3u) << "the summary of the repeat";
  EXPECT_NE(Message(lines[2]).find("\"URL\":\"http://phishing.test/login\""), std::string::npos) << lines[2];
  EXPECT_NE(Message(lines[2]).find("\"HitCount\":1"), std::string::npos) << lines[2];
  for (const std::string& line : lines) EXPECT_EQ(line.find("\"problem\""), std::string::npos) << line;
}

}  // namespace
}  // namespace xrsm::servicestest

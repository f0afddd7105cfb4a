// The order of the checks in the request flow, through the built library:
// in the header phase the destination, the URL filter, the posted values,
// the content check and header rewriting; in the body phase the posted body
// and then the content check. The first check with a non-zero result ends
// the flow, and no later check is asked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checks_flow_support.h"

namespace xrsm::hosttest {
namespace {

using fakehost::ComponentAnswer;

// The context takes in the destination check and the URL filter besides the components of
// kCheckComponents, so a check missing from a row's list was skipped by the flow and not left out
// of the context.
constexpr uint32_t kEveryCheck = kCheckComponents | XRSM_CONTEXT_URL_FILTER | XRSM_CONTEXT_DESTINATION;
constexpr const char* kUrl = "http://shop.example/s?q=1";

class ChecksOrder : public ChecksFlowTest {
 protected:
  void SetUp() override {
    ChecksFlowTest::SetUp();
    hostkit::ModuleSettings settings = CheckSettings();
    settings.urlFilterOn = true;
    Start(settings, kEveryCheck);
  }
  // Every check lets the request pass and header rewriting changes nothing.
  void AllPass() {
    // The answers stay scripted until they are replaced, so calling this before each row also
    // takes back what the row before it changed.
    AnswerDestination(Destination(0));
    AnswerRating(Rating());
    AnswerPosted(PostedAnswerBytes(XRSM_POSTED_CONTENT_NOTHING, {}));
    AnswerContent();
    AnswerRewrite(RewriteAnswer("GET /s?q=1 HTTP/1.1", 0));
  }
};

TEST_F(ChecksOrder, HeaderPhaseStopsAtTheFirstCheckThatAnswers) {
  // Differs from the request that is sent in both its path and its host, so the flow has a change
  // to report.
  const std::string rewritten = "GET /t HTTP/1.1\r\nHost: other.example";
  struct Row {
    const char* name;
    std::function<void()> script;
    std::string method;
    // 0 is a pass, 1 a pass with rewritten headers, 2 a refusal by the URL filter or of the posted
    // values, 103 a refusal by the content check and -1 an answer that could not be read.
    int32_t result;
    // 128 is the destination, 4 the URL filter, 8 the posted values, 512 the content check and
    // 1024 header rewriting. 512 comes twice in a full run, once for the URL and once for the
    // header block.
    std::vector<int64_t> components;  // CallComponent in order
  };
  const Row rows[] = {
      {"everything passes", [] {}, "GET", 0, {128, 4, 8, 512, 512, 1024}},
      {"the URL filter refuses", [this] { AnswerRating(Refusal()); }, "GET", 2, {128, 4}},
      {"the posted values are refused",
       [this] {
         AnswerPosted(PostedAnswerBytes(XRSM_POSTED_CONTENT_REFUSE, {{XRSM_POSTED_CONTENT_REFUSE, u"q"}}));
       },
       "GET", 2, {128, 4, 8}},
      {"the posted values' answer is malformed",
       [this] { AnswerPosted({1, 2, 3}); }, "GET", -1, {128, 4, 8}},
      {"the content check refuses the URL",
       [this] { AnswerContent({{XRSM_CONTENT_PIECE_URL, XRSM_CONTENT_ANSWER_REFUSE}}); },
       "GET", 103, {128, 4, 8, 512}},
      {"the content check refuses the header block",
       [this] {
         AnswerContent({{XRSM_CONTENT_PIECE_REQUEST_HEADERS, XRSM_CONTENT_ANSWER_REFUSE}});
       },
       "GET", 103, {128, 4, 8, 512, 512}},
      {"header rewriting changes the headers",
       [&] { AnswerRewrite(RewriteAnswer(rewritten)); }, "GET", 1,
       {128, 4, 8, 512, 512, 1024}},
      {"a PUT is neither rated nor its values looked at, and still checked and rewritten", [] {},
       "PUT", 0, {128, 512, 512, 1024}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Has to come before the row's script: the other way round it would overwrite the one answer
    // the row is about.
    AllPass();
    row.script();
    FlowTransaction transaction(kUrl, row.method + " /s?q=1 HTTP/1.1\r\nHost: shop.example\r\n\r\n");
    // Drops what was recorded up to here, so that the list compared below holds the calls of this
    // one scan.
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), row.result);
    EXPECT_EQ(CalledComponents(), row.components);
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

// The passing answers for the destination, the rating and rewriting are scripted here too, yet the
// expected lists hold just 8 and 512: a body phase that asked one of the others would show up as
// an extra number.
TEST_F(ChecksOrder, BodyPhaseChecksThePostedBodyThenTheContent) {
  struct Row {
    const char* name;
    std::function<void()> script;
    int32_t result;
    std::vector<int64_t> components;
  };
  const Row rows[] = {
      {"both pass", [] {}, 0, {8, 512}},
      {"the posted body is refused",
       [this] {
         AnswerPosted(PostedAnswerBytes(XRSM_POSTED_CONTENT_REFUSE, {{XRSM_POSTED_CONTENT_REFUSE, u"q"}}));
       },
       2, {8}},
      {"the content check refuses the body",
       [this] {
         AnswerContent({{XRSM_CONTENT_PIECE_REQUEST_BODY, XRSM_CONTENT_ANSWER_REFUSE}});
       },
       103, {8, 512}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AllPass();
    row.script();
    // The body is HTML because the content check takes up just some kinds of body; with plain text
    // the 512 would be missing.
    FlowTransaction transaction(kUrl,
                                "POST /s?q=1 HTTP/1.1\r\nHost: shop.example\r\n"
                                "Content-Type: text/html\r\n\r\n<html><body>form</body></html>",
                                XRSM_TXN_BODY_PHASE);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), row.result);
    EXPECT_EQ(CalledComponents(), row.components);
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

}  // namespace
}  // namespace xrsm::hosttest

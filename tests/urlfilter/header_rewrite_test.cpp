/*
 * Runs RewriteRequestHeaders against a fake host whose header-rewrite component returns a prepared
 * answer. A test sets that answer first, then builds a message, makes the call, and compares the
 * return code, the pieces of the message and the calls the host recorded. Answers can carry a bare
 * pointer to their text, so the text has to stay alive until the call is over. Tests that loop
 * over rows and expect exact log lines or error counts clear the recorded calls before each row.
 */
#include "urlfilter/header_rewrite.h"

#include <cstring>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "xrsm/header_rewrite.h"

namespace xrsm_test {
namespace {

using xrsm::fakehost::ComponentAnswer;
using xrsm::hostkit::RecordFields;

constexpr const char* kRequest = "GET /old HTTP/1.1\r\nHost: a\r\nAccept: y\r\nUser-Agent: u\r\n\r\n";
const RecordFields kHeaderPhase{.direction = XRSM_DIRECTION_REQUEST, .flags = XRSM_TXN_HEADER_PHASE};

// This line has 17 bytes and kNewBlock has 30, so RewriteAnswer passes both by pointer. As
// constants of the file they outlive each call.
const std::string kNewRequestLine = "GET /new HTTP/1.1";
const std::string kNewBlock = "GET /new HTTP/1.1\r\nHost: other";

// An answer whose text object holds a_text the way the host lays it out:
// inline below 16 bytes of capacity, else behind a pointer to a_text, which
// must outlive the call.
ComponentAnswer RewriteAnswer(const std::string& a_text, uint8_t a_changed = 1) {
  XrsmHeaderRewriteAnswer answer{};
  answer.headers.length = a_text.size();
  // A text of 15 bytes, such as "GET /s HTTP/1.0", is the longest that goes inline; one of 16
  // bytes goes behind the pointer.
  if (a_text.size() < XRSM_TEXT_INLINE_CAPACITY) {
    answer.headers.capacity = XRSM_TEXT_INLINE_CAPACITY - 1;
    std::memcpy(answer.headers.storage.inlineText, a_text.data(), a_text.size());
  } else {
    // The capacity differs from the length here, so taking one for the other would show up in the
    // size that the log line reports.
    answer.headers.capacity = a_text.size() + 7;
    answer.headers.storage.pointer = a_text.c_str();
  }
  answer.changed = a_changed;
  return ComponentAnswer::Of(answer);
}

class HeaderRewriteTest : public CheckTest {
 protected:
  void Answer(const ComponentAnswer& a_answer) {
    fake.SetAnswer(XRSM_COMPONENT_HEADER_REWRITE, XRSM_REQUEST_HEADER_REWRITE, a_answer);
  }
  std::vector<std::u16string> LogLines() const {
    std::vector<std::u16string> lines;
    for (const auto& call : fake.CallsWith("PostLogLine", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_HEADER_REWRITE, 0})) {
      lines.push_back(call.wide);
    }
    return lines;
  }
};

TEST_F(HeaderRewriteTest, AnswerLinesReplaceTheMatchingLines) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> pieces;
  };
  // The expected pieces keep the message's own order and count: an answer line can only replace a
  // line that is already there. Header names match without regard to case and the answer's
  // spelling wins, so "host: other" takes the place of "Host: a". The request line is replaced
  // only when the method matches, again in either case: "get /lower HTTP/1.1" is taken, "POST /x
  // HTTP/1.1" is not.
  const std::vector<Case> cases = {
      {"request line and two headers",
       "GET /new HTTP/1.1\r\nhost: other\r\nAccept: x",
       {"GET /new HTTP/1.1", "host: other", "Accept: x", "User-Agent: u"}},
      {"another method keeps the request line", "POST /x HTTP/1.1\nHost: b", {"GET /old HTTP/1.1", "Host: b", "Accept: y", "User-Agent: u"}},
      {"method in lower case", "get /lower HTTP/1.1", {"get /lower HTTP/1.1", "Host: a", "Accept: y", "User-Agent: u"}},
      {"four bytes are not a request line", "GET \r\nHost: c", {"GET /old HTTP/1.1", "Host: c", "Accept: y", "User-Agent: u"}},
      {"a header the message lacks is not added",
       "GET /old HTTP/1.1\r\nX-New: 1\r\nAccept: z",
       {"GET /old HTTP/1.1", "Host: a", "Accept: z", "User-Agent: u"}},
      {"empty lines and lone CRs separate lines",
       "\r\n\r\nGET /e HTTP/1.1\r\r\n\nHost: e\rAccept: e\n",
       {"GET /e HTTP/1.1", "Host: e", "Accept: e", "User-Agent: u"}},
      {"a line without a colon is ignored",
       "GET /old HTTP/1.1\r\nHost d\r\nUser-Agent: v",
       {"GET /old HTTP/1.1", "Host: a", "Accept: y", "User-Agent: v"}},
      {"a name with a blank before its colon matches nothing",
       "GET /old HTTP/1.1\r\nHost : f",
       {"GET /old HTTP/1.1", "Host: a", "Accept: y", "User-Agent: u"}},
      {"short text inline", "GET /s HTTP/1.0", {"GET /s HTTP/1.0", "Host: a", "Accept: y", "User-Agent: u"}},
  };
  for (const Case& c : cases) {
    fake.ClearCalls();
    // The answer may point into c.answer, which lives in cases and so outlasts the call.
    Answer(RewriteAnswer(c.answer));
    auto& message = Message(kHeaderPhase, kRequest);
    EXPECT_EQ(Vantle::RewriteRequestHeaders(m_context, message), XRSM_FLOW_HEADERS_REWRITTEN) << c.name;
    EXPECT_EQ(Pieces(message), c.pieces) << c.name;
    // The logged size is the length of the whole answer, with separators and ignored lines, not
    // the size of the resulting message. For "GET /s HTTP/1.0" the line ends in "15 bytes".
    const std::string log = "Modify headers. Size changed to " + std::to_string(c.answer.size()) + " bytes";
    EXPECT_EQ(LogLines(), std::vector<std::u16string>{std::u16string(log.begin(), log.end())}) << c.name;
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u) << c.name;
  }
}

// The NUL lies one byte past the size passed to the component, so it is not counted as part of the
// header block.
TEST_F(HeaderRewriteTest, ComponentSeesTheHeaderBlockFollowedByANul) {
  bool terminated = false;
  fake.SetAnswerHandler(XRSM_COMPONENT_HEADER_REWRITE, [&](const HostCall& a_call) {
    // The handler runs inside the call, while the module's record is alive.
    terminated = static_cast<const char*>(a_call.request.record)[a_call.request.size] == '\0';
    return RewriteAnswer("", 0);
  });
  auto& message = Message(kHeaderPhase, kRequest);
  EXPECT_EQ(Vantle::RewriteRequestHeaders(m_context, message), 0);
  const auto calls = ComponentCalls(XRSM_COMPONENT_HEADER_REWRITE);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Arg(0), static_cast<int64_t>(m_context.headerRewriteHandle));
  EXPECT_EQ(calls[0].Arg(2), XRSM_REQUEST_HEADER_REWRITE);
  EXPECT_EQ(calls[0].Arg(3), 1);
  EXPECT_EQ(Text(calls[0]), kRequest);
  EXPECT_TRUE(terminated);
}

TEST_F(HeaderRewriteTest, ChangeFlagZeroLeavesTheMessageAndPostsNothing) {
  // The answer holds a usable new block, so only the zero flag can keep the message as it was.
  Answer(RewriteAnswer(kNewBlock, 0));
  auto& message = Message(kHeaderPhase, kRequest);
  const auto before = Pieces(message);
  EXPECT_EQ(Vantle::RewriteRequestHeaders(m_context, message), 0);
  EXPECT_EQ(Pieces(message), before);
  EXPECT_EQ(fake.Count("PostLogLine"), 0u);
}

TEST_F(HeaderRewriteTest, OnlyARequestInItsHeaderPhaseOutsideTheAlternativeTemplatesIsSent) {
  struct Case {
    const char* name;
    RecordFields fields;
  };
  // Each row departs from the accepted kHeaderPhase in one field: the selector, the phase or the
  // direction.
  const Case cases[] = {
      {"template selector 1",
       RecordFields{.direction = XRSM_DIRECTION_REQUEST, .flags = XRSM_TXN_HEADER_PHASE, .templateSelector = 1}},
      {"body phase", RecordFields{.direction = XRSM_DIRECTION_REQUEST, .flags = XRSM_TXN_BODY_PHASE}},
      {"response", RecordFields{.direction = XRSM_DIRECTION_RESPONSE, .flags = XRSM_TXN_HEADER_PHASE}},
  };
  Answer(RewriteAnswer(kNewRequestLine));
  for (const Case& c : cases) {
    auto& message = MessageOf(c.fields, {xrsm::hostkit::RequestLine("GET /old HTTP/1.1")});
    EXPECT_EQ(Vantle::RewriteRequestHeaders(m_context, message), 0) << c.name;
    EXPECT_EQ(Pieces(message), std::vector<std::string>{"GET /old HTTP/1.1"}) << c.name;
  }
  // The calls are not cleared between rows, so this one count covers all three.
  EXPECT_EQ(fake.Count("CallComponent"), 0u);
}

TEST_F(HeaderRewriteTest, MalformedAnswersAreReportedAndChangeNothing) {
  const std::string& longText = kNewBlock;
  // Starts from a consistent answer with the text behind a pointer and lets a_edit spoil it, so a
  // row shows only what is wrong with it.
  auto withObject = [&](auto a_edit) {
    XrsmHeaderRewriteAnswer answer{};
    answer.headers.length = longText.size();
    answer.headers.capacity = longText.size();
    answer.headers.storage.pointer = longText.c_str();
    answer.changed = 1;
    a_edit(answer);
    return ComponentAnswer::Of(answer);
  };
  // Changes the number of answer bytes and leaves the object's leading bytes alone, so the rows at
  // 39 and 41 test the size check by itself.
  auto resized = [&](size_t a_size) {
    ComponentAnswer answer = RewriteAnswer(longText);
    answer.output.resize(a_size);
    return answer;
  };
  struct Case {
    const char* name;
    ComponentAnswer answer;
    // Number of errors reported with XRSM_E_FAILED: one when the component succeeded but its
    // answer is malformed, none when the component itself failed.
    size_t reported;
  };
  const std::vector<Case> cases = {
      {"no answer data", ComponentAnswer{0, {}}, 1},
      {"one byte short", resized(39), 1},
      {"one byte over", resized(41), 1},
      {"null pointer", withObject([](XrsmHeaderRewriteAnswer& a) { a.headers.storage.pointer = nullptr; }), 1},
      {"length beyond the capacity", withObject([](XrsmHeaderRewriteAnswer& a) { a.headers.length = a.headers.capacity + 1; }), 1},
      {"inline length beyond the inline bytes",
       withObject([](XrsmHeaderRewriteAnswer& a) {
         // A capacity of 15 marks the text as inline, and a length of 16 is one more than it
         // allows.
         a.headers.capacity = 15;
         a.headers.length = 16;
       }),
       1},
      {"length beyond what a piece holds",
       withObject([](XrsmHeaderRewriteAnswer& a) {
         // The length 2^33 is more than 32 bits can count, while the capacity 2^34 is larger
         // still, so the check of length against capacity does not catch it. Only 30 bytes lie
         // behind the pointer, so the answer must be refused before its text is read.
         a.headers.length = uint64_t{1} << 33;
         a.headers.capacity = uint64_t{1} << 34;
       }),
       1},
      {"component failed", ComponentAnswer{-5, {}}, 0},
      {"component failed with data", ComponentAnswer{3, RewriteAnswer(longText).output}, 0},
  };
  for (const Case& c : cases) {
    fake.ClearCalls();
    Answer(c.answer);
    auto& message = Message(kHeaderPhase, kRequest);
    const auto before = Pieces(message);
    EXPECT_EQ(Vantle::RewriteRequestHeaders(m_context, message), XRSM_E_FAILED) << c.name;
    EXPECT_EQ(Pieces(message), before) << c.name;
    EXPECT_EQ(ReportedErrors(XRSM_E_FAILED), c.reported) << c.name;
    EXPECT_EQ(fake.Count("PostLogLine"), 0u) << c.name;
    // The host's output has to be released on the failure paths too, including the row where a
    // failed component still returned data.
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u) << c.name;
  }
}

// The message is changed before the log line is posted, and a refused post does not undo it. A
// caller that gets XRSM_E_FAILED can therefore not assume that the message is unchanged.
TEST_F(HeaderRewriteTest, RefusedLogLineFailsAfterTheChange) {
  Answer(RewriteAnswer(kNewRequestLine));
  fake.SetResult("PostLogLine", -4);
  auto& message = Message(kHeaderPhase, kRequest);
  EXPECT_EQ(Vantle::RewriteRequestHeaders(m_context, message), XRSM_E_FAILED);
  EXPECT_EQ(message.GetRequestLine(), "GET /new HTTP/1.1");
}

}  // namespace
}  // namespace xrsm_test

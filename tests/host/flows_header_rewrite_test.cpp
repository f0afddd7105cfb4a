// Header rewriting in the request flow, through the built library: the
// lines of the component's answer replace the matching lines of the
// request, the request line only when the answer's first line is a GET,
// and the flow result 1; an answer without a change, a malformed one or a
// failed call leaves the request as it came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks_flow_support.h"

namespace xrsm::hosttest {
namespace {

// The four lines of this request are listed again in kRequestLines, and the tests compare the
// whole list, so the two constants have to change together.
constexpr const char* kRequest = "GET /old HTTP/1.1\r\nHost: a.example\r\nAccept: y\r\nUser-Agent: u\r\n\r\n";
const std::vector<std::string> kRequestLines = {"GET /old HTTP/1.1", "Host: a.example", "Accept: y", "User-Agent: u"};

// Widens one char at a time, which gives the right text for ASCII alone; the expected log lines
// here are ASCII.
std::u16string Wide(const std::string& a_text) { return std::u16string(a_text.begin(), a_text.end()); }

// Each test runs in a context started for header rewriting, so a scan reaches that component and
// the posted log lines can be read back through LogLines.
class HeaderRewriteFlow : public ChecksFlowTest {
 protected:
  void SetUp() override {
    ChecksFlowTest::SetUp();
    Start(CheckSettings(), XRSM_CONTEXT_HEADER_REWRITE);
  }
  // Picks the log lines by their arguments, in the order they were posted. A line posted for
  // another component does not show up here.
  std::vector<std::u16string> LogLines() const {
    std::vector<std::u16string> lines;
    for (const auto& call : fake.CallsWith("PostLogLine", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_HEADER_REWRITE, 0})) {
      lines.push_back(call.wide);
    }
    return lines;
  }
};

// Every row scans a fresh copy of the same request, so a line that differs afterwards comes from
// that row's answer.
TEST_F(HeaderRewriteFlow, AnswerLinesReplaceTheRequestsLines) {
  struct Row {
    const char* name;
    std::string answer;  // the new header block
    // The change mark the answer carries beside its text. With 0 the text is ignored even though
    // it differs from the request, as the last row shows.
    uint8_t changed;
    int32_t result;
    std::vector<std::string> lines;
  };
  // In the second row the first line is a POST, so "GET /old" stays, while "User-Agent: v" still
  // replaces its match; its lines end in a bare line feed, which splits them as well as CR LF
  // does. The third row shows that the GET is recognised in lower case, that a blank line does not
  // end the block, and that X-New, having no match in the request, is dropped.
  const Row rows[] = {
      {"a GET line and two headers",
       "GET /new HTTP/1.1\r\nHost: b.example\r\nAccept: z",
       1,
       1,
       {"GET /new HTTP/1.1", "Host: b.example", "Accept: z", "User-Agent: u"}},
      {"another method leaves the request line; its headers still apply",
       "POST /new HTTP/1.1\nUser-Agent: v\n",
       1,
       1,
       {"GET /old HTTP/1.1", "Host: a.example", "Accept: y", "User-Agent: v"}},
      {"a header the request lacks is not added, a line without colon is ignored",
       "get /lower HTTP/1.1\r\n\r\nX-New: 1\r\nno colon here",
       1,
       1,
       {"get /lower HTTP/1.1", "Host: a.example", "Accept: y", "User-Agent: u"}},
      {"a short block lies inline in the text object", "GET /n HTTP/1.1", 1, 1,
       {"GET /n HTTP/1.1", "Host: a.example", "Accept: y", "User-Agent: u"}},
      {"no change: the request goes on as it came", "GET /new HTTP/1.1\r\nHost: b.example", 0, 0, kRequestLines},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerRewrite(RewriteAnswer(row.answer, row.changed));
    FlowTransaction transaction("http://a.example/old", kRequest);
    // Forgets the calls of the start and of earlier rows; the checks below count exactly one
    // component call and one log line per row.
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), row.result);
    EXPECT_EQ(transaction.Lines(), row.lines);
    const auto calls = fake.Calls("CallComponent");
    // Has to stop the test, because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    // The component receives the whole header block with its closing blank line, 64 bytes here,
    // and the size argument must agree with the bytes handed over.
    const std::string block = "GET /old HTTP/1.1\r\nHost: a.example\r\nAccept: y\r\nUser-Agent: u\r\n\r\n";
    EXPECT_EQ(calls[0].Arg(2), XRSM_REQUEST_HEADER_REWRITE);
    EXPECT_EQ(calls[0].Arg(4), static_cast<int64_t>(block.size()));
    EXPECT_EQ(std::string(calls[0].data.begin(), calls[0].data.end()), block);
    std::vector<std::u16string> expectedLog;
    if (row.changed != 0) {
      // The logged size is that of the answer's block, not of the request that results: "GET /n
      // HTTP/1.1" logs 15 bytes although three more headers stay in the request.
      expectedLog.push_back(Wide("Modify headers. Size changed to " + std::to_string(row.answer.size()) + " bytes"));
    }
    EXPECT_EQ(LogLines(), expectedLog);
    // Rewritten headers are a result of their own, which ends the header
    // phase's flow as any other result does.
    EXPECT_EQ(transaction.flags() & (XRSM_TXN_HEADER_PHASE | XRSM_TXN_REQUEST_DONE),
              row.result == 0 ? XRSM_TXN_REQUEST_DONE : XRSM_TXN_HEADER_PHASE);
    // Holds for the unchanged row too: the answer's output is given back whether or not its text
    // was used.
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

// Three answers have a wrong size and one comes from a failed call. All four give the same flow
// result and differ in whether an invalid answer is reported.
TEST_F(HeaderRewriteFlow, MalformedOrFailedAnswersLeaveTheRequest) {
  const std::string block = "GET /new HTTP/1.1\r\nHost: b.example";
  std::vector<uint8_t> wellFormed = RewriteAnswer(block).output;
  // Cutting one byte and adding one byte bracket the accepted size of 40, so the size must match
  // exactly; a longer answer is not read as far as it is understood.
  std::vector<uint8_t> shorter(wellFormed.begin(), wellFormed.end() - 1);
  std::vector<uint8_t> longer = wellFormed;
  longer.push_back(0);
  struct Row {
    const char* name;
    fakehost::ComponentAnswer answer;
    size_t invalidAnswerReports;  // ReportError (3, 0x20000, -1)
  };
  // The last row pairs a failing call with a well-formed output: the call's result counts first,
  // so the output is not applied and no invalid answer is reported.
  const Row rows[] = {
      {"an answer of 39 bytes", {0, shorter}, 1},
      {"an answer of 41 bytes", {0, longer}, 1},
      {"no answer at all", {0, {}}, 1},
      {"the call fails", {-4, wellFormed}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerRewrite(row.answer);
    FlowTransaction transaction("http://a.example/old", kRequest);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), XRSM_FLOW_FAILED);
    // The whole list is compared, so a partly applied answer would show as well.
    EXPECT_EQ(transaction.Lines(), kRequestLines);
    EXPECT_EQ(ReportedErrors(XRSM_E_FAILED), row.invalidAnswerReports);
    EXPECT_EQ(LogLines(), std::vector<std::u16string>{});
    EXPECT_NE(transaction.flags() & XRSM_TXN_HEADER_PHASE, 0u) << "the flow ended at the failure";
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

// The lines are replaced before the log line is posted, and a refused post does not undo them: the
// flow fails, yet the request keeps "GET /new" and the new host.
TEST_F(HeaderRewriteFlow, RefusedLogLineFailsTheFlowAfterTheChange) {
  const std::string block = "GET /new HTTP/1.1\r\nHost: b.example";
  AnswerRewrite(RewriteAnswer(block));
  // The result stays scripted for the slot, so it must be set before the scan that posts the line.
  fake.SetResult("PostLogLine", -1);
  FlowTransaction transaction("http://a.example/old", kRequest);
  EXPECT_EQ(Scan(transaction), XRSM_FLOW_FAILED);
  EXPECT_EQ(transaction.Lines(),
            (std::vector<std::string>{"GET /new HTTP/1.1", "Host: b.example", "Accept: y", "User-Agent: u"}));
  EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
}

}  // namespace
}  // namespace xrsm::hosttest

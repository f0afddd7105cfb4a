/*
 * Runs the exchange with the content-check component against a fake host and checks what is sent,
 * what is returned and what becomes of the message. Answer sets the component's reply for each
 * piece code, and RunContentCheck then sends the pieces that fit the message's direction and
 * phase. A reply of 3 refuses the message; depending on the options, the refusal is also reported
 * through PostRecord and answered with a page. Templates have to be loaded before a run that
 * expects a page, and LoadPages also clears the recorded calls.
 */
#include "urlfilter/content_check.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "xrsm/content_check.h"

namespace xrsm_test {
namespace {

using xrsm::fakehost::ComponentAnswer;
using xrsm::hostkit::RecordFields;

// The ampersand is there on purpose: it must go to the component unchanged but appear escaped in a
// page.
constexpr const char* kUrl = "http://site.example/page?a=1&b=2";
constexpr const char* kRequest = "GET /page?a=1&b=2 HTTP/1.1\r\nHost: site.example\r\n\r\n";
constexpr const char* kResponse = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>body</html>";

RecordFields Request(uint32_t a_flags, int32_t a_selector = 0) {
  return RecordFields{
      .direction = XRSM_DIRECTION_REQUEST, .flags = a_flags, .url = kUrl, .templateSelector = a_selector};
}
RecordFields Response(uint32_t a_flags, int32_t a_selector = 0) {
  return RecordFields{.direction = XRSM_DIRECTION_RESPONSE,
                      .flags = a_flags,
                      .url = kUrl,
                      .processId = 4242,
                      .threadId = 77,
                      .templateSelector = a_selector};
}

class ContentCheckTest : public CheckTest {
 protected:
  // Every piece code answers 0 unless listed; each answer carries data, so
  // a piece whose answer is not given back shows up as unreleased.
  void Answer(const std::map<int32_t, int32_t>& a_answers) {
    // Every code is set again on each call, so a refusal configured for one case does not carry
    // over into the next.
    for (const int32_t code : {2, 4, 11, 12, 13, 14, 18, 19}) {
      const auto found = a_answers.find(code);
      fake.SetAnswer(XRSM_COMPONENT_CONTENT_CHECK, code,
                     ComponentAnswer{found != a_answers.end() ? found->second : 0, {0xAB, 0xCD}});
    }
  }
  std::vector<HostCall> Reports() const {
    return fake.CallsWith("PostRecord", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_CONTENT_CHECK});
  }
};

TEST_F(ContentCheckTest, PiecesGoInTheirOrderAndStopAtTheFirstRefusal) {
  struct Case {
    const char* name;
    RecordFields fields;
    const char* message;
    std::map<int32_t, int32_t> answers;
    std::vector<int64_t> sent;
    int32_t result;
  };
  // Request headers go out as URL (2) and header block (11), a request body as 12, and response
  // headers as 13. The body phase of a response sends process id (18), thread id (19), body (14)
  // and end (4), whereas a completed body sends 14 alone. The first answer of 3 ends the sequence:
  // with {18, 3} the thread id is not sent. Other values, even 103, let it go on. A response
  // without a body sends nothing, not even the ids.
  const std::vector<Case> cases = {
      {"request headers", Request(XRSM_TXN_HEADER_PHASE), kRequest, {}, {2, 11}, 0},
      {"refused URL never sends the headers", Request(XRSM_TXN_HEADER_PHASE), kRequest, {{2, 3}}, {2}, 103},
      {"refused header block", Request(XRSM_TXN_HEADER_PHASE), kRequest, {{11, 3}}, {2, 11}, 103},
      {"request body", Request(XRSM_TXN_BODY_PHASE), "POST / HTTP/1.1\r\nHost: a\r\n\r\nx=1", {{12, 3}}, {12}, 103},
      {"response headers", Response(XRSM_TXN_HEADER_PHASE), kResponse, {{13, 3}}, {13}, 103},
      {"response body phase", Response(XRSM_TXN_BODY_PHASE), kResponse, {}, {18, 19, 14, 4}, 0},
      {"refused process id sends nothing more", Response(XRSM_TXN_BODY_PHASE), kResponse, {{18, 3}}, {18}, 103},
      {"refused thread id", Response(XRSM_TXN_BODY_PHASE), kResponse, {{19, 3}}, {18, 19}, 103},
      {"refused body", Response(XRSM_TXN_BODY_PHASE), kResponse, {{14, 3}}, {18, 19, 14}, 103},
      {"refused end", Response(XRSM_TXN_BODY_PHASE), kResponse, {{4, 3}}, {18, 19, 14, 4}, 103},
      {"completed body", Response(XRSM_TXN_COMPLETED_BODY), kResponse, {}, {14}, 0},
      {"response without a body", Response(XRSM_TXN_BODY_PHASE), "HTTP/1.1 204 No Content\r\n\r\n", {}, {}, 0},
      {"unknown direction", RecordFields{.direction = 7, .flags = XRSM_TXN_HEADER_PHASE}, kRequest, {}, {}, 0},
      {"other answers are no objection", Request(XRSM_TXN_HEADER_PHASE), kRequest, {{2, -1}, {11, 103}}, {2, 11}, 0},
  };
  // With no option set, a refusal neither posts a record nor builds a page, so the pieces must be
  // the same before and after.
  m_services.options = 0;
  for (const Case& c : cases) {
    fake.ClearCalls();
    Answer(c.answers);
    auto& message = Message(c.fields, c.message);
    const auto before = Pieces(message);
    EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), c.result) << c.name;
    EXPECT_EQ(RequestTypes(XRSM_COMPONENT_CONTENT_CHECK), c.sent) << c.name;
    EXPECT_EQ(Pieces(message), before) << c.name;
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u) << c.name;
  }
}

TEST_F(ContentCheckTest, PiecesCarryTheirBytes) {
  Answer({});
  auto& request = Message(Request(XRSM_TXN_HEADER_PHASE), kRequest);
  Vantle::RunContentCheck(m_context, m_services, request);
  auto& response = Message(Response(XRSM_TXN_BODY_PHASE), kResponse);
  Vantle::RunContentCheck(m_context, m_services, response);

  const auto calls = ComponentCalls(XRSM_COMPONENT_CONTENT_CHECK);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(Text(calls[0]), kUrl);
  // The header block is the whole text from the start line to the blank line, not just the header
  // fields.
  EXPECT_EQ(Text(calls[1]), kRequest);
  EXPECT_EQ(Text(calls[2]), "4242");
  EXPECT_EQ(Text(calls[3]), "77");
  EXPECT_EQ(Text(calls[4]), "<html>body</html>");
  // The end piece is a four-byte zero after a response body. The end of the context uses the same
  // piece code with the first byte set to 1.
  EXPECT_EQ(calls[5].data, (std::vector<uint8_t>{0, 0, 0, 0}));
  for (const auto& call : calls) {
    EXPECT_EQ(call.Arg(0), static_cast<int64_t>(m_context.contentCheckHandle));
    EXPECT_EQ(call.Arg(3), 1) << "version";
    EXPECT_EQ(static_cast<size_t>(call.Arg(4)), call.data.size()) << "no terminator is counted";
  }
}

TEST_F(ContentCheckTest, BodyKeptInAFileIsSentAsItsBytes) {
  const std::string path = (dataFolder() / "body.html").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the check reads it. Binary mode keeps the bytes as written.
  std::ofstream(path, std::ios::binary) << "<html>from the file</html>";
  Answer({});
  auto& message = MessageOf(Response(XRSM_TXN_COMPLETED_BODY),
                            {xrsm::hostkit::StatusLine("HTTP/1.1 200 OK"), xrsm::hostkit::FileBody(path)});
  EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), 0);
  const auto calls = ComponentCalls(XRSM_COMPONENT_CONTENT_CHECK);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Text(calls[0]), "<html>from the file</html>");

  // A body file that cannot be read is not sent, and the message passes.
  fake.ClearCalls();
  auto& unreadable = MessageOf(Response(XRSM_TXN_COMPLETED_BODY),
                               {xrsm::hostkit::StatusLine("HTTP/1.1 200 OK"),
                                xrsm::hostkit::FileBody((dataFolder() / "missing").string())});
  EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, unreadable), 0);
  EXPECT_TRUE(ComponentCalls(XRSM_COMPONENT_CONTENT_CHECK).empty());
}

TEST_F(ContentCheckTest, ReportRecordFollowsReportsAndRefusalsWhenAskedFor) {
  struct Case {
    const char* name;
    uint8_t options;
    std::map<int32_t, int32_t> answers;
    int32_t result;
    size_t reports;
    uint32_t reportValue;
  };
  // An answer of 104 lets the message pass and asks for a report, which is posted only when the
  // report option is set. A refusal is reported under the same option. The report value becomes 1
  // only when its own option is added.
  const std::vector<Case> cases = {
      {"104 alone passes and reports", XRSM_CONTENT_OPTION_REPORT, {{2, 104}}, 0, 1, 0},
      {"104 with the report value", XRSM_CONTENT_OPTION_REPORT | XRSM_CONTENT_OPTION_REPORT_VALUE, {{11, 104}}, 0, 1, 1},
      {"104 without the report option", 0, {{2, 104}, {11, 104}}, 0, 0, 0},
      {"a refusal reports", XRSM_CONTENT_OPTION_REPORT, {{11, 3}}, 103, 1, 0},
      {"no objection reports nothing", XRSM_CONTENT_OPTION_REPORT, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    fake.ClearCalls();
    m_services.options = c.options;
    Answer(c.answers);
    auto& message = Message(Request(XRSM_TXN_HEADER_PHASE), kRequest);
    EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), c.result) << c.name;
    const auto reports = Reports();
    // This has to stop the test on a mismatch, because the lines below read the first report.
    ASSERT_EQ(reports.size(), c.reports) << c.name;
    if (reports.empty()) continue;
    EXPECT_EQ(reports[0].Arg(2), 1032) << c.name;
    const auto record = reports[0].As<XrsmContentCheckReport>();
    // The message holds the URL as bytes and the record holds it as UTF-16, so the comparison also
    // covers the conversion.
    EXPECT_EQ(std::u16string(record.url), u"http://site.example/page?a=1&b=2") << c.name;
    EXPECT_EQ(record.reportValue, c.reportValue) << c.name;
  }
}

TEST_F(ContentCheckTest, ReportUrlIsCutTo512CharactersAndAFailedPostOnlyTraced) {
  m_services.options = XRSM_CONTENT_OPTION_REPORT;
  // The post fails, yet the result must still be the refusal: reporting has no say in whether the
  // message passes.
  fake.SetResult("PostRecord", -9);
  Answer({{2, 3}});
  RecordFields fields = Request(XRSM_TXN_HEADER_PHASE);
  // The URL has 20 + 700 = 720 characters, so the record must drop the last 208.
  fields.url = "http://long.example/" + std::string(700, 'p');
  auto& message = Message(fields, kRequest);
  EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), 103);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto record = reports[0].As<XrsmContentCheckReport>();
  const std::u16string url(record.url);
  EXPECT_EQ(url.size(), 512u);
  EXPECT_EQ(url.substr(0, 20), u"http://long.example/");
}

TEST_F(ContentCheckTest, AlternativeTemplateTransactionsTakePartOnlyWithTheirOption) {
  struct Case {
    const char* name;
    uint8_t options;
    int32_t selector;
    bool sent;
    int32_t result;
  };
  // Selector 1 marks the transactions that need the option; without it nothing is sent and the
  // message passes. With it, a refusal returns 3 where selectors 0 and 2 return 103, so callers
  // can tell the two apart.
  const Case cases[] = {
      {"selector 1 without the option", 0, 1, false, 0},
      {"selector 1 with the option", XRSM_CONTENT_OPTION_ALTERNATIVE, 1, true, 3},
      {"selector 0", 0, 0, true, 103},
      {"selector 2", 0, 2, true, 103},
  };
  Answer({{2, 3}});
  for (const Case& c : cases) {
    fake.ClearCalls();
    m_services.options = c.options;
    auto& message = Message(Request(XRSM_TXN_HEADER_PHASE, c.selector), kRequest);
    // The predicate and the run must agree, since the run is expected to send pieces exactly where
    // the predicate says yes.
    EXPECT_EQ(Vantle::IsContentCheckApplicable(c.options, message), c.sent) << c.name;
    EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), c.result) << c.name;
    EXPECT_EQ(!ComponentCalls(XRSM_COMPONENT_CONTENT_CHECK).empty(), c.sent) << c.name;
  }
  // Without a record there is no selector to exclude the message, so the check applies even with
  // no options.
  Vantle::CHttpScanData withoutRecord(fake.Table()->Allocate, fake.Table()->Free, nullptr);
  EXPECT_TRUE(Vantle::IsContentCheckApplicable(0, withoutRecord));
}

TEST_F(ContentCheckTest, RefusalIsAnsweredWithTheContentCheckPage) {
  LoadPages(true);
  m_services.options = XRSM_CONTENT_OPTION_PAGE;
  Answer({{11, 3}});
  auto& message = Message(Request(XRSM_TXN_HEADER_PHASE), kRequest);
  EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), XRSM_FLOW_CONTENT_PAGE);
  EXPECT_TRUE(message.IsPageDone());
  // The ampersand of the URL is written as &amp; because the URL is placed in HTML. Content-Length
  // counts the escaped text, not the original URL.
  const std::string page = "<p>Content refused: http://site.example/page?a=1&amp;b=2</p>";
  // The page replaces the message entirely: the request line and the Host header are gone, and a
  // response takes their place.
  EXPECT_EQ(Pieces(message), (std::vector<std::string>{"HTTP/1.1 200 OK\r\n", "Connection: close\r\n",
                                                       "Cache-Control: no-cache\r\n", "Expires: 0\r\n",
                                                       "Content-Type: text/html\r\n",
                                                       "Content-Length: " + std::to_string(page.size()) + "\r\n",
                                                       page}));
}

TEST_F(ContentCheckTest, SecondRefusalOfTheSameMessageKeepsTheFirstPage) {
  // The header phase of a redirect runs the exchange twice; a page other
  // than the first would show if the second refusal built one.
  LoadPages(false);
  m_services.options = XRSM_CONTENT_OPTION_PAGE;
  Answer({{13, 3}});
  auto& message = Message(Response(XRSM_TXN_HEADER_PHASE), "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n");
  ASSERT_EQ(Vantle::RunContentCheck(m_context, m_services, message), XRSM_FLOW_CONTENT_PAGE);
  const auto withPage = Pieces(message);
  // Loading another page makes a rebuilt page visible in the comparison below. It also clears the
  // recorded calls, so the list of request types covers the second run alone.
  LoadPages(false, "checks_content_check_alt.htm");
  // The second run returns the plain refusal and not the page result, because the message is
  // already marked as having its page.
  EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), XRSM_FLOW_CONTENT_REFUSED);
  EXPECT_EQ(Pieces(message), withPage);
  // The finished page does not stop the exchange: the header piece is sent and refused again.
  EXPECT_EQ(RequestTypes(XRSM_COMPONENT_CONTENT_CHECK), (std::vector<int64_t>{13}));
}

TEST_F(ContentCheckTest, PageChoiceAndBuilderOutcomes) {
  struct Case {
    const char* name;
    bool alternativeLoaded;
    const char* contentCheckPage;
    int32_t selector;
    const char* requestLine;
    int32_t result;
    std::string body;  // of the page handed over; unused when the builder fails
  };
  // Selector 1 gets the alternative page if that set is loaded and the primary page otherwise. An
  // empty template is no failure: it gives a page with an empty body and the result 105. The start
  // line "garbage" has no HTTP version to read, so no page can be built and the result falls back
  // to the refusal, 103.
  const std::vector<Case> cases = {
      {"alternative wanted and loaded", true, "checks_content_check.htm", 1, "GET / HTTP/1.1", 105,
       "<p>Alternative content page for http://site.example/page?a=1&amp;b=2</p>"},
      {"alternative wanted, not loaded", false, "checks_content_check.htm", 1, "GET / HTTP/1.1", 105,
       "<p>Content refused: http://site.example/page?a=1&amp;b=2</p>"},
      {"empty page still handed over", true, "", 0, "GET / HTTP/1.0", 105, ""},
      {"builder cannot learn the version", true, "checks_content_check.htm", 0, "garbage", 103, ""},
  };
  Answer({{2, 3}});
  for (const Case& c : cases) {
    LoadPages(c.alternativeLoaded, c.contentCheckPage);
    // The alternative option is needed as well, since selector 1 would otherwise skip the check
    // and no page would be asked for.
    m_services.options = XRSM_CONTENT_OPTION_PAGE | XRSM_CONTENT_OPTION_ALTERNATIVE;
    auto& message = MessageOf(Request(XRSM_TXN_HEADER_PHASE, c.selector), {xrsm::hostkit::RequestLine(c.requestLine)});
    const int32_t expected = c.result == 103 && c.selector == 1 ? 3 : c.result;
    EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), expected) << c.name;
    // The mark is set even where the builder failed, so it means that a page was attempted, not
    // that the message holds one.
    EXPECT_TRUE(message.IsPageDone()) << c.name;
    if (c.result != XRSM_FLOW_CONTENT_PAGE) {
      // A failed build must leave the message as it was, here its single start line.
      EXPECT_EQ(Pieces(message), std::vector<std::string>{c.requestLine}) << c.name;
      continue;
    }
    const auto pieces = Pieces(message);
    ASSERT_FALSE(pieces.empty()) << c.name;
    EXPECT_EQ(pieces.back(), c.body) << c.name;
    // An empty page still counts as a body, and its Content-Length header is present with the
    // value 0.
    EXPECT_EQ(message.HasBody(), true) << c.name;
    std::string length;
    ASSERT_TRUE(message.GetHeaderValue("Content-Length:", length)) << c.name;
    EXPECT_EQ(length, std::to_string(c.body.size())) << c.name;
  }
}

TEST_F(ContentCheckTest, NoPageWithoutItsOptionOrWithoutARefusal) {
  LoadPages(false);
  struct Case {
    const char* name;
    uint8_t options;
    std::map<int32_t, int32_t> answers;
    int32_t result;
  };
  // A page needs both the option and a refusal. Each row supplies one of the two, and the message
  // must keep its pieces and stay unmarked.
  const std::vector<Case> cases = {
      {"refusal without the page option", XRSM_CONTENT_OPTION_REPORT, {{2, 3}}, 103},
      {"report with the page option", XRSM_CONTENT_OPTION_PAGE, {{2, 104}}, 0},
  };
  for (const Case& c : cases) {
    m_services.options = c.options;
    Answer(c.answers);
    auto& message = Message(Request(XRSM_TXN_HEADER_PHASE), kRequest);
    const auto before = Pieces(message);
    EXPECT_EQ(Vantle::RunContentCheck(m_context, m_services, message), c.result) << c.name;
    EXPECT_EQ(Pieces(message), before) << c.name;
    EXPECT_FALSE(message.IsPageDone()) << c.name;
  }
}

TEST_F(ContentCheckTest, EndOfContextIsSentOnlyWhenTheCheckIsOn) {
  Answer({});
  Vantle::EndContentCheck(m_context);
  const auto calls = ComponentCalls(XRSM_COMPONENT_CONTENT_CHECK);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Arg(2), XRSM_CONTENT_PIECE_END);
  // The first byte is 1 here, unlike the four zero bytes that end a response body, so the
  // component can tell the two ends apart.
  EXPECT_EQ(calls[0].data, (std::vector<uint8_t>{1, 0, 0, 0}));

  fake.ClearCalls();
  // The handle stays open and valid, so the switch alone must hold the call back.
  m_context.contentCheckOn = false;
  Vantle::EndContentCheck(m_context);
  EXPECT_EQ(fake.Count("CallComponent"), 0u);
}

}  // namespace
}  // namespace xrsm_test

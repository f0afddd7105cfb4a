// The content check in the flows, through the built library: which pieces
// each phase of a request and a response hands to the content-check
// component (512) and in which order, the first refusal ending the
// sequence and the flow with 3, 103 or 105, a report alone passing with
// its record, and the 3 MiB rule for ZIP and gzip bodies across the phases
// of one transaction. Every answer carries data, and each test ends with
// none of them left unreleased.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checks_flow_support.h"

namespace xrsm::hosttest {
namespace {

constexpr const char* kUrl = "http://shop.example/a/index.html";
constexpr const char* kRequest = "GET /a/index.html HTTP/1.1\r\nHost: shop.example\r\n\r\n";
const std::string kHtml = "<html><body>hello</body></html>";
// The signature and the start of the first chunk: 8 + 4 + 4 + 1 = 17 bytes. The length is spelled
// out because the zero bytes would otherwise end the string early, as in the ZIP and gzip samples
// below.
const std::string kPng = std::string("\x89PNG\x0D\x0A\x1A\x0A\x00\x00\x00\x0DIHDR\x00", 17);
const std::string kBinary = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
// Just the opening bytes of an archive, 14 in all. The size rule can thus be tested with a
// declared length far above the real one.
const std::string kZip = std::string("\x50\x4B\x03\x04\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);
const std::string kGzip = std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8);

// Each line in a_headers must bring its own CRLF, as the function adds just the blank line after
// them. With empty headers the status line is followed directly by that blank line.
std::string Response(const std::string& a_status, const std::string& a_headers, const std::string& a_body) {
  return "HTTP/1.1 " + a_status + "\r\n" + a_headers + "\r\n" + a_body;
}

// One scan event of a transaction: its message and phase.
struct Event {
  int32_t direction;
  std::string message;
  uint32_t phase;
};

Event RequestHeaders() { return {XRSM_DIRECTION_REQUEST, kRequest, XRSM_TXN_HEADER_PHASE}; }
// Names no Content-Type, so the rows with HTML, PNG, plain text and binary bodies differ in
// nothing but the bytes of the body.
Event RequestBody(const std::string& a_body) {
  return {XRSM_DIRECTION_REQUEST, "POST /a/index.html HTTP/1.1\r\nHost: shop.example\r\n\r\n" + a_body,
          XRSM_TXN_BODY_PHASE};
}
Event ResponseHeaders(const std::string& a_status = "200 OK") {
  return {XRSM_DIRECTION_RESPONSE, Response(a_status, "Content-Type: text/html\r\n", ""), XRSM_TXN_HEADER_PHASE};
}
// The header says text/html whatever the body is. The PNG row therefore shows that the declared
// type alone does not make a body qualify.
Event ResponseBody(const std::string& a_body, uint32_t a_phase = XRSM_TXN_BODY_PHASE) {
  return {XRSM_DIRECTION_RESPONSE, Response("200 OK", "Content-Type: text/html\r\n", a_body), a_phase};
}

class ContentCheckFlow : public ChecksFlowTest {
 protected:
  // The flags are part of the settings, so a test that varies them has to start over for each row.
  // The context holds the content check alone, which keeps the other checks out of the results.
  void StartChecks(uint8_t a_flags = XRSM_DEFAULT_CONTENT_CHECK_FLAGS) {
    Restart(CheckSettings(a_flags), XRSM_CONTEXT_CONTENT_CHECK);
  }
  // Puts the event's message and phase into a transaction the caller owns, so several events can
  // be run through the same one and what the module keeps in it carries over. The calls are
  // cleared right before the scan: ContentPieces and StartRequests then speak of this event alone.
  int32_t ScanEvent(FlowTransaction& a_transaction, const Event& a_event, uint32_t a_extraFlags = 0) {
    a_transaction.SetMessage(a_event.message, a_event.direction);
    a_transaction.SetPhase(a_event.phase);
    a_transaction.AddFlags(a_extraFlags);
    fake.ClearCalls();
    return Scan(a_transaction);
  }
};

TEST_F(ContentCheckFlow, EachPhaseHandsItsPiecesOverInOrder) {
  // Started once for all rows, not once per row: the count of start requests at the end needs a
  // single load of the module.
  StartChecks();
  AnswerContent();
  struct Row {
    const char* name;
    std::string url;
    Event event;
    // 2 is the URL, 11 the request header block, 12 the request body, 13 the response headers; for
    // a response body 18 is the process id, 19 the thread id, 14 the body and 4 the end value.
    std::vector<int64_t> pieces;
  };
  const Row rows[] = {
      {"request headers of HTTP: the URL, then the header block", kUrl, RequestHeaders(), {2, 11}},
      {"request headers of HTTPS are not checked", "https://shop.example/a/index.html", RequestHeaders(), {}},
      {"an HTML request body", kUrl, RequestBody(kHtml), {12}},
      {"an HTTPS request body can be", "https://shop.example/a/index.html", RequestBody(kHtml), {12}},
      {"a PNG request body does not qualify", kUrl, RequestBody(kPng), {}},
      {"plain text does not qualify", kUrl, RequestBody("just some words"), {}},
      {"a binary body qualifies with the binary switch of the default flags", kUrl, RequestBody(kBinary), {12}},
      {"response headers of a scanned status", kUrl, ResponseHeaders(), {13}},
      {"the headers of a redirect", kUrl, ResponseHeaders("302 Found"), {13}},
      {"303 is no redirect the check sees", kUrl, ResponseHeaders("303 See Other"), {}},
      {"404 is neither scanned nor a redirect", kUrl, ResponseHeaders("404 Not Found"), {}},
      {"response body: process, thread, body, end", kUrl, ResponseBody(kHtml), {18, 19, 14, 4}},
      {"a PNG response body does not qualify", kUrl, ResponseBody(kPng), {}},
      {"a completed body: the body alone", kUrl, ResponseBody(kHtml, XRSM_TXN_COMPLETED_BODY), {14}},
      {"another completed body", kUrl, ResponseBody(kHtml, XRSM_TXN_COMPLETED_BODY), {14}},
  };
  // ScanEvent clears the calls before each scan, so the start requests have to be added up row by
  // row.
  size_t startRequests = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlowTransaction transaction(row.url, kRequest);
    EXPECT_EQ(ScanEvent(transaction, row.event), XRSM_FLOW_PASS);
    EXPECT_EQ(ContentPieces(), row.pieces);
    startRequests += StartRequests();
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
  // Two rows scan a completed body, each with a transaction of its own, and the sum is still 1:
  // the start request belongs to the running module and not to a transaction.
  EXPECT_EQ(startRequests, 1u) << "the start request goes out once, before the first completed body";
}

TEST_F(ContentCheckFlow, FirstRefusalEndsTheSequenceAndTheFlow) {
  constexpr uint8_t kChecks = XRSM_CONTENT_OPTION_BINARY_TYPE | XRSM_CONTENT_OPTION_REDIRECT;
  struct Row {
    const char* name;
    uint8_t flags;
    // 0 is the usual template. With 1 the check runs just when the alternative option is set, and
    // a refusal then ends the flow with 3 in place of 103.
    int32_t selector;
    Event event;
    // The piece whose answer is a refusal. In the rows without the needed option it is never sent,
    // so the scripted refusal has no effect and the flow passes.
    int32_t refusedPiece;
    std::vector<int64_t> pieces;
    int32_t result;
    std::optional<std::string> page;  // the body the message was replaced with
  };
  // The page text ends with the refused URL, so comparing it whole also shows that the URL was
  // filled in.
  const std::string page = "<p>Content refused: http://shop.example/a/index.html</p>";
  const Row rows[] = {
      {"a refused URL: its header block is never sent", kChecks, 0, RequestHeaders(), 2, {2}, 103, {}},
      {"a refused request header block", kChecks, 0, RequestHeaders(), 11, {2, 11}, 103, {}},
      {"a refused request body", kChecks, 0, RequestBody(kHtml), 12, {12}, 103, {}},
      {"refused response headers", kChecks, 0, ResponseHeaders(), 13, {13}, 103, {}},
      {"a refused process id: nothing more of the body", kChecks, 0, ResponseBody(kHtml), 18, {18}, 103, {}},
      {"a refused thread id", kChecks, 0, ResponseBody(kHtml), 19, {18, 19}, 103, {}},
      {"a refused body: no end value", kChecks, 0, ResponseBody(kHtml), 14, {18, 19, 14}, 103, {}},
      {"a refused end value", kChecks, 0, ResponseBody(kHtml), 4, {18, 19, 14, 4}, 103, {}},
      {"a refused completed body", kChecks, 0, ResponseBody(kHtml, XRSM_TXN_COMPLETED_BODY), 14, {14}, 103, {}},
      {"a refused redirect passes: its answer is only traced", kChecks, 0, ResponseHeaders("302 Found"), 13, {13},
       0, {}},
      {"a redirect is not checked without its option", XRSM_CONTENT_OPTION_BINARY_TYPE, 0,
       ResponseHeaders("302 Found"), 13, {}, 0, {}},
      {"an alternative-template transaction with its option: 3", kChecks | XRSM_CONTENT_OPTION_ALTERNATIVE, 1,
       RequestHeaders(), 11, {2, 11}, 3, {}},
      {"an alternative-template transaction without it is not checked", kChecks, 1, RequestHeaders(), 11, {}, 0,
       {}},
      {"with the page option: 105 and the content-check page", kChecks | XRSM_CONTENT_OPTION_PAGE, 0,
       RequestHeaders(), 2, {2}, 105, page},
      {"the page answers a refused response body too", kChecks | XRSM_CONTENT_OPTION_PAGE, 0, ResponseBody(kHtml),
       14, {18, 19, 14}, 105, page},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartChecks(row.flags);
    // Comes after the restart and names a single piece; the pieces before it get no objection,
    // which is how the sequence reaches it.
    AnswerContent({{row.refusedPiece, XRSM_CONTENT_ANSWER_REFUSE}});
    FlowTransaction transaction(kUrl, kRequest);
    transaction.record().templateSelector = row.selector;
    EXPECT_EQ(ScanEvent(transaction, row.event), row.result);
    EXPECT_EQ(ContentPieces(), row.pieces);
    if (row.page) {
      EXPECT_EQ(transaction.Body().value_or("<no body>"), *row.page);
      // The page goes out as a 200 response even where a request was refused, so the request line
      // is gone from the message.
      EXPECT_EQ(transaction.Lines().front(), "HTTP/1.1 200 OK");
    } else {
      // Without a page the body must be the one sent in. The + 4 skips the blank line's CR LF CR
      // LF; for a header event nothing follows, and a transaction without a body counts as equal
      // to that.
      EXPECT_EQ(transaction.Body().value_or(""), row.event.message.substr(row.event.message.find("\r\n\r\n") + 4));
    }
    if (row.result != 0) {
      // The flow ended at the refusal: the phase stays as it was and the
      // message is not asked to be held.
      EXPECT_NE(transaction.flags() & row.event.phase, 0u);
      // Both bits are tested at once: the result is 0 just when neither is set.
      EXPECT_EQ(transaction.flags() & (XRSM_TXN_HOLD | XRSM_TXN_REQUEST_DONE), 0u);
    }
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

TEST_F(ContentCheckFlow, ReportAloneLetsTheMessagePassWithItsRecord) {
  constexpr uint8_t kReport = XRSM_CONTENT_OPTION_REPORT;
  struct Row {
    const char* name;
    uint8_t flags;
    // Maps a piece to the answer it gets; for a piece that is not named, the flow meets no
    // objection.
    std::map<int32_t, int32_t> answers;
    int32_t result;
    // Unset means no record at all, which differs from 0: then a record is posted and its value is
    // 0.
    std::optional<uint32_t> reportValue;  // the record posted, if any
  };
  const Row rows[] = {
      {"a report without the report option", 0, {{11, XRSM_CONTENT_ANSWER_REPORT}}, 0, {}},
      {"a report with the option: the record", kReport, {{11, XRSM_CONTENT_ANSWER_REPORT}}, 0, 0u},
      {"the value bit goes into the record", kReport | XRSM_CONTENT_OPTION_REPORT_VALUE,
       {{2, XRSM_CONTENT_ANSWER_REPORT}}, 0, 1u},
      {"a refusal is reported too", kReport, {{11, XRSM_CONTENT_ANSWER_REFUSE}}, 103, 0u},
      {"any other answer is no objection and no report", kReport, {{2, 7}, {11, -1}}, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartChecks(row.flags);
    AnswerContent(row.answers);
    FlowTransaction transaction(kUrl, kRequest);
    EXPECT_EQ(ScanEvent(transaction, RequestHeaders()), row.result);
    // Holds for each row: a report on the URL (2) does not end the sequence, and the refusal in
    // the fourth row falls on 11, the last piece anyway.
    EXPECT_EQ(ContentPieces(), (std::vector<int64_t>{2, 11}));
    const auto reports = fake.CallsWith("PostRecord", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_CONTENT_CHECK});
    // Must stop the test on a mismatch, since reports[0] is read next. It also shows that one scan
    // posts no more than one record.
    ASSERT_EQ(reports.size(), row.reportValue ? 1u : 0u);
    if (row.reportValue) {
      const auto report = reports[0].As<XrsmContentCheckReport>();
      // The conversion reads up to the first zero unit, so the rest of the record's fixed URL
      // field does not matter.
      EXPECT_EQ(std::u16string(report.url), u"http://shop.example/a/index.html");
      EXPECT_EQ(report.reportValue, *row.reportValue);
    }
    // A passing header phase marks the request as done, report or not. A refusal ends the flow
    // before that mark is set.
    if (row.result == 0) {
      EXPECT_NE(transaction.flags() & XRSM_TXN_REQUEST_DONE, 0u);
    }
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

TEST_F(ContentCheckFlow, ArchivesAboveThreeMebibytesAreLeftOutAcrossThePhases) {
  StartChecks();
  AnswerContent();
  // 8 + 4194304 bytes, above the limit of 3 * 1024 * 1024 = 3145728. No Content-Length goes with
  // it, so nothing but the real size can rule it out.
  const std::string bigGzip = kGzip + std::string(4 * 1024 * 1024, 'g');
  struct Step {
    uint32_t phase;
    std::vector<int64_t> pieces;
  };
  struct Row {
    const char* name;
    std::string headers;
    std::string body;
    std::vector<Step> steps;
  };
  // In the first two rows the body has 14 bytes and the declared length decides: 3145728 is still
  // checked, 3145729 is not. A length such as 12x is no number and rules nothing out. In the last
  // row the header phase still sends its piece 13, as the size concerns the body.
  const Row rows[] = {
      {"a ZIP declared at exactly 3 MiB is checked in both phases",
       "Content-Length: 3145728\r\n",
       kZip,
       {{XRSM_TXN_BODY_PHASE, {18, 19, 14, 4}}, {XRSM_TXN_COMPLETED_BODY, {14}}}},
      {"a ZIP declared one byte larger never is, also later",
       "Content-Length: 3145729\r\n",
       kZip,
       {{XRSM_TXN_BODY_PHASE, {}}, {XRSM_TXN_COMPLETED_BODY, {}}}},
      {"a gzip body without a length is checked in the body phase",
       "",
       kGzip,
       {{XRSM_TXN_BODY_PHASE, {18, 19, 14, 4}}}},
      {"a length that is no number leaves a ZIP checked", "Content-Length: 12x\r\n", kZip,
       {{XRSM_TXN_BODY_PHASE, {18, 19, 14, 4}}}},
      {"a 4 MiB gzip body first seen complete is judged by its real size",
       "",
       bigGzip,
       {{XRSM_TXN_HEADER_PHASE, {13}}, {XRSM_TXN_COMPLETED_BODY, {}}, {XRSM_TXN_COMPLETED_BODY, {}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One transaction for all steps of a row. With a new one per step, the rows could not show
    // that an archive left out in one phase stays out in the next.
    FlowTransaction transaction(kUrl, kRequest);
    for (const Step& step : row.steps) {
      SCOPED_TRACE("phase " + std::to_string(step.phase));
      // The header phase comes before the body has arrived, so its message ends at the blank line.
      const std::string body = step.phase == XRSM_TXN_HEADER_PHASE ? "" : row.body;
      const Event event{XRSM_DIRECTION_RESPONSE, Response("200 OK", row.headers, body), step.phase};
      EXPECT_EQ(ScanEvent(transaction, event, XRSM_TXN_BINARY_CHECK), XRSM_FLOW_PASS);
      EXPECT_EQ(ContentPieces(), step.pieces);
    }
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

}  // namespace
}  // namespace xrsm::hosttest

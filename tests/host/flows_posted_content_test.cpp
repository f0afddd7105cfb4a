// The posted-content check in the request flow, through the built library:
// the values texts of query strings and the posted bodies by their
// Content-Type that reach the posted-content component (8), a POST whose
// body is yet to come held for it, a refusal answered with the form-data
// page, and malformed or failed answers reported and passing the message
// unchanged. Every answer is given back once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checks_flow_support.h"

namespace xrsm::hosttest {
namespace {

// Ends with its own line break, as Post requires of the headers it is given.
constexpr const char* kFormType = "Content-Type: application/x-www-form-urlencoded\r\n";

std::string Get(const std::string& a_target) {
  return "GET " + a_target + " HTTP/1.1\r\nHost: shop.example\r\n\r\n";
}
// The headers must be empty or end with CR LF, because the CR LF added here is the blank line
// before the body. No Content-Length is written.
std::string Post(const std::string& a_headers, const std::string& a_body) {
  return "POST /form HTTP/1.1\r\nHost: shop.example\r\n" + a_headers + "\r\n" + a_body;
}

// Every test begins with a component that answers "nothing found", so a scan passes unless the
// test scripts another answer.
class PostedContentFlow : public ChecksFlowTest {
 protected:
  void SetUp() override {
    ChecksFlowTest::SetUp();
    Start(CheckSettings(), XRSM_CONTEXT_POSTED_CONTENT);
    AnswerPosted(PostedAnswerBytes(XRSM_POSTED_CONTENT_NOTHING, {}));
  }
  // The type switches are settings, so a new value takes a restart. The answer is scripted again
  // afterwards, so that a test need not rely on its outlasting the restart.
  void StartWithTypes(uint32_t a_types) {
    hostkit::ModuleSettings settings = CheckSettings();
    settings.postedContentTypes = a_types;
    Restart(settings, XRSM_CONTEXT_POSTED_CONTENT);
    AnswerPosted(PostedAnswerBytes(XRSM_POSTED_CONTENT_NOTHING, {}));
  }
};

// The values of one query go over as a single text joined by line feeds, while two queries make
// two texts and so two calls: "a=1&b=2" gives "1\n2" in one call, but "a=1" and "b=2" from two
// URLs give "1" and then "2".
TEST_F(PostedContentFlow, QueryValuesOfAGetReachTheComponentDecoded) {
  struct Row {
    const char* name;
    std::string url;
    std::string secondUrl;
    std::string request;
    uint32_t flags;
    int32_t result;
    std::vector<std::string> texts;  // handed over, in order
  };
  // The meaning of a plus sign depends on the query. In "x=a+b%21" there is a delimiter, so plus
  // is a space and the value is "a b!"; "one+two" has neither & nor =, so plus splits it into two
  // values. In "q=5%+x%4" neither percent sign has two hex digits after it, and both stay as they
  // are.
  const Row rows[] = {
      {"names are skipped, values joined by line feeds", "http://shop.example/s?a=1&b=2", "", Get("/s?a=1&b=2"), 0,
       0, {"1\n2"}},
      {"a token before & is a value", "http://shop.example/s?flag&x=5", "", Get("/s?flag&x=5"), 0, 0, {"flag\n5"}},
      {"plus becomes a space and escapes are decoded", "http://shop.example/s?x=a+b%21", "", Get("/s?x=a+b%21"), 0,
       0, {"a b!"}},
      {"without delimiters plus separates values", "http://shop.example/s?one+two", "", Get("/s?one+two"), 0, 0,
       {"one\ntwo"}},
      {"a percent sign without two digits stays", "http://shop.example/s?q=5%+x%4", "", Get("/s?q=5%+x%4"), 0, 0,
       {"5% x%4"}},
      {"the second URL's query alone", "http://shop.example/s", "http://other.example/r?q=%41", Get("/s"), 0, 0,
       {"A"}},
      {"both queries, the transaction's first", "http://shop.example/s?a=1", "http://other.example/r?b=2",
       Get("/s?a=1"), 0, 0, {"1", "2"}},
      {"a query in the host part only is none", "http://shop.example?x=1/s", "", Get("/s"), 0, 0, {}},
      {"no query: nothing asked", "http://shop.example/s", "", Get("/s"), 0, 0, {}},
      {"a HEAD request is not looked at", "http://shop.example/s?a=1", "",
       "HEAD /s?a=1 HTTP/1.1\r\nHost: shop.example\r\n\r\n", 0, 0, {}},
      {"the second source is not looked at", "http://shop.example/s?a=1", "", Get("/s?a=1"),
       XRSM_TXN_SECOND_SOURCE, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlowTransaction transaction(row.url, row.request, XRSM_TXN_HEADER_PHASE | row.flags);
    // Empty in most rows, which stands for a transaction without a second URL.
    SetField(transaction.record().secondUrl, row.secondUrl);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), row.result);
    EXPECT_EQ(PostedTexts(), row.texts);
    for (const auto& call : fake.Calls("CallComponent")) {
      EXPECT_EQ(call.Arg(2), XRSM_REQUEST_POSTED_CONTENT);
      // This holds also when the text came from the second URL: the request still names the
      // transaction's own.
      EXPECT_EQ(call.text, row.url) << "the request carries the transaction URL";
    }
    // A passed request is marked done in the header phase, even when nothing was asked.
    EXPECT_EQ((transaction.flags() & XRSM_TXN_REQUEST_DONE) != 0, row.result == 0);
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

// Each of the four low bits switches one type: 0x1 forms, 0x2 multipart, 0x4 text, 0x8 JSON. The
// rows for a type that is off set the other three bits, so 0xE is everything but forms.
TEST_F(PostedContentFlow, PostedBodyGoesByItsContentTypeAndItsSwitch) {
  // The NUL is appended as a char because a literal with a NUL inside would be cut there when
  // turned into a string. The text must arrive with the bytes behind the NUL.
  const std::string multipart = std::string("--x\r\nContent-Disposition: form-data\r\n\r\na") + '\0' + "b\r\n--x--";
  struct Row {
    const char* name;
    uint32_t types;
    std::string headers;
    std::string body;
    // Without a value no call is expected at all, which differs from an empty text handed over.
    std::optional<std::string> text;  // handed over, if anything
  };
  // A form is decoded as a whole and keeps its names and delimiters, so "name=J+Doe%21&x=1"
  // arrives as "name=J Doe!&x=1"; the names that a query loses are kept here. The last row has all
  // switches off: a body without a Content-Type is covered by none of them and still goes over.
  const Row rows[] = {
      {"a form is decoded", 0x1, kFormType, "name=J+Doe%21&x=1", "name=J Doe!&x=1"},
      {"a form whose switch is off is not handed over", 0xE, kFormType, "a=1", {}},
      {"multipart goes raw, NUL bytes included", 0x2, "Content-Type: Multipart/Form-Data; boundary=x\r\n", multipart,
       multipart},
      {"multipart whose switch is off", 0xD, "Content-Type: multipart/form-data; boundary=x\r\n", multipart, {}},
      {"text goes raw", 0x4, "Content-Type: text/plain;charset=utf-8\r\n", "a+b%21", "a+b%21"},
      {"JSON goes raw", 0x8, "Content-Type: application/json\r\n", "{\"a\":\"b+c\"}", "{\"a\":\"b+c\"}"},
      {"JSON whose switch is off", 0x7, "Content-Type: application/json\r\n", "{}", {}},
      {"another type is never handed over", 0xF, "Content-Type: image/png\r\n", "png", {}},
      {"without a Content-Type the body goes raw", 0x0, "", "k=v+w", "k=v+w"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartWithTypes(row.types);
    FlowTransaction transaction("http://shop.example/form", Post(row.headers, row.body));
    EXPECT_EQ(Scan(transaction), XRSM_FLOW_PASS);
    std::vector<std::string> expected;
    if (row.text) expected.push_back(*row.text);
    EXPECT_EQ(PostedTexts(), expected);
    // The body is already there in the header phase, so the request is finished without being
    // held, also when its type is switched off.
    EXPECT_EQ(transaction.flags() & (XRSM_TXN_HOLD | XRSM_TXN_REQUEST_DONE), XRSM_TXN_REQUEST_DONE);
    // The same body in the body phase is handed over again by the same rule.
    transaction.SetPhase(XRSM_TXN_BODY_PHASE);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), XRSM_FLOW_PASS);
    EXPECT_EQ(PostedTexts(), expected);
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

// The host sees a POST twice: first its headers, then the message with its body. The hold mark
// asks it to wait in between, and both rows must hand the body over once it has arrived.
TEST_F(PostedContentFlow, PostWithoutItsBodyIsHeldUntilTheBodyPhase) {
  struct Row {
    const char* name;
    uint32_t flags;
    uint32_t marks;  // HOLD and REQUEST_DONE after the header phase
  };
  // The phase mark is part of the comparison too, so both rows expect it cleared: the first swaps
  // it for HOLD, the second for REQUEST_DONE.
  const Row rows[] = {
      {"held: the host keeps the request until the body is complete", 0, XRSM_TXN_HOLD},
      {"a request the host cannot hold goes on", XRSM_TXN_CANNOT_HOLD, XRSM_TXN_REQUEST_DONE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlowTransaction transaction("http://shop.example/form?q=1", Post(kFormType, ""), XRSM_TXN_HEADER_PHASE | row.flags);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), XRSM_FLOW_PASS);
    EXPECT_EQ(PostedTexts(), std::vector<std::string>{}) << "neither the query of a POST nor an absent body is asked";
    EXPECT_EQ(transaction.flags() & (XRSM_TXN_HOLD | XRSM_TXN_REQUEST_DONE | XRSM_TXN_HEADER_PHASE), row.marks);

    // Plays the host's part after the wait: the message now has its body, and the phase moves on
    // before the second scan.
    transaction.SetMessage(Post(kFormType, "a=b%20c"), XRSM_DIRECTION_REQUEST);
    transaction.SetPhase(XRSM_TXN_BODY_PHASE);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), XRSM_FLOW_PASS);
    EXPECT_EQ(PostedTexts(), std::vector<std::string>{"a=b c"});
  }
}

// The same answer must give the same page whether the refused text came from a query or from a
// form body.
TEST_F(PostedContentFlow, RefusalIsAnsweredWithTheFormDataPage) {
  // The first entry is not refused and has to be passed over. Of the two refused ones "card" comes
  // first and is reported with its value 9; "pin" must leave no trace.
  AnswerPosted(PostedAnswerBytes(XRSM_POSTED_CONTENT_REFUSE,
                                 {{0, u"first"}, {XRSM_POSTED_CONTENT_REFUSE, u"card", 9},
                                  {XRSM_POSTED_CONTENT_REFUSE, u"pin", 4}}));
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"a refused query of a GET", Get("/s?card=4111")},
      {"a refused form body", Post(kFormType, "card=4111")},
  };
  for (const auto& [name, request] : rows) {
    SCOPED_TRACE(name);
    FlowTransaction transaction("http://shop.example/s?card=4111", request);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), XRSM_FLOW_PAGE);
    EXPECT_EQ(transaction.Body().value_or("<no body>"), "<p>Form data refused</p>");
    EXPECT_EQ(transaction.Lines().front(), "HTTP/1.1 200 OK");
    // Only the first refused entry is logged and recorded.
    const auto lines = fake.CallsWith("PostLogLine", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_POSTED_CONTENT, 0});
    ASSERT_EQ(lines.size(), 1u);
    // The line names the entry first and carries the transaction URL unshortened; its last field
    // is empty.
    EXPECT_EQ(lines[0].wide, u"card|101|http://shop.example/s?card=4111|");
    const auto records = fake.CallsWith("PostRecord", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_POSTED_CONTENT});
    ASSERT_EQ(records.size(), 1u);
    const auto record = records[0].As<PostedContentRecord>();
    EXPECT_EQ(std::u16string(record.name), u"card");
    EXPECT_EQ(record.value, 9u);
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

// Each row returns the failure result and leaves the request alone; the report count tells an
// answer that cannot be read from one that was read and not accepted.
TEST_F(PostedContentFlow, MalformedOrFailedAnswersPassTheMessageUnchanged) {
  struct Row {
    const char* name;
    fakehost::ComponentAnswer answer;
    size_t invalidAnswerReports;  // ReportError (3, 0x20000, -1)
  };
  // The last argument of PostedAnswerBytes overrides the announced number of entries. Two entries
  // announced as three make the answer too short, and announced as one make it too long; both are
  // refused, though the second says refuse and would otherwise bring a page. An unknown status and
  // a failed call fail the flow without an invalid-answer report.
  const Row rows[] = {
      {"an answer shorter than the entries it announces",
       {0, PostedAnswerBytes(XRSM_POSTED_CONTENT_NOTHING, {{0, u"a"}, {0, u"b"}}, 3)}, 1},
      {"an answer longer than the entries it announces",
       {0, PostedAnswerBytes(XRSM_POSTED_CONTENT_REFUSE, {{101, u"a"}, {101, u"b"}}, 1)}, 1},
      {"an answer cut inside its head", {0, {0x65, 0, 0, 0, 1}}, 1},
      {"a status that is neither nothing nor a refusal", {0, PostedAnswerBytes(7, {})}, 0},
      {"the call fails", {-5, PostedAnswerBytes(XRSM_POSTED_CONTENT_REFUSE, {{101, u"a"}})}, 0},
  };
  const std::string request = Get("/s?card=4111");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.SetAnswer(XRSM_COMPONENT_POSTED_CONTENT, XRSM_REQUEST_POSTED_CONTENT, row.answer);
    FlowTransaction transaction("http://shop.example/s?card=4111", request);
    // Taken before the scan, so the comparison does not depend on how the request text is split
    // into lines.
    const std::vector<std::string> before = transaction.Lines();
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), XRSM_FLOW_FAILED);
    EXPECT_EQ(transaction.Lines(), before);
    // No body was attached, so the refusal inside some of these answers did not lead to a page.
    EXPECT_FALSE(transaction.Body().has_value());
    EXPECT_EQ(ReportedErrors(XRSM_E_FAILED), row.invalidAnswerReports);
    EXPECT_EQ(fake.Count("PostLogLine"), 0u);
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

}  // namespace
}  // namespace xrsm::hosttest

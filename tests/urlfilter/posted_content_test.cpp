/*
 * Drives the query and posted-body checks against a fake host whose component gives scripted
 * answers. Tests typically set the switches or an answer on the fixture, build a message, call a
 * check function, and then read back what the fake recorded: the texts handed over, log lines,
 * records, reported errors and the message's pieces. The fake keeps its calls until they are
 * cleared, so loops that count or compare calls clear them before each case. Templates must be
 * loaded before a check that is expected to deliver a page.
 */
#include "urlfilter/posted_content.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "check_fixture.h"

namespace xrsm_test {
namespace {

using xrsm::fakehost::ComponentAnswer;
using xrsm::hostkit::RecordFields;
using namespace std::string_literals;

constexpr const char* kUrl = "http://forms.example/send?x=1";

// The entry starts zeroed, so a short name is followed by NUL units. A name as long as the field
// or longer fills it and leaves no NUL, which the tests use for the unterminated case.
PostedContentEntry Entry(uint32_t a_status, const std::u16string& a_name, uint32_t a_value = 0) {
  PostedContentEntry entry{};
  entry.status = a_status;
  // The limit is taken in char16_t units and only then turned into bytes, so a name of 40 units is
  // cut at the field's end instead of running into the members behind it.
  std::memcpy(entry.name, a_name.data(), std::min(a_name.size(), size_t{XRSM_POSTED_NAME_SIZE}) * sizeof(char16_t));
  entry.value = a_value;
  return entry;
}

// The answer bytes: status, the announced count, then the entries given.
ComponentAnswer PostedAnswer(int32_t a_status, const std::vector<PostedContentEntry>& a_entries,
                             std::optional<uint32_t> a_announced = std::nullopt) {
  // Without an announced count the head matches the entries. A different count makes the head
  // contradict the data behind it, which is how the malformed answers are made.
  XrsmPostedContentAnswer head{a_status, a_announced.value_or(static_cast<uint32_t>(a_entries.size()))};
  ComponentAnswer answer = ComponentAnswer::Of(head);
  for (const auto& entry : a_entries) {
    const auto bytes = xrsm::hostkit::RecordBytes(entry);
    // The entries follow the head directly, with nothing between them, so the output's length is
    // the head plus the entries really given, whatever count was announced.
    answer.output.insert(answer.output.end(), bytes.begin(), bytes.end());
  }
  return answer;
}

// The helpers either script the fake or read its recorded calls; the readers keep the order in
// which the calls were made, so comparing whole vectors checks both order and number.
class PostedContentTest : public CheckTest {
 protected:
  // The answer stays in force for later requests too: one call here serves two checks in the
  // refusal test.
  void Answer(const ComponentAnswer& a_answer) {
    fake.SetAnswer(XRSM_COMPONENT_POSTED_CONTENT, XRSM_REQUEST_POSTED_CONTENT, a_answer);
  }
  // One text for each component call, so an empty list means that the component was not asked.
  std::vector<std::string> Handed() const {
    std::vector<std::string> texts;
    for (const auto& call : ComponentCalls(XRSM_COMPONENT_POSTED_CONTENT)) texts.push_back(Text(call));
    return texts;
  }
  std::vector<std::u16string> LogLines() const {
    std::vector<std::u16string> lines;
    // Calls with another kind, component or third argument are left out, so an empty result speaks
    // only for lines logged under these three values.
    for (const auto& call : fake.CallsWith("PostLogLine", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_POSTED_CONTENT, 0})) {
      lines.push_back(call.wide);
    }
    return lines;
  }
  std::vector<PostedContentRecord> Records() const {
    std::vector<PostedContentRecord> records;
    // A record posted with a third argument other than 2544 would not be listed, and a test that
    // expects one record would then find none.
    for (const auto& call : fake.CallsWith("PostRecord", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_POSTED_CONTENT, 2544})) {
      records.push_back(call.As<PostedContentRecord>());
    }
    return records;
  }
  Vantle::CHttpScanData& Post(const std::string& a_contentType, const std::string& a_body) {
    std::vector<xrsm::hostkit::PieceContent> pieces = {xrsm::hostkit::RequestLine("POST /send HTTP/1.1"),
                                                       xrsm::hostkit::HeaderLine("Host: forms.example")};
    // An empty type leaves the header out altogether instead of sending it without a value; that
    // is how a request with no content type is built.
    if (!a_contentType.empty()) pieces.push_back(xrsm::hostkit::HeaderLine("Content-Type: " + a_contentType));
    pieces.push_back(xrsm::hostkit::MemoryBody(a_body));
    return MessageOf(RecordFields{.direction = XRSM_DIRECTION_REQUEST, .flags = XRSM_TXN_BODY_PHASE, .url = kUrl}, pieces);
  }
  Vantle::CHttpScanData& Get(const std::string& a_url, const std::string& a_secondUrl = {}, int32_t a_selector = 0) {
    return Message(RecordFields{.direction = XRSM_DIRECTION_REQUEST,
                                .flags = XRSM_TXN_HEADER_PHASE,
                                .url = a_url,
                                .secondUrl = a_secondUrl,
                                .templateSelector = a_selector},
                   "GET /send HTTP/1.1\r\nHost: forms.example\r\n\r\n");
  }
};

// Each switch bit enables one class: 0x1 form, 0x2 multipart, 0x4 text, 0x8 JSON. A type whose bit
// is off gives -1, as does a type of no class, while a missing type gives 0. For example 0xE has
// all bits but 0x1, so a form type gives -1. Letter case and parameters do not matter, and JSON is
// matched by its beginning, so application/json-patch+json is still class 4.
TEST_F(PostedContentTest, ContentTypeGivesTheClassWhenItsSwitchIsOn) {
  struct Case {
    const char* contentType;
    uint32_t switches;
    int8_t postedClass;
  };
  const Case cases[] = {
      {"application/x-www-form-urlencoded", 0x1, 1},
      {"Application/X-WWW-Form-Urlencoded; charset=utf-8", 0x1, 1},
      {"application/x-www-form-urlencoded", 0xE, -1},
      {"Multipart/Form-Data; boundary=x", 0x2, 2},
      {"Multipart/Form-Data; boundary=x", 0xD, -1},
      {"text/plain;charset=utf-8", 0x4, 3},
      {"TEXT/xml", 0x4, 3},
      {"text/plain", 0xB, -1},
      {"application/json", 0x8, 4},
      {"application/json-patch+json", 0x8, 4},
      {"application/jso", 0xF, -1},
      {"image/png", 0xF, -1},
      {"", 0xF, 0},
  };
  for (const Case& c : cases) {
    m_context.postedContentTypes = c.switches;
    EXPECT_EQ(Vantle::ClassifyPostedContent(m_context, Post(c.contentType, "b")), c.postedClass)
        << c.contentType << " with switches " << c.switches;
  }
}

// Values are separated first and decoded afterwards, which is why %26 ends as a plain & inside one
// value and does not start another. A part without an equals sign counts as a value itself, and in
// such a part a plus separates two values, so one+two gives two lines.
TEST_F(PostedContentTest, QueryValuesAreDecodedAndHandedOverWithTheUrl) {
  struct Case {
    const char* query;
    std::string handed;
  };
  const std::vector<Case> cases = {
      {"?a=1&b=2", "1\n2"},
      {"?flag&x=5", "flag\n5"},
      {"?x=a+b%21", "a b!"},
      {"?one+two", "one\ntwo"},
      {"?v=100%&w=%zz", "100%\n%zz"},
      {"?q=%2B%26", "+&"},
  };
  for (const Case& c : cases) {
    // The count of exactly one call below would otherwise include the calls of earlier queries.
    fake.ClearCalls();
    auto& message = Get("http://forms.example/s");
    EXPECT_EQ(Vantle::CheckQueryString(m_context, m_services, message, c.query), 0) << c.query;
    const auto calls = ComponentCalls(XRSM_COMPONENT_POSTED_CONTENT);
    // A failed count must stop the test here, since the next lines index the first call.
    ASSERT_EQ(calls.size(), 1u) << c.query;
    EXPECT_EQ(Text(calls[0]), c.handed) << c.query;
    EXPECT_EQ(calls[0].Arg(0), static_cast<int64_t>(m_context.postedContentHandle)) << c.query;
    EXPECT_EQ(calls[0].Arg(3), 1) << c.query;
    EXPECT_EQ(calls[0].text, "http://forms.example/s") << c.query;
    // The sizeof of the literal counts its terminating NUL, so the announced size for these 22
    // characters is 23.
    EXPECT_EQ(calls[0].request.posted.urlSize, sizeof("http://forms.example/s")) << c.query;
  }
  // Nothing to hand over asks nothing.
  fake.ClearCalls();
  EXPECT_EQ(Vantle::CheckQueryString(m_context, m_services, Get("http://f/"), "?a=&b="), 0);
  EXPECT_EQ(fake.Count("CallComponent"), 0u);
}

// The limit applies to the joined values, not to the whole query: the question mark, name and
// equals sign do not count. The refusal is an error result, unlike an empty values text, which
// gives 0.
TEST_F(PostedContentTest, ValuesTextOf2084BytesIsRefusedWithoutAsking) {
  auto& message = Get("http://forms.example/s");
  EXPECT_EQ(Vantle::CheckQueryString(m_context, m_services, message, "?v=" + std::string(2084, 'x')), XRSM_E_FAILED);
  EXPECT_EQ(fake.Count("CallComponent"), 0u);

  // The limit holds before decoding: 2083 bytes that decode shorter pass.
  const std::string limit = std::string(2080, 'y') + "%41";
  EXPECT_EQ(Vantle::CheckQueryString(m_context, m_services, message, "?v=" + limit), 0);
  EXPECT_EQ(Handed(), std::vector<std::string>{std::string(2080, 'y') + "A"});
}

// Each URL with values leads to a call of its own, the first URL before the second. A URL without
// a query adds no call and does not end the check.
TEST_F(PostedContentTest, BothUrlsOfAGetAreChecked) {
  struct Case {
    const char* name;
    std::string url;
    std::string secondUrl;
    std::vector<std::string> handed;
  };
  const std::vector<Case> cases = {
      {"first only", "http://a/?p=1", "", {"1"}},
      {"second only", "http://a/", "http://b/?q=2", {"2"}},
      {"both", "http://a/?p=1", "http://b/?q=2", {"1", "2"}},
      {"neither", "http://a/", "http://b/", {}},
  };
  for (const Case& c : cases) {
    fake.ClearCalls();
    EXPECT_EQ(Vantle::CheckQueryValues(m_context, m_services, Get(c.url, c.secondUrl)), 0) << c.name;
    EXPECT_EQ(Handed(), c.handed) << c.name;
  }
}

// The scripted refusal would answer the second URL as well, so a single handed text proves that
// the check stopped after the first one.
TEST_F(PostedContentTest, PageForTheFirstUrlEndsTheQueryCheck) {
  LoadPages(false);
  Answer(PostedAnswer(XRSM_POSTED_CONTENT_REFUSE, {Entry(101, u"p")}));
  auto& message = Get("http://a/?p=1", "http://b/?q=2");
  EXPECT_EQ(Vantle::CheckQueryValues(m_context, m_services, message), XRSM_FLOW_PAGE);
  EXPECT_EQ(Handed(), std::vector<std::string>{"1"});
  EXPECT_EQ(Pieces(message).back(), "<p>Form data refused</p>");
}

// Only the form class is decoded, and as a whole: names, equals signs and ampersands stay, unlike
// in the query check. So a=x+y%21&b=%zz becomes a=x y!&b=%zz, with the broken escape kept. The
// other classes go over byte for byte.
TEST_F(PostedContentTest, BodyIsHandedOverByItsClass) {
  // The s suffix keeps the bytes behind the first NUL; a plain literal turned into a string would
  // end there. The plus and the %41 inside would change if this body were decoded.
  const std::string multipart = "--x\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\0\1+%41\0\r\n--x--"s;
  struct Case {
    const char* name;
    const char* contentType;
    std::string body;
    std::vector<std::string> handed;
  };
  const std::vector<Case> cases = {
      {"form decoded", "application/x-www-form-urlencoded", "a=x+y%21&b=%zz", {"a=x y!&b=%zz"}},
      {"multipart raw with its NUL bytes", "multipart/form-data; boundary=x", multipart, {multipart}},
      {"text raw", "text/plain", "a+b%21", {"a+b%21"}},
      {"json raw", "application/json", "{\"k\":\"v+w\"}", {"{\"k\":\"v+w\"}"}},
      {"no content type raw", "", "a+b", {"a+b"}},
      {"other type not handed over", "image/png", "png", {}},
  };
  for (const Case& c : cases) {
    fake.ClearCalls();
    EXPECT_EQ(Vantle::CheckPostedBody(m_context, m_services, Post(c.contentType, c.body)), 0) << c.name;
    EXPECT_EQ(Handed(), c.handed) << c.name;
  }
  fake.ClearCalls();
  // 0xD leaves out bit 0x2, so multipart gets class -1: the body is passed with result 0 and the
  // component is not asked.
  m_context.postedContentTypes = 0xD;
  EXPECT_EQ(Vantle::CheckPostedBody(m_context, m_services, Post("multipart/form-data", multipart)), 0);
  EXPECT_EQ(fake.Count("CallComponent"), 0u) << "multipart with its switch off";
}

// A body kept in a file takes the same path as one in memory, including the form decoding. When
// the file can't be read, the reported code and the returned one differ: XRSM_E_FILE is reported,
// XRSM_E_FAILED is returned.
TEST_F(PostedContentTest, BodyInAFileIsReadAndAnUnreadableOneReported) {
  const std::string path = (dataFolder() / "posted").string();
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before the check opens it.
  std::ofstream(path, std::ios::binary) << "name=a%20b";
  auto message = [&](const std::string& a_path) -> Vantle::CHttpScanData& {
    return MessageOf(RecordFields{.direction = XRSM_DIRECTION_REQUEST, .flags = XRSM_TXN_BODY_PHASE, .url = kUrl},
                     {xrsm::hostkit::RequestLine("POST / HTTP/1.1"),
                      xrsm::hostkit::HeaderLine("Content-Type: application/x-www-form-urlencoded"),
                      xrsm::hostkit::FileBody(a_path)});
  };
  EXPECT_EQ(Vantle::CheckPostedBody(m_context, m_services, message(path)), 0);
  EXPECT_EQ(Handed(), std::vector<std::string>{"name=a b"});

  fake.ClearCalls();
  EXPECT_EQ(Vantle::CheckPostedBody(m_context, m_services, message((dataFolder() / "missing").string())),
            XRSM_E_FAILED);
  EXPECT_EQ(ReportedErrors(XRSM_E_FILE), 1u);
  EXPECT_EQ(fake.Count("CallComponent"), 0u);
}

// With this answer the entries of status 0 are logged in their order and the one with status 5 is
// skipped. A line holds name, status and URL, each followed by a bar. Entries of status 0 lead to
// no record, and the message stays as it was.
TEST_F(PostedContentTest, NothingToReportLogsEveryEntryWithStatusZero) {
  Answer(PostedAnswer(XRSM_POSTED_CONTENT_NOTHING, {Entry(0, u"n"), Entry(5, u"m"), Entry(0, u"k")}));
  auto& message = Post("text/plain", "hello");
  const auto before = Pieces(message);
  EXPECT_EQ(Vantle::CheckPostedContent(m_context, m_services, "hello", 5, message), 0);
  EXPECT_EQ(LogLines(), (std::vector<std::u16string>{u"n|0|http://forms.example/send?x=1|",
                                                     u"k|0|http://forms.example/send?x=1|"}));
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(Pieces(message), before);
}

// The URL is shortened first and escaped second. Its 1025 characters become 255, three dots and
// 254, which is 512; escaping the bar then makes 513. Escaping first would leave one character
// less of the original tail.
TEST_F(PostedContentTest, LongUrlIsLoggedInItsDisplayForm) {
  Answer(PostedAnswer(XRSM_POSTED_CONTENT_NOTHING, {Entry(0, u"n")}));
  const std::string url = "http://forms.example/" + std::string(1000, 'p') + "|end";
  auto& message = MessageOf(RecordFields{.direction = XRSM_DIRECTION_REQUEST, .url = url},
                            {xrsm::hostkit::RequestLine("POST / HTTP/1.1")});
  EXPECT_EQ(Vantle::CheckPostedContent(m_context, m_services, "v", 1, message), 0);
  const std::u16string wide(url.begin(), url.end());
  const std::u16string shown = wide.substr(0, 255) + u"..." + wide.substr(wide.size() - 254);
  // The last four characters, the bar and the word end, are replaced by their escaped form.
  std::u16string escaped = shown.substr(0, shown.size() - 4) + u"%Iend";
  EXPECT_EQ(LogLines(), std::vector<std::u16string>{u"n|0|" + escaped + u"|"});
}

// Only the first entry with the refusing status is logged and recorded. The third has the same
// status, so the single line and the value 7 instead of 8 show that the search stops at the
// second.
TEST_F(PostedContentTest, RefusalLogsTheFirstRefusedEntryThenDeliversTheFormDataPage) {
  LoadPages(true);
  Answer(PostedAnswer(XRSM_POSTED_CONTENT_REFUSE,
                      {Entry(0, u"first"), Entry(101, u"second", 7), Entry(101, u"third", 8)}));
  auto& message = Post("text/plain", "hello");
  EXPECT_EQ(Vantle::CheckPostedContent(m_context, m_services, "hello", 5, message), XRSM_FLOW_PAGE);
  EXPECT_EQ(LogLines(), std::vector<std::u16string>{u"second|101|http://forms.example/send?x=1|"});
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::u16string(records[0].name), u"second");
  EXPECT_EQ(std::u16string(records[0].url), u"http://forms.example/send?x=1");
  EXPECT_EQ(records[0].value, 7u);
  // The request's pieces are replaced whole by a response. The length 24 is that of the page: 3
  // for the opening tag, 17 for the text and 4 for the closing tag.
  EXPECT_EQ(Pieces(message), (std::vector<std::string>{"HTTP/1.1 200 OK\r\n", "Connection: close\r\n",
                                                       "Cache-Control: no-cache\r\n", "Expires: 0\r\n",
                                                       "Content-Type: text/html\r\n", "Content-Length: 24\r\n",
                                                       "<p>Form data refused</p>"}));

  // The alternative form, for a transaction that asks for it.
  auto& alternative = MessageOf(RecordFields{.direction = XRSM_DIRECTION_REQUEST, .url = kUrl, .templateSelector = 1},
                                {xrsm::hostkit::RequestLine("POST / HTTP/1.1")});
  // The refusal scripted above still applies; only the selector of the transaction differs, and it
  // alone picks the other page.
  EXPECT_EQ(Vantle::CheckPostedContent(m_context, m_services, "x", 1, alternative), XRSM_FLOW_PAGE);
  EXPECT_EQ(Pieces(alternative).back(), "<p>Alternative form data page</p>");
}

// The announced count must match the data exactly, in both directions. Such malformed answers are
// reported once, whereas an unknown status or a failed component gives the same result without a
// report. An answer with no data at all counts as nothing found and gives 0. The count near the
// 32-bit end is there because multiplying it by an entry size in 32 bits would wrap.
TEST_F(PostedContentTest, MalformedOrFailedAnswersPassTheMessage) {
  const std::vector<PostedContentEntry> two = {Entry(101, u"a"), Entry(101, u"b")};
  // Seven bytes are one fewer than the two 32-bit numbers of the head need.
  ComponentAnswer shortHead{0, {0, 0, 0, 0, 0, 0, 0}};
  struct Case {
    const char* name;
    ComponentAnswer answer;
    int32_t result;
    size_t reported;
  };
  const std::vector<Case> cases = {
      {"count larger than the data", PostedAnswer(101, two, 3), XRSM_E_FAILED, 1},
      {"count smaller than the data", PostedAnswer(101, two, 1), XRSM_E_FAILED, 1},
      {"count near the 32-bit end", PostedAnswer(101, two, 0xFFFFFFFFu), XRSM_E_FAILED, 1},
      {"shorter than its head", shortHead, XRSM_E_FAILED, 1},
      {"unknown status", PostedAnswer(7, two), XRSM_E_FAILED, 0},
      {"component failed", ComponentAnswer{-4, PostedAnswer(101, two).output}, XRSM_E_FAILED, 0},
      {"no answer data", ComponentAnswer{0, {}}, 0, 0},
  };
  // With the pages loaded, an unchanged message means that the page was withheld, not that there
  // was none to deliver.
  LoadPages(false);
  for (const Case& c : cases) {
    fake.ClearCalls();
    Answer(c.answer);
    auto& message = Post("text/plain", "hello");
    const auto before = Pieces(message);
    EXPECT_EQ(Vantle::CheckPostedContent(m_context, m_services, "hello", 5, message), c.result) << c.name;
    EXPECT_EQ(ReportedErrors(XRSM_E_FAILED), c.reported) << c.name;
    EXPECT_EQ(Pieces(message), before) << c.name;
    EXPECT_TRUE(LogLines().empty()) << c.name;
    // The component's output has to be given back on the failing paths too, or each bad answer
    // would leave one behind.
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u) << c.name;
  }
}

// Whatever code the host gives for the log line, here -2, the check turns it into XRSM_E_FAILED. A
// refusal that can't be logged does not deliver its page either.
TEST_F(PostedContentTest, RefusedLogFailsTheCheckBeforeAnyPage) {
  LoadPages(false);
  fake.SetResult("PostLogLine", -2);
  struct Case {
    const char* name;
    ComponentAnswer answer;
  };
  const std::vector<Case> cases = {
      {"nothing to report", PostedAnswer(0, {Entry(0, u"n")})},
      {"refusal", PostedAnswer(101, {Entry(101, u"n")})},
  };
  for (const Case& c : cases) {
    Answer(c.answer);
    auto& message = Post("text/plain", "hello");
    const auto before = Pieces(message);
    EXPECT_EQ(Vantle::CheckPostedContent(m_context, m_services, "hello", 5, message), XRSM_E_FAILED) << c.name;
    EXPECT_EQ(Pieces(message), before) << c.name;
  }
}

// A count of zero is a valid call with nothing to do, while a negative one is an error. Both are
// settled before the component is asked.
TEST_F(PostedContentTest, NoCountAsksNothing) {
  auto& message = Post("text/plain", "hello");
  EXPECT_EQ(Vantle::CheckPostedContent(m_context, m_services, "hello", 0, message), 0);
  EXPECT_EQ(Vantle::CheckPostedContent(m_context, m_services, "hello", -1, message), XRSM_E_FAILED);
  EXPECT_EQ(fake.Count("CallComponent"), 0u);
}

TEST_F(PostedContentTest, LogLineEscapesTheUrlAndRecordsOnlyReportedEntries) {
  EXPECT_EQ(Vantle::PostPostedContentLog(m_context, Entry(0, u"n"), u"a|b"), 0);
  EXPECT_EQ(LogLines(), std::vector<std::u16string>{u"n|0|a%Ib|"});
  EXPECT_TRUE(Records().empty());

  // A name that fills its field without a NUL ends with the field; the
  // record keeps 35 characters of it.
  fake.ClearCalls();
  const std::u16string longName(40, u'q');
  EXPECT_EQ(Vantle::PostPostedContentLog(m_context, Entry(101, longName, 9), u"50%|x"), 0);
  EXPECT_EQ(LogLines(), std::vector<std::u16string>{std::u16string(36, u'q') + u"|101|50%%%Ix|"});
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  // The line can show all 36 units of the field, but the record's name ends with a NUL, which
  // takes the place of the last one.
  EXPECT_EQ(std::u16string(records[0].name), std::u16string(35, u'q'));
  EXPECT_EQ(std::u16string(records[0].url), u"50%|x");
  EXPECT_EQ(records[0].value, 9u);
}

// The line is posted before the record. If the host refuses the line, the record is not attempted,
// and the host's own code comes back unchanged, unlike in CheckPostedContent.
TEST_F(PostedContentTest, LogPassesOnTheHostsRefusal) {
  fake.SetResult("PostLogLine", -3);
  EXPECT_EQ(Vantle::PostPostedContentLog(m_context, Entry(101, u"n"), u"u"), -3);
  EXPECT_TRUE(Records().empty());

  // The line has to succeed again, or the call would end before it reaches the record.
  fake.SetResult("PostLogLine", 0);
  fake.SetResult("PostRecord", -5);
  EXPECT_EQ(Vantle::PostPostedContentLog(m_context, Entry(101, u"n"), u"u"), -5);
}

// Selector 0 is applicable and selector 1 is not. A message without a transaction record has no
// selector to read and counts as applicable.
TEST_F(PostedContentTest, AlternativeTemplateTransactionsAreNotApplicable) {
  EXPECT_TRUE(Vantle::IsPostedContentApplicable(Get("http://a/", "", 0)));
  EXPECT_FALSE(Vantle::IsPostedContentApplicable(Get("http://a/", "", 1)));
  Vantle::CHttpScanData withoutRecord(fake.Table()->Allocate, fake.Table()->Free, nullptr);
  EXPECT_TRUE(Vantle::IsPostedContentApplicable(withoutRecord));
}

}  // namespace
}  // namespace xrsm_test

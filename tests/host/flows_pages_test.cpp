// The pages that answer refusals, through the built library and the test
// templates (tests/data/templates/flows_*.htm, copied next to the library):
// which template a refused rating gets, its placeholders filled with
// escaped values, its continue-browsing sections cut while approval is
// off, and the destination page with and without an address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flows_support.h"

namespace xrsm::hosttest {
namespace {

using fakehost::ComponentAnswer;

// Content-Length is left out because it depends on the body; ExpectPage adds it as the sixth and
// last line.
constexpr std::string_view kHttp11Lines[] = {"HTTP/1.1 200 OK", "Connection: close", "Cache-Control: no-cache",
                                             "Expires: 0", "Content-Type: text/html"};

// Page lists are separated by commas. A key in angle brackets ties a template to one code or
// level, and an entry without a key is the default. The default sits in the middle of the reason
// list, so finding it must not depend on its being last.
hostkit::ModuleSettings PageSettings() {
  hostkit::ModuleSettings settings;
  settings.urlFilterOn = true;
  settings.main.primary.groupPages = "flows_group_ab.htm<AB>,flows_group_default.htm";
  settings.main.primary.reasonPages = "flows_reason_3.htm<3>,flows_reason_default.htm,flows_reason_group.htm<AB>";
  settings.main.primary.destinationPage = "flows_destination.htm";
  settings.main.primary.destinationPageNoAddress = "flows_destination_noaddr.htm";
  return settings;
}

// The response lines the page replaced the request with, then its body.
void ExpectPage(const FlowTransaction& a_transaction, const std::string& a_body) {
  const std::vector<std::string> lines = a_transaction.Lines();
  // A wrong count leaves this helper before the index loop could run past the lines; the calling
  // test goes on.
  ASSERT_EQ(lines.size(), std::size(kHttp11Lines) + 1);
  for (size_t i = 0; i < std::size(kHttp11Lines); ++i) EXPECT_EQ(lines[i], kHttp11Lines[i]);
  EXPECT_EQ(lines.back(), "Content-Length: " + std::to_string(a_body.size()));
  // The substitute text keeps a missing body apart from an empty one, which matters to the test
  // that expects an empty page.
  EXPECT_EQ(a_transaction.Body().value_or("<no body>"), a_body);
}

class RefusalPages : public FlowsTest {};

// The block reason is compared as a whole value: 16 looks up the credibility level, 32 takes the
// default reason page, 128 looks up the group code, and the other values in the rows take the
// group page. So 48, which has the bits of both 16 and 32, ends at the group page.
TEST_F(RefusalPages, BlockReasonChoosesTheTemplate) {
  Start(PageSettings());
  struct Row {
    const char* name;
    uint32_t blockReason;
    int32_t credibilityLevel;
    std::string groupCode;
    std::string body;
  };
  // The group name "Group <AB>" as it appears in a page: a space becomes a non-breaking space
  // entity and the angle brackets are escaped. It stays the same in rows with another code,
  // because just the code is overwritten.
  const std::string escapedGroup = "Group&nbsp;&lt;AB&gt;";
  // Level 3 has its own template and level 9 falls back to the default. Likewise code "CD" has no
  // reason page, and "ab" does not match the key "AB", since codes are compared with their case.
  const Row rows[] = {
      {"16: the reason page of the credibility level", 16, 3, "AB", "<p>credibility 3|Low&nbsp;&quot;trust&quot;|42</p>"},
      {"16 without a page for the level: the default reason page", 16, 9, "AB",
       "<p>reason default|Shops&nbsp;&amp;&nbsp;more</p>"},
      {"32: the default reason page", 32, 3, "AB", "<p>reason default|Shops&nbsp;&amp;&nbsp;more</p>"},
      {"128: the reason page of the group code", 128, 3, "AB", "<p>reason group|" + escapedGroup + "</p>"},
      {"128 without a page for the group: the default reason page", 128, 3, "CD",
       "<p>reason default|Shops&nbsp;&amp;&nbsp;more</p>"},
      {"bits 16 and 32 together are no whole value of their own: the group page", 48, 3, "ZZ",
       "<p>group default|http://shop.example/a/index.html|" + escapedGroup + "</p>"},
      {"a group code in lower case finds no page: the default group page", 0, 3, "ab",
       "<p>group default|http://shop.example/a/index.html|" + escapedGroup + "</p>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UrlRating rating = Refusal(row.blockReason);
    rating.credibilityLevel = row.credibilityLevel;
    SetField(rating.groupCode, row.groupCode);
    AnswerRating(rating);
    FlowTransaction transaction;
    EXPECT_EQ(Scan(transaction), 2);
    ExpectPage(transaction, row.body);
  }
}

// Covers the five characters that need an entity in the URL, a negative score, and the cutting of
// sections. In "-7|||" the two complete sections are gone together with their markers and leave
// just their separators, while an opening marker without a closing one stays as text with what
// follows it.
TEST_F(RefusalPages, PlaceholdersAreFilledEscapedAndSectionsCutWhileApprovalIsOff) {
  Start(PageSettings());
  UrlRating rating = Refusal();
  rating.score = -7;
  AnswerRating(rating);
  // The page shows the URL of the transaction record; the request text itself still asks for
  // another path.
  FlowTransaction transaction("http://shop.example/a?q=<b>'x' \"y\"&z");
  EXPECT_EQ(Scan(transaction), 2);
  ExpectPage(transaction,
             "<html><body>group AB|http://shop.example/a?q=&lt;b&gt;&#39;x&#39;&nbsp;&quot;y&quot;&amp;z|"
             "Shops&nbsp;&amp;&nbsp;more|Group&nbsp;&lt;AB&gt;|Low&nbsp;&quot;trust&quot;|-7|||"
             "<!--XrpxContinueBrowse-->left open</body></html>");
  // Three leading arguments are matched; the record's size, the fourth, is left open.
  const auto build = fake.CallsWith("PostKindRecord", {XRSM_KIND_CONTEXT, 4, 3});
  EXPECT_EQ(build.size(), 1u) << "the page comes after the log record";
}

// The counterpart of the test before: with approval on, both sections reach the page unchanged,
// markers included.
TEST_F(RefusalPages, SectionsStayWithTheirMarkersWhileApprovalIsOn) {
  hostkit::ModuleSettings settings = PageSettings();
  settings.approval.approvalEnabled = 1;
  Start(settings);
  AnswerRating(Refusal());
  FlowTransaction transaction("http://shop.example/x");
  EXPECT_EQ(Scan(transaction), 2);
  const std::string body = transaction.Body().value_or("");
  EXPECT_NE(body.find("<!--XrpxContinueBrowse-->go on 1<!--/XrpxContinueBrowse-->|"
                      "<!--XrpxContinueBrowse-->go on 2<!--/XrpxContinueBrowse-->"),
            std::string::npos)
      << body;
}

// Selector 1 alone leads to the alternative set; 0 and 2 both give the primary group page, so the
// selector is not treated as a plain on-off flag.
TEST_F(RefusalPages, TemplateSelectorOneTakesTheAlternativeSetWhenItIsLoaded) {
  hostkit::ModuleSettings settings = PageSettings();
  settings.main.useAlternativeTemplates = 1;
  settings.main.alternative.groupPages = "flows_alt_group.htm";
  settings.main.alternative.reasonPages = "flows_reason_default.htm";
  Start(settings);
  AnswerRating(Refusal());
  struct Row {
    int32_t selector;
    // The beginning of the expected page. The check cuts the body to this length, so the rest of
    // the primary page need not be repeated here.
    std::string body;
  };
  const Row rows[] = {
      {1, "<p>alternative group|http://shop.example/a/index.html</p>"},
      {0, "<html><body>group AB|"},
      {2, "<html><body>group AB|"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.selector);
    FlowTransaction transaction;
    // Set on the record before the scan, since the template is chosen while the refusal is
    // answered.
    transaction.record().templateSelector = row.selector;
    EXPECT_EQ(Scan(transaction), 2);
    EXPECT_EQ(transaction.Body().value_or("").substr(0, row.body.size()), row.body);
  }
}

// Without any template the refusal still holds: the flow result is 2 and the request is replaced
// by a full response head with "Content-Length: 0".
TEST_F(RefusalPages, RefusalWithoutTemplatesStillAnswersWithAnEmptyPage) {
  Start(FilterSettings());
  AnswerRating(Refusal());
  FlowTransaction transaction;
  EXPECT_EQ(Scan(transaction), 2);
  ExpectPage(transaction, "");
}

TEST_F(RefusalPages, PageForAnHttp10RequestAndNoPageForHttp09) {
  Start(PageSettings());
  AnswerRating(Refusal(32));
  struct Row {
    const char* requestLine;
    int32_t result;
    std::vector<std::string> lines;
  };
  // 48 is the length of the default reason page with its entities written out, "<p>reason
  // default|Shops&nbsp;&amp;&nbsp;more</p>", so the length is taken after the placeholders are
  // filled and escaped.
  const Row rows[] = {
      {"GET /a HTTP/1.0", 2,
       {"HTTP/1.0 200 OK", "Pragma: no-cache", "Expires: 0", "Content-Type: text/html", "Content-Length: 48"}},
      {"GET /a", -1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.requestLine);
    FlowTransaction transaction("http://shop.example/a", std::string(row.requestLine) + "\r\n\r\n");
    EXPECT_EQ(Scan(transaction), row.result);
    EXPECT_EQ(transaction.Lines(), row.lines);
  }
}

// Starts the destination context in place of the one RefusalPages uses, with the same page
// settings, so the two destination templates are loaded.
class DestinationCheck : public FlowsTest {
 protected:
  void SetUp() override {
    FlowsTest::SetUp();
    Start(PageSettings(), XRSM_CONTEXT_DESTINATION);
  }
};

// Follows one check through its stages: the request to the component, the log line, the record,
// then the page. Each row says which of them a given answer produces.
TEST_F(DestinationCheck, RefusedDestinationIsLoggedAndAnsweredWithItsPage) {
  struct Row {
    const char* name;
    XrsmDestinationAnswer answer;
    int32_t result;
    std::u16string line;  // empty: none
    bool record;
    std::string body;  // empty: the request passes unchanged
  };
  // The bar and the percent sign are the characters the log line has to escape; the record and the
  // page show them as they are.
  const std::string url = "http://dest.example/p|1%";
  const std::u16string escaped = u"http://dest.example/p%I1%%";
  // Without an address the line carries "-" and no record is posted, but the page still comes,
  // from its own template. A refusal without a page is logged and recorded, yet returns 0 and lets
  // the request pass. An address text of 51 characters is cut to 48 in the line, the record and
  // the page alike.
  const Row rows[] = {
      {"allowed", Destination(0), 0, u"", false, ""},
      {"refused with an address", Destination(1), 2, escaped + u"|198.51.100.4|0", true,
       "<p>destination|http://dest.example/p|1%|198.51.100.4|http://dest.example/p|1%</p>"},
      {"refused without an address", Destination(1, "", 1), 2, escaped + u"|-|1", false,
       "<p>no address|http://dest.example/p|1%|</p>"},
      {"refused without a page", Destination(1, "198.51.100.4", 0, 1), 0, escaped + u"|198.51.100.4|0", true, ""},
      {"an address is read to 48 bytes", Destination(1, std::string(51, '7')), 2,
       escaped + u"|" + std::u16string(48, u'7') + u"|0", true,
       "<p>destination|http://dest.example/p|1%|" + std::string(48, '7') + "|http://dest.example/p|1%</p>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnswerDestination(row.answer);
    FlowTransaction transaction(url, "GET /p HTTP/1.1\r\nHost: dest.example\r\n\r\n");
    // The second address of the transaction record is what must arrive as the destination in the
    // component's request; the family and the last byte are enough to recognise it.
    transaction.record().secondAddress.family = XRSM_AF_INET6;
    transaction.record().secondAddress.address[15] = 9;
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), row.result);

    const auto request = fake.Last("CallComponent");
    ASSERT_TRUE(request.has_value());
    // The complete argument list is compared, so an extra or missing argument fails as well as a
    // wrong one.
    EXPECT_EQ(request->args, (std::vector<int64_t>{static_cast<int64_t>(fake.HandleOf(128)), 128, 7, 1, 2104}));
    const auto sent = request->As<XrsmDestinationRequest>();
    EXPECT_EQ(std::string(sent.url), url);
    EXPECT_EQ(sent.destination.family, static_cast<uint32_t>(XRSM_AF_INET6));
    EXPECT_EQ(sent.destination.address[15], 9);

    const auto lines = fake.Calls("PostLogLine");
    // Stops the test on a wrong count before lines[0] is read; an allowed destination must log
    // nothing at all.
    ASSERT_EQ(lines.size(), row.line.empty() ? 0u : 1u);
    if (!row.line.empty()) {
      EXPECT_EQ(lines[0].args, (std::vector<int64_t>{XRSM_KIND_CONTEXT, 128, 0}));
      EXPECT_EQ(lines[0].wide, row.line);
    }
    const auto records = fake.Calls("PostRecord");
    ASSERT_EQ(records.size(), row.record ? 1u : 0u);
    if (row.record) {
      EXPECT_EQ(records[0].args, (std::vector<int64_t>{XRSM_KIND_CONTEXT, 128, 2544}));
      const auto posted = records[0].As<XrsmDestinationRecord>();
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(posted.displayUrl)), u"http://dest.example/p|1%");
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(posted.host)), u"dest.example");
      const std::u16string address(reinterpret_cast<const char16_t*>(posted.address));
      // The row with the overlong address is the one whose text begins with 7; the other rows that
      // post a record use 198.51.100.4.
      EXPECT_EQ(address, row.answer.addressText[0] == '7' ? std::u16string(48, u'7') : u"198.51.100.4");
    }
    // An empty expected body means that no page was written, which the surviving request line
    // proves.
    if (row.body.empty()) {
      EXPECT_EQ(transaction.Lines()[0], "GET /p HTTP/1.1");
    } else {
      ExpectPage(transaction, row.body);
    }
  }
}

// The log line goes out before the record, and the first refused post ends the check: a refused
// line leaves the record unposted (1 and 0), a refused record comes after a line that went through
// (1 and 1).
TEST_F(DestinationCheck, RefusedPostsEndTheCheckWithMinusOneBeforeThePage) {
  AnswerDestination(Destination(1));
  struct Row {
    const char* name;
    const char* failingSlot;
    size_t lines;
    size_t records;
  };
  const Row rows[] = {
      {"log line refused", "PostLogLine", 1, 0},
      {"record refused", "PostRecord", 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Scripted results last until they are replaced, so both slots are set back before the row's
    // own slot is made to fail.
    fake.SetResult("PostLogLine", 0);
    fake.SetResult("PostRecord", 0);
    fake.SetResult(row.failingSlot, -1);
    FlowTransaction transaction("http://dest.example/");
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), -1);
    EXPECT_EQ(fake.Count("PostLogLine"), row.lines);
    EXPECT_EQ(fake.Count("PostRecord"), row.records);
    EXPECT_EQ(transaction.Lines()[0], "GET /a/index.html HTTP/1.1") << "no page";
    // A refused post shows in the flow result alone and is not reported as an error too.
    EXPECT_EQ(fake.Count("ReportError"), 0u);
  }
}

}  // namespace
}  // namespace xrsm::hosttest

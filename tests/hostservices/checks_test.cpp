// The destination check (128), the posted-content check (8) and header
// rewriting (1024) against the small test policy.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/posted_patterns.h"
#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

// Asks the destination, posted-content and header-rewrite components for answers and compares them
// with tables of expected results. SetUp starts the services, so each test of this fixture begins
// with them running on the fixture's policy. Destination and Posted send their requests through
// Ask and copy the answer bytes into structs. Rewrite opens, calls, frees and closes by itself,
// because it has to follow the text object inside the answer while the output is still held. A
// test that needs another policy writes the file and reloads before it asks.
class ChecksTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Start();
  }

  // A null address leaves the request's address and family zero, so the URL is the only thing left
  // that can name a destination.
  XrsmDestinationAnswer Destination(const std::string& a_url, const char* a_address) {
    XrsmDestinationRequest request{};
    // The request was zeroed and one byte is held back, so the URL stays terminated. A URL longer
    // than the field is cut without notice.
    std::strncpy(request.url, a_url.c_str(), sizeof(request.url) - 1);
    if (a_address != nullptr) {
      if (::inet_pton(AF_INET, a_address, request.destination.address) == 1) {
        request.destination.family = XRSM_AF_INET;
      } else {
        EXPECT_EQ(::inet_pton(AF_INET6, a_address, request.destination.address), 1) << a_address;
        request.destination.family = XRSM_AF_INET6;
      }
    }
    // Starts at a value no success has, so an Ask that leaves it untouched fails the check below.
    int32_t result = -99;
    const std::vector<uint8_t> answer =
        Ask(XRSM_COMPONENT_DESTINATION, XRSM_REQUEST_DESTINATION, &request, sizeof(request), &result);
    EXPECT_EQ(result, XRSM_OK);
    XrsmDestinationAnswer decoded{};
    EXPECT_EQ(answer.size(), sizeof(decoded));
    // EXPECT_EQ does not stop the helper, so the copy needs its own guard. After an answer of the
    // wrong size the caller gets a zeroed struct.
    if (answer.size() == sizeof(decoded)) std::memcpy(&decoded, answer.data(), sizeof(decoded));
    return decoded;
  }

  struct PostedAnswer {
    int32_t result = 0;
    // Stays -1 when the answer is too short to hold a head, which keeps that case apart from a
    // status the service gave.
    int32_t status = -1;
    std::vector<PostedContentEntry> entries;
  };
  PostedAnswer Posted(const std::string& a_text) {
    PostedAnswer posted;
    const std::vector<uint8_t> answer = Ask(XRSM_COMPONENT_POSTED_CONTENT, XRSM_REQUEST_POSTED_CONTENT, a_text.data(),
                                            static_cast<uint32_t>(a_text.size()), &posted.result);
    // Returns with the result that Ask stored but with no status and no entries, since there is no
    // complete head to read.
    if (answer.size() < sizeof(XrsmPostedContentAnswer)) return posted;
    XrsmPostedContentAnswer head;
    std::memcpy(&head, answer.data(), sizeof(head));
    posted.status = head.status;
    // The size must be exactly that of the head and its entries: a missing entry and stray bytes
    // behind the last one both fail.
    EXPECT_EQ(answer.size(), XRSM_POSTED_ANSWER_SIZE(head.entryCount));
    for (uint32_t i = 0; i < head.entryCount; ++i) {
      PostedContentEntry entry;
      // Entries lie directly behind the head. They are copied out because the bytes of a vector
      // need not be aligned for the struct.
      std::memcpy(&entry, answer.data() + sizeof(head) + i * sizeof(entry), sizeof(entry));
      posted.entries.push_back(entry);
    }
    return posted;
  }

  // The answer's text object read as the module reads it.
  struct Rewritten {
    bool changed = false;
    std::string headers;
    // Kept so that a test can tell a text stored inside the object from one behind a pointer.
    uint64_t capacity = 0;
  };
  Rewritten Rewrite(const std::string& a_block) {
    // The terminator is in the buffer but not in the size sent, which is that of the block alone.
    // The request only points at this string, so it must live until CallComponent has returned.
    const std::string record = a_block + '\0';
    const XrsmHandle handle = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_HEADER_REWRITE);
    ComponentRequest request{XRSM_REQUEST_HEADER_REWRITE, XRSM_REQUEST_VERSION, static_cast<uint32_t>(a_block.size()), 0,
                             record.data(), {}};
    ComponentOutput output{};
    Rewritten rewritten;
    EXPECT_EQ(table().CallComponent(handle, &request, &output), XRSM_OK);
    // Expected for unchanged requests too: they get a whole answer object with changed at 0 and an
    // empty text, not an empty output.
    EXPECT_EQ(output.size, sizeof(XrsmHeaderRewriteAnswer));
    if (output.size == sizeof(XrsmHeaderRewriteAnswer)) {
      const auto* answer = static_cast<const XrsmHeaderRewriteAnswer*>(output.data);
      rewritten.changed = answer->changed != 0;
      rewritten.capacity = answer->headers.capacity;
      // The capacity decides which member of the storage is in use. Reading the other one would
      // take text bytes for a pointer, or pointer bytes for text.
      const char* text = answer->headers.capacity < XRSM_TEXT_INLINE_CAPACITY ? answer->headers.storage.inlineText
                                                                                : answer->headers.storage.pointer;
      // Copied by length, and before FreeOutput, since the text belongs to the output.
      rewritten.headers.assign(text, answer->headers.length);
    }
    table().FreeOutput(handle, &output);
    table().CloseComponent(handle);
    return rewritten;
  }
};

TEST_F(ChecksTest, DestinationsAreJudgedByTheMostSpecificNetwork) {
  struct Row {
    const char* url;
    const char* address;  // null: the request names none
    int32_t status;
    uint8_t noPage;
    uint32_t noAddress;
    const char* shown;
  };
  const Row rows[] = {
      {"http://a.test/", "10.9.9.9", XRSM_DESTINATION_REFUSE, 0, 0, "10.9.9.9"},
      {"http://a.test/", "10.1.2.3", 0, 0, 0, "10.1.2.3"},         // the allowed lab inside 10/8
      {"http://a.test/", "10.1.3.3", XRSM_DESTINATION_REFUSE, 0, 0, "10.1.3.3"},
      {"http://a.test/", "192.168.7.1", XRSM_DESTINATION_REFUSE, 0, 0, "192.168.7.1"},  // from the CIDR file
      {"http://a.test/", "fd12::1", XRSM_DESTINATION_REFUSE, 0, 0, "fd12::1"},
      {"http://a.test/", "::ffff:10.0.0.1", XRSM_DESTINATION_REFUSE, 0, 0, "10.0.0.1"},  // IPv4-mapped
      {"http://a.test/", "2001:db8::5", XRSM_DESTINATION_REFUSE, 1, 0, "2001:db8::5"},  // monitored: no page
      {"http://a.test/", "203.0.113.9", 0, 0, 0, "203.0.113.9"},
      {"http://10.4.4.4/x", nullptr, XRSM_DESTINATION_REFUSE, 0, 0, "10.4.4.4"},        // the URL's literal
      {"http://[fd00::9]/x", nullptr, XRSM_DESTINATION_REFUSE, 0, 0, "fd00::9"},
      {"http://a.test/", nullptr, 0, 0, 1, ""},
  };
  for (const Row& row : rows) {
    const XrsmDestinationAnswer answer = Destination(row.url, row.address);
    const std::string label = std::string(row.url) + " at " + (row.address != nullptr ? row.address : "(none)");
    EXPECT_EQ(answer.status, row.status) << label;
    EXPECT_EQ(answer.noPage, row.noPage) << label;
    EXPECT_EQ(answer.noAddress, row.noAddress) << label;
    EXPECT_STREQ(answer.addressText, row.shown) << label;
  }
}

TEST_F(ChecksTest, PostedValuesAreSearchedForEveryPattern) {
  struct Expected {
    const char* name;
    // An entry with 0 is reported without refusing the request: "confidential" alone leaves the
    // answer at NOTHING, and a card number beside it turns the whole answer to REFUSE.
    uint32_t status;
    // The number of hits for the pattern. "Confidential: internal only, CONFIDENTIAL" counts 3
    // although the word itself stands there twice, so the pattern covers more than its name.
    uint32_t value;
  };
  struct Row {
    const char* text;
    int32_t status;
    // Compared by position. In the last row the card number comes first although the text names it
    // last, so entries do not follow the order of the text.
    std::vector<Expected> entries;
  };
  const Row rows[] = {
      {"name=Jane&city=Oslo", XRSM_POSTED_CONTENT_NOTHING, {}},
      {"card 4111 1111 1111 1111 exp 12/30", XRSM_POSTED_CONTENT_REFUSE, {{"card-number", 101, 1}}},
      {"4111-1111-1111-1111\n5500005555555559", XRSM_POSTED_CONTENT_REFUSE, {{"card-number", 101, 2}}},
      {"4111111111111112", XRSM_POSTED_CONTENT_NOTHING, {}},          // fails the Luhn test
      {"a4111111111111111", XRSM_POSTED_CONTENT_NOTHING, {}},         // part of a longer word
      {"41111111111111111111", XRSM_POSTED_CONTENT_NOTHING, {}},      // 20 digits
      {"Confidential: internal only, CONFIDENTIAL", XRSM_POSTED_CONTENT_NOTHING, {{"confidential", 0, 3}}},
      {"unconfidentially", XRSM_POSTED_CONTENT_NOTHING, {}},
      {"ids emp-123456 and EMP-654321, EMP-12345", XRSM_POSTED_CONTENT_REFUSE, {{"employee-id", 101, 2}}},
      {"confidential 4111111111111111", XRSM_POSTED_CONTENT_REFUSE, {{"card-number", 101, 1}, {"confidential", 0, 1}}},
  };
  for (const Row& row : rows) {
    const PostedAnswer answer = Posted(row.text);
    EXPECT_EQ(answer.result, XRSM_OK) << row.text;
    EXPECT_EQ(answer.status, row.status) << row.text;
    // ASSERT, because the loop below indexes both lists by the same number. A mismatch ends the
    // test, and later rows are not run.
    ASSERT_EQ(answer.entries.size(), row.entries.size()) << row.text;
    for (size_t i = 0; i < row.entries.size(); ++i) {
      // The answer holds 16-bit names and the table narrow ones. Widening them byte by byte is
      // right only for ASCII names.
      EXPECT_EQ(std::u16string(answer.entries[i].name), std::u16string(row.entries[i].name, row.entries[i].name +
                                                                                                std::strlen(row.entries[i].name)))
          << row.text;
      EXPECT_EQ(answer.entries[i].status, row.entries[i].status) << row.text;
      EXPECT_EQ(answer.entries[i].value, row.entries[i].value) << row.text;
    }
  }
}

TEST_F(ChecksTest, PostedBodiesWithNulBytesAreSearchedWhole) {
  // The count of 15 takes the 14 bytes written and the literal's own terminator, so the employee
  // number stands behind several NULs. A search that stopped at the first NUL would see only "--b"
  // and its line end, and find nothing.
  const std::string body = std::string("--b\r\n\0\0binary\0", 15) + "EMP-000001";
  const PostedAnswer answer = Posted(body);
  EXPECT_EQ(answer.status, XRSM_POSTED_CONTENT_REFUSE);
  ASSERT_EQ(answer.entries.size(), 1u);
  EXPECT_EQ(answer.entries[0].value, 1u);
}

TEST_F(ChecksTest, PostedBytesAreReadNoFurtherThanTheirSize) {
  // The module's posted bytes are not terminated: a buffer of exactly
  // their size, so a read past its end is caught by the sanitizer builds.
  const std::string text = "id emp-123456";
  // Posted cannot be used here: it takes a std::string, whose data is followed by a terminator
  // that would hide a read one byte too far. The hit ends on the last byte, so the look at what
  // follows it must stop at the size.
  const std::unique_ptr<char[]> exact(new char[text.size()]);
  std::memcpy(exact.get(), text.data(), text.size());
  int32_t result = 0;
  const std::vector<uint8_t> answer = Ask(XRSM_COMPONENT_POSTED_CONTENT, XRSM_REQUEST_POSTED_CONTENT, exact.get(),
                                          static_cast<uint32_t>(text.size()), &result);
  EXPECT_EQ(result, XRSM_OK);
  ASSERT_EQ(answer.size(), XRSM_POSTED_ANSWER_SIZE(1));
  XrsmPostedContentAnswer head;
  std::memcpy(&head, answer.data(), sizeof(head));
  EXPECT_EQ(head.status, XRSM_POSTED_CONTENT_REFUSE);
}

TEST(LuhnTest, AcceptsOnlyNumbersWhoseCheckDigitFits) {
  // Every second digit from the right is doubled, less 9 when above 9, and the sum must divide by
  // 10. 79927398713 gives 42 from the plain digits and 28 from the doubled ones, 70 in all, and
  // passes. 4111111111111111 gives 30, and with a final 2 it gives 31 and fails. An empty text is
  // refused although its sum would be 0.
  const std::pair<const char*, bool> rows[] = {
      {"4111111111111111", true}, {"4111111111111112", false}, {"79927398713", true},
      {"0", true},                {"", false},                 {"378282246310005", true}};
  for (const auto& [digits, passes] : rows) EXPECT_EQ(services::PassesLuhn(digits), passes) << digits;
}

TEST_F(ChecksTest, HeaderRulesAnswerOnlyTheReplacementsTheModuleMakes) {
  struct Row {
    const char* name;
    const char* block;
    bool changed;
    const char* headers;  // the request line and the lines the module replaces
  };
  // An answer holds the request line and the replaced lines only, in the order of the request.
  // They carry the rule's spelling of the name and CRLF ends, even where the request had
  // "user-agent" and bare line feeds. "nottracker.test" shows that a host matches as a whole or
  // below a dot, not by its last letters.
  const Row rows[] = {
      {"every host: the first DNT line gets the value (the module leaves the second)",
       "GET / HTTP/1.1\r\nHost: site.test\r\nDNT: 0\r\nDNT: 2\r\n\r\n", true, "GET / HTTP/1.1\r\nDNT: 1\r\n"},
      {"a set of a header the request lacks changes nothing", "GET / HTTP/1.1\r\nHost: site.test\r\n", false, ""},
      {"already as the rules want it", "GET / HTTP/1.1\r\nHost: site.test\r\nDNT: 1\r\n", false, ""},
      {"by Host header, a sub-domain, the port ignored: removes and adds drop out, the set stays",
       "GET /a HTTP/1.1\r\nHost: www.tracker.test:8080\r\nCookie: a=1\r\nUser-Agent: b\r\nDNT: 1\r\n", true,
       "GET /a HTTP/1.1\r\nUser-Agent: filtered\r\n"},
      {"removed, then set again: the first line of the name is replaced",
       "GET /a HTTP/1.1\r\nHost: tracker.test\r\nReferer: http://a.test/\r\nreferer: x\r\n", true,
       "GET /a HTTP/1.1\r\nReferer: http://proxy.invalid/\r\n"},
      {"by an absolute request target; \".example\" names every host under it, names ignore case",
       "GET http://shop.example/x HTTP/1.1\nCookie: c=3\nuser-agent: u\nDNT: 0\n", true,
       "GET http://shop.example/x HTTP/1.1\r\nUser-Agent: filtered\r\nDNT: 1\r\n"},
      {"only cookies and tracking headers: nothing the module could replace",
       "GET / HTTP/1.1\r\nHost: www.tracker.test\r\nCookie: a=1\r\nX-Filtered: no\r\n", false, ""},
      {"a name with a blank before its colon is no line the module finds",
       "GET / HTTP/1.1\r\nHost: site.test\r\nDNT : 0\r\n", false, ""},
      {"no header any rule names, on a host of every rule", "GET / HTTP/1.1\r\nHost: www.tracker.test\r\nAccept: */*\r\n",
       false, ""},
      {"a named header in another case is still found", "GET / HTTP/1.1\r\nHost: site.test\r\ndnt: 0\r\n", true,
       "GET / HTTP/1.1\r\nDNT: 1\r\n"},
      {"not a host of the strip rule", "GET / HTTP/1.1\r\nHost: nottracker.test\r\nUser-Agent: a\r\nDNT: 1\r\n", false,
       ""},
  };
  for (const Row& row : rows) {
    const Rewritten rewritten = Rewrite(row.block);
    EXPECT_EQ(rewritten.changed, row.changed) << row.name;
    EXPECT_EQ(rewritten.headers, row.headers) << row.name;
  }
  // The module posts its own log line; the services note which rules took
  // effect, for the changed answers only.
  const auto records = Records(LogLines(services::LogKind::kChecks), "header-rewrite");
  // One record for each of the five rows with changed set, in table order.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_TRUE(HasField(records[0], "rules", "[\"dnt\"]")) << records[0];
  // The rule "dnt" covers this host too, but the request already had "DNT: 1", so only the rule
  // that altered a line is named.
  EXPECT_TRUE(HasField(records[1], "rules", "[\"strip\"]")) << records[1];
  EXPECT_TRUE(HasField(records[2], "rules", "[\"referer\"]")) << records[2];
  // Rules are not listed in the order of the lines: the answer has User-Agent before DNT, the
  // record has "dnt" before "strip".
  EXPECT_TRUE(HasField(records[3], "rules", "[\"dnt\",\"strip\"]")) << records[3];
  EXPECT_TRUE(HasField(records[4], "rules", "[\"dnt\"]")) << records[4];
}

TEST_F(ChecksTest, ShortRewrittenTextsLieInsideTheTextObject) {
  WritePolicyFile("headers.conf", "[short]\nhosts = *\nset = A: b\n");
  // If the reload were not applied, the earlier rules would still decide and the checks below
  // would say nothing about the size of the text.
  ASSERT_TRUE(services().Reload().applied);
  // "GET / HT\r\nA: b\r\n" is 16 bytes: it no longer fits inline.
  const Rewritten longer = Rewrite("GET / HT\r\nA: c\r\n");
  EXPECT_TRUE(longer.changed);
  EXPECT_EQ(longer.headers, "GET / HT\r\nA: b\r\n");
  // The request line takes 10 bytes with its line end and the header 6. The new value is as long
  // as the old one, so only the request line sets the size.
  EXPECT_EQ(longer.capacity, 16u);
  const Rewritten inlined = Rewrite("GET / H\r\nA: c\r\n");
  EXPECT_TRUE(inlined.changed);
  EXPECT_EQ(inlined.headers, "GET / H\r\nA: b\r\n");
  // One letter less in the request line gives 9 + 6 = 15 bytes, the longer side of the step to
  // inline storage.
  EXPECT_EQ(inlined.capacity, 15u);
}

}  // namespace
}  // namespace xrsm::servicestest

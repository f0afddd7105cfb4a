// Building the proxy's messages back from the lines the module returned:
// the virgin message with the module's start line and header, and a new
// response for a page.
#include "message_build.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fake_ecap_message.h"

namespace xrsm::ecap {
namespace {

using Lines = std::vector<std::string>;

// The one field with a libecap-named header is Referer; Accept and cookie are made from text and
// so count as not identified. The rows below tell by this flag, and by the lower-case "cookie",
// whether a field kept the proxy's own name object or got a fresh one.
fake::Message Virgin() {
  fake::Message message(true);
  message.request().method(libecap::methodGet);
  message.request().uri(libecap::Area::FromTempString("/page?q=1"));
  message.fields().fields = {{libecap::headerReferer, "http://secret.test/"},
                             {libecap::Name("Accept"), "*/*"},
                             {libecap::Name("cookie"), "a=1"}};
  return message;
}

// These must stay in step with Virgin(), field for field and in order, because RewrittenClone is
// handed them as the text the virgin message was cut into.
const Lines kVirginLines = {"GET /page?q=1 HTTP/1.1", "Referer: http://secret.test/", "Accept: */*", "cookie: a=1"};

struct Field {
  std::string name;
  std::string value;
  bool identified;  // the proxy's own name for it, as it knows it
  bool operator==(const Field&) const = default;
};

// The reference cast throws std::bad_cast when the message is not one of the fake's, so a clone of
// a wrong type fails the test instead of being misread.
std::vector<Field> FieldsOf(const libecap::Message& a_message) {
  std::vector<Field> fields;
  for (const auto& field : dynamic_cast<const fake::Message&>(a_message).fields().fields) {
    fields.push_back({field.name.image(), field.value, field.name.identified()});
  }
  return fields;
}

std::string MethodAndTarget(const libecap::Message& a_message) {
  const auto& line = dynamic_cast<const libecap::RequestLine&>(a_message.firstLine());
  return line.method().image() + " " + line.uri().toString();
}

TEST(MessageBuildTest, TheModuleLinesReplaceTheVirginStartLineAndHeader) {
  struct Row {
    const char* name;
    Lines lines;
    std::string methodAndTarget;
    std::vector<Field> fields;
  };
  // Names match without regard to case: "referer:" from the module changes the value, yet the
  // field stays "Referer" and identified. Spaces after the colon go, so "Via:  1.1 xrsm" gives
  // "1.1 xrsm", and a missing space, as in "X-Scanned:yes", is accepted.
  const Row rows[] = {
      {"the lines as they were: the virgin message",
       kVirginLines,
       "GET /page?q=1",
       {{"Referer", "http://secret.test/", true}, {"Accept", "*/*", false}, {"cookie", "a=1", false}}},
      {"a header replaced keeps the proxy's name; one added gets the library's",
       {"GET /page?q=1 HTTP/1.1", "referer: http://proxy.invalid/", "Accept: */*", "Cookie: a=1", "Via:  1.1 xrsm",
        "Content-Length: 0"},
       "GET /page?q=1",
       {{"Referer", "http://proxy.invalid/", true},
        {"Accept", "*/*", false},
        {"cookie", "a=1", false},
        {"Via", "1.1 xrsm", true},
        {"Content-Length", "0", true}}},
      {"headers dropped, lines without a name passed over",
       {"GET /page?q=1 HTTP/1.1", "no colon here", ": no name", "X-Scanned:yes"},
       "GET /page?q=1",
       {{"X-Scanned", "yes", false}}},
      {"a new request line with a method the library does not name",
       {"PROPFIND /other HTTP/1.1", "Accept: */*"},
       "PROPFIND /other",
       {{"Accept", "*/*", false}}},
      {"a request line that cannot be split stays the virgin one",
       {"GET", "Accept: */*"},
       "GET /page?q=1",
       {{"Accept", "*/*", false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fake::Message virgin = Virgin();
    const libecap::shared_ptr<libecap::Message> built = RewrittenClone(virgin, kVirginLines, row.lines);
    EXPECT_EQ(MethodAndTarget(*built), row.methodAndTarget);
    EXPECT_EQ(FieldsOf(*built), row.fields);
    EXPECT_EQ(MethodAndTarget(virgin), "GET /page?q=1") << "the virgin message is left alone";
  }
}

TEST(MessageBuildTest, APageIsANewResponseOfItsLinesOrNothing) {
  fake::Host& host = fake::RegisteredHost();
  const Lines page = {"HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Length: 5"};
  const libecap::shared_ptr<libecap::Message> response = NewResponse(page, true);
  // Asserted before it is dereferenced, and the parsed text is read before the second NewResponse
  // call below makes another message.
  ASSERT_TRUE(host.lastMade);
  EXPECT_EQ(host.lastMade->fields().parsed, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n");
  EXPECT_NE(response->body(), nullptr);
  EXPECT_EQ(NewResponse(page, false)->body(), nullptr);

  // No lines at all, a request line and a lower-case protocol must each throw, since none of them
  // starts a response.
  for (const Lines& lines : {Lines{}, Lines{"GET / HTTP/1.1", "Host: a.test"}, Lines{"http/1.1 200 OK"}}) {
    EXPECT_THROW(NewResponse(lines, false), std::runtime_error) << (lines.empty() ? "no lines" : lines.front());
  }
  // Here the start line is good, so the refusal comes from the header: "broken line" has no colon.
  // The caller still sees std::runtime_error, as for a bad start line.
  EXPECT_THROW(NewResponse({"HTTP/1.1 200 OK", "broken line"}, false), std::runtime_error)
      << "lines the host cannot parse";
}

}  // namespace
}  // namespace xrsm::ecap

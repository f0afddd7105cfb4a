// Cutting the proxy's messages into the module's pieces: the pieces and
// facts of a request and a response, and the length limits at their edges.
#include "message_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_ecap_message.h"

namespace xrsm::ecap {
namespace {

fake::Message Request(const std::string& a_uri, const std::vector<fake::Header::Field>& a_fields) {
  fake::Message message(true);
  message.request().method(libecap::methodPost);
  message.request().uri(libecap::Area::FromTempString(a_uri));
  message.fields().fields = a_fields;
  message.addBody();
  return message;
}

std::vector<std::string> Texts(const MessageFacts& a_facts) {
  std::vector<std::string> texts;
  for (const auto& line : a_facts.lines) texts.push_back(line.bytes);
  return texts;
}

TEST(MessageCutTest, PiecesAndFactsOfARequestAndAResponse) {
  const fake::Message request =
      Request("/send?q=1", {{libecap::Name("Host"), "Forms.Test:8080"},
                            {libecap::Name("Content-Type"), "Application/X-WWW-Form-Urlencoded; charset=UTF-8"},
                            {libecap::Name("Content-Length"), " 12 "}});
  const MessageFacts cut = CutRequest(request);
  EXPECT_EQ(Texts(cut), (std::vector<std::string>{"POST /send?q=1 HTTP/1.1", "Host: Forms.Test:8080",
                                                   "Content-Type: Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                                                   "Content-Length:  12 "}));
  EXPECT_EQ(cut.lines[0].kind, XRSM_PIECE_REQUEST_LINE);
  EXPECT_EQ(cut.url, "http://Forms.Test:8080/send?q=1");
  EXPECT_EQ(cut.host, "forms.test");
  EXPECT_EQ(cut.port, 8080);
  EXPECT_EQ(cut.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(cut.contentLength, 12u);
  EXPECT_TRUE(cut.hasBody);

  fake::Message response(false);
  response.status().statusCode(5000);
  response.status().reasonPhrase(libecap::Area::FromTempString("Odd"));
  response.fields().fields = {{libecap::Name("Location"), " http://next.test/ "},
                              {libecap::Name("Content-Length"), "12x"}};
  const MessageFacts answer = CutResponse(response);
  EXPECT_EQ(Texts(answer), (std::vector<std::string>{"HTTP/1.1 0 Odd", "Location:  http://next.test/ ",
                                                      "Content-Length: 12x"}));
  EXPECT_EQ(answer.status, 0) << "a status past three digits is none";
  EXPECT_EQ(answer.location, "http://next.test/");
  EXPECT_FALSE(answer.contentLength.has_value());
  EXPECT_FALSE(answer.hasBody);
}

// Every header line the adapter hands on is at most kMaxLineBytes long,
// whichever of name and value is the long one.
TEST(MessageCutTest, HeaderLinesAtTheLineLimit) {
  struct Row {
    const char* name;
    size_t nameBytes;
    size_t valueBytes;
    bool cut;
  };
  const Row rows[] = {
      {"line of exactly the limit", 100, kMaxLineBytes - 102, true},
      {"line one past the limit", 100, kMaxLineBytes - 101, false},
      {"name leaving room for an empty value", kMaxLineBytes - 2, 0, true},
      {"name one byte too long for any line", kMaxLineBytes - 1, 0, false},
      {"name of the limit itself", kMaxLineBytes, 0, false},
      {"name of the limit and a value", kMaxLineBytes, 5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fake::Message request =
        Request("/", {{libecap::Name(std::string(row.nameBytes, 'n')), std::string(row.valueBytes, 'v')}});
    if (row.cut) {
      const MessageFacts cut = CutRequest(request);
      ASSERT_EQ(cut.lines.size(), 2u);
      EXPECT_LE(cut.lines[1].bytes.size(), kMaxLineBytes);
    } else {
      EXPECT_THROW(CutRequest(request), MessageTooLarge);
    }
  }
}

}  // namespace
}  // namespace xrsm::ecap

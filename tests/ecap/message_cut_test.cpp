// Cutting the proxy's messages into the module's pieces: the pieces and
// facts of a request and a response, and the length limits at their edges.
#include "message_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_ecap_message.h"

namespace xrsm::ecap {
namespace {

// Makes a POST that has a body, with the fields in the order given. The version is left as the
// fake sets it, which the first test expects to come out as HTTP/1.1.
fake::Message Request(const std::string& a_uri, const std::vector<fake::Header::Field>& a_fields) {
  fake::Message message(true);
  message.request().method(libecap::methodPost);
  message.request().uri(libecap::Area::FromTempString(a_uri));
  message.fields().fields = a_fields;
  message.addBody();
  return message;
}

// Drops the kind of each piece and keeps the bytes, so that a whole message compares with one
// vector; index 0 is the start line.
std::vector<std::string> Texts(const MessageFacts& a_facts) {
  std::vector<std::string> texts;
  for (const auto& line : a_facts.lines) texts.push_back(line.bytes);
  return texts;
}

TEST(MessageCutTest, PiecesAndFactsOfARequestAndAResponse) {
  // Mixed case and stray spaces are there on purpose: the lines must carry them unchanged, while
  // the facts derived from them are normalized.
  const fake::Message request =
      Request("/send?q=1", {{libecap::Name("Host"), "Forms.Test:8080"},
                            {libecap::Name("Content-Type"), "Application/X-WWW-Form-Urlencoded; charset=UTF-8"},
                            {libecap::Name("Content-Length"), " 12 "}});
  const MessageFacts cut = CutRequest(request);
  EXPECT_EQ(Texts(cut), (std::vector<std::string>{"POST /send?q=1 HTTP/1.1", "Host: Forms.Test:8080",
                                                   "Content-Type: Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                                                   "Content-Length:  12 "}));
  EXPECT_EQ(cut.lines[0].kind, XRSM_PIECE_REQUEST_LINE);
  // The target is only a path, so the URL is put together from the Host field and keeps its case.
  // The host fact is lower-cased and its port split off: "Forms.Test:8080" gives "forms.test" and
  // 8080.
  EXPECT_EQ(cut.url, "http://Forms.Test:8080/send?q=1");
  EXPECT_EQ(cut.host, "forms.test");
  EXPECT_EQ(cut.port, 8080);
  EXPECT_EQ(cut.contentType, "application/x-www-form-urlencoded");
  // The spaces around " 12 " are ignored here, though the line above keeps them. In the response
  // below, "12x" gives no length at all rather than 12.
  EXPECT_EQ(cut.contentLength, 12u);
  EXPECT_TRUE(cut.hasBody);

  fake::Message response(false);
  // Four digits do not fit a status, so both the rebuilt start line and the status fact carry 0
  // instead of a shortened number such as 500.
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
  // A line is name, colon, space and value, so two bytes go to the separator. With a name of 100
  // bytes, a value of kMaxLineBytes - 102 gives exactly the limit and one byte more passes it. The
  // last three rows have names that leave no room for the separator; a limit reckoned by unsigned
  // subtraction would wrap around there and let them through.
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
      // The start line and the one header field. The assertion has to stop the test here, because
      // the next check indexes the second line.
      ASSERT_EQ(cut.lines.size(), 2u);
      EXPECT_LE(cut.lines[1].bytes.size(), kMaxLineBytes);
    } else {
      EXPECT_THROW(CutRequest(request), MessageTooLarge);
    }
  }
}

// The limits of a whole message: the header's bytes and lines, the start
// lines, and what a request line may hold.
TEST(MessageCutTest, MessagesPastTheirLimitsAreRefused) {
  // With "X-Big" and the separator the line is kMaxLineBytes - 9 bytes, so no single line is too
  // long and only the sum over the header can be refused.
  const std::string longValue(kMaxLineBytes - 16, 'v');
  std::vector<fake::Header::Field> tooManyBytes;
  // Stops at the first count whose values alone exceed kMaxHeaderBytes, whatever the names and
  // separators add.
  for (size_t i = 0; i * longValue.size() <= kMaxHeaderBytes; ++i) {
    tooManyBytes.push_back({libecap::Name("X-Big"), longValue});
  }
  // Two fields fewer leave at least one whole value's length free under the limit, which is room
  // for the names, the separators and the start line.
  std::vector<fake::Header::Field> justEnoughBytes(tooManyBytes.begin(), tooManyBytes.end() - 2);
  // The start line counts among the lines.
  std::vector<fake::Header::Field> tooManyLines(kMaxHeaderLines, {libecap::Name("X-N"), "1"});
  // With the start line this makes exactly kMaxHeaderLines; the vector above makes one more.
  std::vector<fake::Header::Field> justEnoughLines(kMaxHeaderLines - 1, {libecap::Name("X-N"), "1"});
  struct Row {
    const char* name;
    std::string method;
    std::string uri;
    std::vector<fake::Header::Field> fields;
    bool cut;
  };
  // "GET ", the slash and " HTTP/1.1" take 4 + 1 + 9 = 14 bytes, so kMaxLineBytes - 14 further
  // bytes fill the line exactly. With kMaxLineBytes - 8 the target alone still fits, and it is the
  // finished line, six bytes over, that must be refused.
  const Row rows[] = {
      {"header just within its bytes", "GET", "/", justEnoughBytes, true},
      {"header past its bytes", "GET", "/", tooManyBytes, false},
      {"header of the most lines", "GET", "/", justEnoughLines, true},
      {"header of one line more", "GET", "/", tooManyLines, false},
      {"empty method", "", "/", {}, false},
      {"method of 64 bytes", std::string(64, 'M'), "/", {}, true},
      {"method of 65 bytes", std::string(65, 'M'), "/", {}, false},
      {"target past the line limit", "GET", "/" + std::string(kMaxLineBytes, 't'), {}, false},
      {"request line past the line limit", "GET", "/" + std::string(kMaxLineBytes - 8, 't'), {}, false},
      {"request line at the line limit", "GET", "/" + std::string(kMaxLineBytes - 14, 't'), {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake::Message request(true);
    request.request().method(libecap::Name(row.method));
    request.request().uri(libecap::Area::FromTempString(row.uri));
    request.fields().fields = row.fields;
    if (row.cut) {
      const MessageFacts cut = CutRequest(request);
      // One line per field plus the start line: a message within its limits loses nothing.
      EXPECT_EQ(cut.lines.size(), row.fields.size() + 1);
      EXPECT_LE(cut.lines[0].bytes.size(), kMaxLineBytes);
    } else {
      EXPECT_THROW(CutRequest(request), MessageTooLarge);
    }
  }

  fake::Message response(false);
  response.status().reasonPhrase(libecap::Area::FromTempString(std::string(kMaxLineBytes - 16, 'r')));
  EXPECT_NO_THROW(CutResponse(response)) << "a reason that fits";
  // The same response is cut again with a reason one byte longer, so the limit is pinned between
  // two neighbouring lengths.
  response.status().reasonPhrase(libecap::Area::FromTempString(std::string(kMaxLineBytes - 15, 'r')));
  EXPECT_THROW(CutResponse(response), MessageTooLarge) << "a reason one byte longer";
}

// A version the proxy does not know, or one of two digits, is sent on as
// HTTP/1.1; multipart and other types get their type bits.
TEST(MessageCutTest, UnknownVersionsAndTheRemainingTypes) {
  // Only 1.0 is passed on as it is. The empty version, the two-digit major and the minor of -1 all
  // fall back to 1.1, so the line never shows a number that HTTP/1.x parsers would choke on.
  const struct {
    libecap::Version version;
    const char* line;
  } versions[] = {
      {{1, 0}, "GET / HTTP/1.0"}, {{}, "GET / HTTP/1.1"}, {{10, 1}, "GET / HTTP/1.1"}, {{1, -1}, "GET / HTTP/1.1"}};
  for (const auto& row : versions) {
    fake::Message request(true);
    request.request().uri(libecap::Area::FromTempString("/"));
    request.firstLine().version(row.version);
    EXPECT_EQ(CutRequest(request).lines[0].bytes, row.line);
  }
  EXPECT_EQ(ResponseTypeBits("multipart/byteranges", ""), kTypePage);
  // The part before the slash decides here: the subtype ends in json, yet the model type counts as
  // a download.
  EXPECT_EQ(ResponseTypeBits("model/gltf+json", ""), kTypeDownload);
  EXPECT_EQ(ResponseTypeBits("font/woff2", ""), kTypeMedia);
}

}  // namespace
}  // namespace xrsm::ecap

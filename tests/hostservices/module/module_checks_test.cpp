// The checks of the flows through the real libxrsm.so, answered by the host
// services over the example policy: the content check by libclamav with
// the policy's test signature (request and response bodies, the completed
// body, programs and ZIP downloads), the posted-content patterns (query values and
// posted forms answered with the form-data page), and header rewriting
// (a header the request sends rewritten, flow result 1; a request the rules
// leave alone passes with 0).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_fixture.h"

namespace xrsm::servicestest {
namespace {

// The standard anti-virus test file, put together here so that no file of
// the tree holds it.
std::string TestVirus() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// The checksum the ZIP headers carry, taken one bit at a time with the reflected CRC-32
// polynomial. It starts at all ones and is complemented at the end; "123456789" gives 0xCBF43926.
uint32_t Crc32(const std::string& a_bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : a_bytes) {
    // Without the cast a byte above 0x7F could be sign-extended where char is signed, which would
    // flip the upper 24 bits of the sum as well.
    crc ^= static_cast<unsigned char>(c);
    // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is mixed in just for a set bit, with no branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the low a_bytes bytes of the value, lowest first: 0x04034b50 in four bytes becomes 50 4B
// 03 04, which begins with "PK". Higher bytes are dropped, so a name length written in two bytes
// must stay below 65536. a_bytes may be at most 4, since a wider shift of a 32-bit value is
// undefined.
void PutLittleEndian(std::string& a_out, uint32_t a_value, int a_bytes) {
  for (int i = 0; i < a_bytes; ++i) a_out.push_back(static_cast<char>((a_value >> (8 * i)) & 0xFF));
}

// A ZIP archive holding one stored (uncompressed) file.
std::string StoredZip(const std::string& a_name, const std::string& a_bytes) {
  const uint32_t crc = Crc32(a_bytes);
  const auto size = static_cast<uint32_t>(a_bytes.size());
  const auto nameSize = static_cast<uint32_t>(a_name.size());
  std::string zip;
  PutLittleEndian(zip, 0x04034b50, 4);  // local file header
  // Version needed (1.0), flags, method 0 for stored, then time and date.
  for (const uint32_t value : {10u, 0u, 0u, 0u, 0u}) PutLittleEndian(zip, value, 2);
  PutLittleEndian(zip, crc, 4);
  // The compressed and the plain size are the same number, because the data is stored as it is.
  PutLittleEndian(zip, size, 4);
  PutLittleEndian(zip, size, 4);
  PutLittleEndian(zip, nameSize, 2);
  // No extra field, so the data follows the name directly.
  PutLittleEndian(zip, 0, 2);
  zip += a_name + a_bytes;
  // The end record needs the offset of the directory, so it is taken before the entry is appended:
  // 30 header bytes plus name and data. For "notes.txt" with "nothing to see" that is 30 + 9 + 14
  // = 53.
  const auto directory = static_cast<uint32_t>(zip.size());
  PutLittleEndian(zip, 0x02014b50, 4);  // central directory entry
  // Version made by and version needed, then flags, method, time and date, which repeat the local
  // header.
  for (const uint32_t value : {20u, 10u, 0u, 0u, 0u, 0u}) PutLittleEndian(zip, value, 2);
  PutLittleEndian(zip, crc, 4);
  PutLittleEndian(zip, size, 4);
  PutLittleEndian(zip, size, 4);
  PutLittleEndian(zip, nameSize, 2);
  for (int i = 0; i < 4; ++i) PutLittleEndian(zip, 0, 2);  // extra, comment, disk, internal attributes
  PutLittleEndian(zip, 0, 4);                              // external attributes
  PutLittleEndian(zip, 0, 4);                              // offset of the local header
  zip += a_name;
  // Measured before the end record is added, which is not part of the directory: 46 bytes plus the
  // name, so 55 for "notes.txt".
  const auto directorySize = static_cast<uint32_t>(zip.size()) - directory;
  PutLittleEndian(zip, 0x06054b50, 4);  // end of the central directory
  // Two disk numbers, then the entry count on this disk and in total, both 1 for the single file.
  for (const uint32_t value : {0u, 0u, 1u, 1u}) PutLittleEndian(zip, value, 2);
  PutLittleEndian(zip, directorySize, 4);
  PutLittleEndian(zip, directory, 4);
  PutLittleEndian(zip, 0, 2);
  return zip;
}

// Gives each test a module that is already initialised; the base class ends it again in TearDown.
class ModuleChecksTest : public ModuleServicesTest {
 protected:
  void SetUp() override {
    // Has to come first: it loads the library and starts the services whose table Init hands to
    // the module.
    ModuleServicesTest::SetUp();
    ASSERT_EQ(Init(), XRSM_OK);
  }
};

// Takes each row through the phases in the order a proxy would: the request head, for a download
// the response head, then the message with its body. A refusal is recognised by the page that has
// replaced the message, a pass by a message that is unchanged. The log is read once at the end,
// after all rows.
TEST_F(ModuleChecksTest, TheTestVirusIsRefusedWithTheContentCheckPage) {
  // An executable the gate lets through to the check (the MZ type), holding
  // the test file; libclamav reads HTML as normalised text, so the test
  // signature is looked for in files and archives.
  const std::string program = std::string("MZ\x90\x00", 4) + std::string(60, '\0') + TestVirus();
  struct Row {
    const char* name;
    const char* url;
    int32_t direction;  // of the message with the body
    std::string type;
    std::string body;
    uint32_t phase;
    int32_t result;
  };
  // The order matters to the end of the test, which expects the first finding to carry the URL of
  // the first row.
  const Row rows[] = {
      {"a ZIP download holding it, in the body phase", "http://www.example.test/files/kit.zip",
       XRSM_DIRECTION_RESPONSE, "application/zip", StoredZip("eicar.com", TestVirus()), XRSM_TXN_BODY_PHASE,
       XRSM_FLOW_CONTENT_PAGE},
      {"a program holding it, in the body phase", "http://www.example.test/files/tool.exe", XRSM_DIRECTION_RESPONSE,
       "application/octet-stream", program, XRSM_TXN_BODY_PHASE, XRSM_FLOW_CONTENT_PAGE},
      {"a ZIP download's completed body", "http://www.example.test/files/late.zip", XRSM_DIRECTION_RESPONSE,
       "application/zip", StoredZip("eicar.com", TestVirus()), XRSM_TXN_COMPLETED_BODY | XRSM_TXN_BINARY_CHECK,
       XRSM_FLOW_CONTENT_PAGE},
      {"a posted program holding it", "http://www.example.test/upload", XRSM_DIRECTION_REQUEST,
       "application/octet-stream", program, XRSM_TXN_BODY_PHASE, XRSM_FLOW_CONTENT_PAGE},
      {"a clean program passes", "http://www.example.test/files/clean.exe", XRSM_DIRECTION_RESPONSE,
       "application/octet-stream", std::string("MZ\x90\x00", 4) + std::string(60, '\0') + "a clean program",
       XRSM_TXN_BODY_PHASE, XRSM_FLOW_PASS},
      {"a clean ZIP passes", "http://www.example.test/files/clean.zip", XRSM_DIRECTION_RESPONSE, "application/zip",
       StoredZip("notes.txt", "nothing to see"), XRSM_TXN_BODY_PHASE, XRSM_FLOW_PASS},
  };
  // Counts the rows that expect a page, so that the number of findings in the log can be compared
  // without a fixed figure.
  size_t refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const XrsmContext context = Context();
    const std::string length = "Content-Length: " + std::to_string(row.body.size()) + "\r\n";
    const bool posted = row.direction == XRSM_DIRECTION_REQUEST;
    // A posted row describes its body in the request head. A download is a plain GET, and its type
    // and length stand in the response head instead.
    const std::string head =
        posted ? RequestText("POST", row.url, "Content-Type: " + row.type + "\r\n" + length) : RequestText("GET", row.url);
    ScannedTransaction transaction(Memory(), row.url, head);
    // The heads must pass on their own, so that the result checked further down comes from the
    // scan of the body.
    ASSERT_EQ(transaction.Scan(module(), context, XRSM_TXN_HEADER_PHASE), XRSM_FLOW_PASS);
    const std::string responseHead = "HTTP/1.1 200 OK\r\nContent-Type: " + row.type + "\r\n" + length + "\r\n";
    if (!posted) {
      transaction.SetMessage(responseHead, XRSM_DIRECTION_RESPONSE);
      ASSERT_EQ(transaction.Scan(module(), context, XRSM_TXN_HEADER_PHASE), XRSM_FLOW_PASS);
    }
    // SetMessage replaces the whole chain of pieces, so the head has to be given again in front of
    // the body.
    const std::string message = (posted ? head : responseHead) + row.body;
    transaction.SetMessage(message, row.direction);
    EXPECT_EQ(transaction.Scan(module(), context, row.phase), row.result);
    const std::string body = transaction.Body().value_or("");
    if (row.result == XRSM_FLOW_PASS) {
      EXPECT_EQ(transaction.Text(), message) << "passes unchanged";
      continue;
    }
    ++refused;
    // This holds for the posted program too: its request has been replaced by a complete response
    // with the page.
    EXPECT_EQ(transaction.Lines().front(), "HTTP/1.1 200 OK");
    EXPECT_NE(body.find("Content blocked"), std::string::npos) << body.substr(0, 400);
    EXPECT_NE(body.find(row.url), std::string::npos) << "the page names the address";
    // The archives are stored uncompressed, so the text would be visible here in a ZIP body as
    // well as in a program.
    EXPECT_EQ(body.find("EICAR-STANDARD"), std::string::npos) << "the test virus got through";
  }
  const auto findings = Records(LogLines(services::LogKind::kChecks), "content-finding");
  // Fatal, because findings[0] is read below. Equality also shows that the two clean rows left no
  // finding.
  ASSERT_EQ(findings.size(), refused);
  for (const std::string& finding : findings) {
    EXPECT_TRUE(HasField(finding, "signature", "\"Xrsm.Test.EICAR.UNOFFICIAL\"")) << finding;
    EXPECT_TRUE(HasField(finding, "answer", "\"refuse\"")) << finding;
  }
  EXPECT_TRUE(HasField(findings[0], "url", "\"http://www.example.test/files/kit.zip\"")) << findings[0];
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

// Checks both places where posted values can appear: the query of a GET, in the header phase, and
// the body of a POST, in the body phase. The log grows over the rows, so each row is judged by how
// much it adds.
TEST_F(ModuleChecksTest, PostedCardNumbersAreRefusedWithTheFormDataPage) {
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Row {
    const char* name;
    std::string url;
    std::string headers;
    std::string body;  // empty: a GET, checked in the header phase
    int32_t result;
    const char* logged;  // the pattern the posted-content record names; null: none
  };
  // The Luhn sum of 4111111111111111 is 8 + 7 * 2 + 8 * 1 = 30, a multiple of 10, so it counts as
  // a card number. Ending in 2 it is 31 and passes. 5500 0000 0000 0004 gives 1 + 5 + 4 = 10.
  const Row rows[] = {
      {"a card number in the query", "http://shop.test/pay?card=4111-1111-1111-1111&x=1", "", "", XRSM_FLOW_PAGE,
       "card-number"},
      {"a card number in a posted form", "http://shop.test/pay", form, "name=Ann&card=4111111111111111",
       XRSM_FLOW_PAGE, "card-number"},
      {"a card number in posted JSON", "http://shop.test/api", "Content-Type: application/json\r\n",
       "{\"card\": \"5500 0000 0000 0004\"}", XRSM_FLOW_PAGE, "card-number"},
      {"a number that fails the Luhn test", "http://shop.test/pay", form, "card=4111111111111112", XRSM_FLOW_PASS,
       nullptr},
      {"a reported word: logged, the form posts", "http://shop.test/mail", form, "text=strictly+confidential+plans",
       XRSM_FLOW_PASS, "confidential"},
  };
  // The log lines expected so far, over all rows up to the current one.
  size_t logged = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const XrsmContext context = Context();
    const bool posted = !row.body.empty();
    const std::string length = posted ? "Content-Length: " + std::to_string(row.body.size()) + "\r\n" : "";
    const std::string head = RequestText(posted ? "POST" : "GET", row.url, row.headers + length);
    ScannedTransaction transaction(Memory(), row.url, head);
    int32_t result = transaction.Scan(module(), context, XRSM_TXN_HEADER_PHASE);
    if (posted) {
      ASSERT_EQ(result, XRSM_FLOW_PASS) << "the values of a posted form are checked in its body phase";
      transaction.SetMessage(head + row.body, XRSM_DIRECTION_REQUEST);
      result = transaction.Scan(module(), context, XRSM_TXN_BODY_PHASE);
    }
    EXPECT_EQ(result, row.result);
    if (row.result == XRSM_FLOW_PAGE) {
      const std::string page = transaction.Body().value_or("");
      EXPECT_EQ(transaction.Lines().front(), "HTTP/1.1 200 OK");
      EXPECT_NE(page.find("Your information was not sent"), std::string::npos) << page.substr(0, 400);
      EXPECT_EQ(page.find("4111"), std::string::npos) << "the page does not repeat the number";
    }
    // The module logs the pattern that matched as "name|status|URL|"; a
    // refusal also posts its record.
    const auto checks = LogLines(services::LogKind::kChecks);
    const auto lines = Records(checks, "log-line");
    const auto records = Records(checks, "posted-content");
    if (row.logged == nullptr) {
      // A row without a match must add nothing, so the total stays what the earlier rows made it.
      EXPECT_EQ(lines.size(), logged);
      continue;
    }
    // Exactly one new line for this row. Over the table the total runs 1, 2, 3, stays at 3 for the
    // failed Luhn test and ends at 4.
    ASSERT_EQ(lines.size(), ++logged);
    // The status tells a refusal from a match that is just logged: the reported word gives
    // "confidential|0|" and the form still passes.
    const std::string status = row.result == XRSM_FLOW_PAGE ? "101" : "0";
    EXPECT_NE(lines.back().find("\"line\":\"" + std::string(row.logged) + "|" + status + "|http://shop.test/"),
              std::string::npos)
        << lines.back();
    if (row.result == XRSM_FLOW_PAGE) {
      ASSERT_FALSE(records.empty());
      EXPECT_TRUE(HasField(records.back(), "name", "\"" + std::string(row.logged) + "\"")) << records.back();
    }
  }
  // The reported word has a log line but no record of this kind, so three refusals make three
  // records out of four matches.
  EXPECT_EQ(Records(LogLines(services::LogKind::kChecks), "posted-content").size(), 3u) << "one record a refusal";
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

// Compares the complete list of lines after the scan, so a header that was added, dropped or moved
// fails a row as surely as a wrong value.
TEST_F(ModuleChecksTest, HeaderRulesRewriteTheHeadersARequestSends) {
  struct Row {
    const char* name;
    const char* url;
    const char* headers;
    int32_t result;
    std::vector<std::string> lines;  // the request's lines after the scan
  };
  const Row rows[] = {
      {"a .test host's Referer is replaced", "http://www.shop.test/a", "Referer: http://secret.test/x\r\n",
       XRSM_FLOW_HEADERS_REWRITTEN,
       {"GET /a HTTP/1.1", "Host: www.shop.test", "Referer: http://proxy.invalid/", "User-Agent: test"}},
      {"DNT is set for every host that sends it", "http://www.example.com/", "DNT: 0\r\n",
       XRSM_FLOW_HEADERS_REWRITTEN, {"GET / HTTP/1.1", "Host: www.example.com", "DNT: 1", "User-Agent: test"}},
      {"no header a rule sets: nothing is added, the request passes", "http://www.shop.test/b", "",
       XRSM_FLOW_PASS, {"GET /b HTTP/1.1", "Host: www.shop.test", "User-Agent: test"}},
      {"a Referer to a host no rule names stays", "http://www.example.com/c", "Referer: http://a.example.com/\r\n",
       XRSM_FLOW_PASS, {"GET /c HTTP/1.1", "Host: www.example.com", "Referer: http://a.example.com/", "User-Agent: test"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // User-Agent follows the row's own header in each request. No rule here touches it, so it
    // shows that a rewrite leaves its neighbours and their order alone.
    ScannedTransaction transaction(Memory(), row.url, RequestText("GET", row.url, std::string(row.headers) + "User-Agent: test\r\n"));
    EXPECT_EQ(transaction.Scan(module(), Context(), XRSM_TXN_HEADER_PHASE), row.result);
    EXPECT_EQ(transaction.Lines(), row.lines);
  }
  const auto checks = LogLines(services::LogKind::kChecks);
  const auto rewrites = Records(checks, "header-rewrite");
  // The two rewritten rows come first in the table, so the records can be matched to them by
  // index; the passing rows must add none.
  ASSERT_EQ(rewrites.size(), 2u);
  EXPECT_TRUE(HasField(rewrites[0], "rules", "[\"quiet-referer\"]")) << rewrites[0];
  EXPECT_TRUE(HasField(rewrites[1], "rules", "[\"do-not-track\"]")) << rewrites[1];
  // The module's own line about each rewrite.
  const auto lines = Records(checks, "log-line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(HasField(lines[0], "component", "\"header-rewrite\"")) << lines[0];
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xrsm::servicestest

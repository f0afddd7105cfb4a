// What the module posts becomes one JSON line in the log of its kind, every
// field read within its record, texts made valid UTF-8.
#include <array>
#include <cstring>
#include <string>

#include "feedback/QDR_XrProxy_URLF_Msg.pb.h"
#include "host/json_line.h"
#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

using services::LogKind;

// Start without a policy argument uses the fixture's default, so these tests do not depend on the
// example policy.
class LogsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Start();
  }
};

// N is taken from the array itself, so no size is passed. At most N - 1 units are copied and no
// terminator is written: the field must be zeroed beforehand, as the records here are by their {}
// initialisers.
template <size_t N>
void PutWide(xrsm_u16 (&a_field)[N], std::u16string_view a_text) {
  std::copy(a_text.begin(), a_text.begin() + std::min(a_text.size(), N - 1), a_field);
}

// Three different entry points feed one log. The lines are checked by index, so the order of the
// posts below must match the order of the checks.
TEST_F(LogsTest, UrlFilterRecordsLinesAndNoticesGoToTheUrlFilterLog) {
  UrlFilterLogRecord record{};
  PutWide(record.common.displayUrl, u"http://ads.example/\u00e9");
  record.common.logNumber = 12;
  PutWide(record.common.groupCode, u"AV");
  PutWide(record.common.groupName, u"Advertising");
  record.common.score = 40;
  std::strcpy(record.common.urlIp, "192.0.2.1");
  record.common.blockReason = 2;
  record.common.refused = 1;
  record.common.processPartKind = XRSM_LOG_PROCESS_IDS;
  record.common.processId = 77;
  const uint64_t listCount = 3;
  // The count is copied bytewise in the host's byte order, and the log must show it as the plain
  // number 3.
  std::memcpy(record.list.listCount, &listCount, sizeof(listCount));
  EXPECT_EQ(table().PostKindRecord(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER, XRSM_RECORD_URLF_LOG, &record,
                                   sizeof(record)),
            XRSM_OK);
  EXPECT_EQ(table().PostLogLine(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER, u"12|http://ads.example/|A|B", 5),
            XRSM_OK);
  UrlFilterNotice notice{};
  notice.noticeValue = 7;
  std::strcpy(notice.noticeText, "ads are refused here");
  EXPECT_EQ(table().PostNotice(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER, 0, &notice), XRSM_OK);

  const auto lines = LogLines(LogKind::kUrlFilter);
  // This stops the test when a line is missing, before the indexing below could run past the end.
  ASSERT_EQ(lines.size(), 3u);
  // HasField compares with the raw JSON value, so texts carry their own quotes while numbers, true
  // and null stand bare.
  EXPECT_TRUE(HasField(lines[0], "record", "\"url-filter-log\"")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "url", "\"http://ads.example/\u00e9\"")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "groupName", "\"Advertising\"")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "refused", "true")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "listCount", "3")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "recordKind", "3")) << lines[0];
  EXPECT_TRUE(HasField(lines[1], "line", "\"12|http://ads.example/|A|B\"")) << lines[1];
  EXPECT_TRUE(HasField(lines[1], "argument", "5")) << lines[1];
  EXPECT_TRUE(HasField(lines[2], "noticeText", "\"ads are refused here\"")) << lines[2];
}

TEST_F(LogsTest, DownloadsAreLoggedWithTheirDigestAndListing) {
  DownloadFileRecord record{};
  const std::u16string url = u"http://files.test/setup.exe";
  // The record holds only a pointer, so the string must outlive the PostDigest calls.
  record.url = url.c_str();
  record.originUrl = url.c_str();
  record.size = 16;
  record.processId = 9;
  // This digest is the one expected to come back as "test-listed". The log writes each byte as two
  // lower-case hex digits, so 0x6e, 0x22 begins "6e22" and the 20 bytes give 40 digits.
  const uint8_t listed[20] = {0x6e, 0x22, 0x1f, 0x48, 0xc6, 0x90, 0x69, 0x55, 0xf4, 0x69,
                              0xee, 0x81, 0x98, 0x8b, 0x18, 0xd3, 0xe8, 0xe0, 0x89, 0xc6};
  std::memcpy(record.sha1, listed, sizeof(listed));
  EXPECT_EQ(table().PostDigest(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DOWNLOAD_SCAN, 0, &record), XRSM_OK);
  // The same record is posted again without a URL and with a digest that is not listed. Both
  // fields must then be JSON null rather than an empty text, and the post must still succeed.
  record.url = nullptr;
  std::memset(record.sha1, 0x11, sizeof(record.sha1));
  EXPECT_EQ(table().PostDigest(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DOWNLOAD_SCAN, 0, &record), XRSM_OK);
  XrsmDownloadReportRecord report{};
  report.time = 1700000000;
  PutWide(report.url, u"http://files.test/tool.msi");
  // The record kind picks the log here, not the component: the URL filter posts this report, yet
  // it lands among the downloads, whereas its XRSM_RECORD_URLF_LOG record goes to the URL filter
  // log.
  EXPECT_EQ(table().PostKindRecord(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER, XRSM_RECORD_DOWNLOAD_REPORT, &report,
                                   sizeof(report)),
            XRSM_OK);

  const auto lines = LogLines(LogKind::kDownloads);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(HasField(lines[0], "url", "\"http://files.test/setup.exe\"")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "sha1", "\"6e221f48c6906955f469ee81988b18d3e8e089c6\"")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "listed", "\"test-listed\"")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "size", "16")) << lines[0];
  EXPECT_TRUE(HasField(lines[1], "url", "null")) << lines[1];
  EXPECT_TRUE(HasField(lines[1], "listed", "null")) << lines[1];
  EXPECT_TRUE(HasField(lines[2], "record", "\"download-report\"")) << lines[2];
  EXPECT_TRUE(HasField(lines[2], "url", "\"http://files.test/tool.msi\"")) << lines[2];
}

// One report is sent twice, first with true sizes and one bad range, then with sizes that do not
// fit. A bad part costs only its own field: both calls return XRSM_OK and both lines are written.
TEST_F(LogsTest, TransactionReportsAreReadWithinTheirStatedSizes) {
  const std::string url = "http://news.test/a/b";
  XrsmVerdictBlock verdict{};
  verdict.result = 2;
  verdict.refused = 1;
  PutWide(verdict.groupCode, u"NW");
  XrsmTransactionReport report{};
  report.reportSize = sizeof(report);
  report.processId = 5;
  // Only the second address gets a family. The first stays zeroed and must be logged as null.
  report.secondAddress.family = XRSM_AF_INET;
  const uint8_t address[4] = {192, 0, 2, 9};
  std::memcpy(report.secondAddress.address, address, sizeof(address));
  report.flowResult = 2;
  report.url = url.c_str();
  // The stated size counts the terminator: the URL has 20 characters, so this is 21.
  report.urlSize = url.size() + 1;
  report.hostOffset = 7;
  report.hostLength = 9;
  report.pathOffset = 16;
  report.pathLength = 400;  // beyond the URL: left out
  report.verdict = &verdict;
  report.verdictSize = sizeof(verdict);
  EXPECT_EQ(table().ReportTransaction(&report), XRSM_OK);
  report.urlSize = 1u << 30;  // an impossible size: the URL is not read
  // Twelve bytes cannot hold the verdict block, so the second line must have no verdict even
  // though the pointer is still set.
  report.verdictSize = 12;
  EXPECT_EQ(table().ReportTransaction(&report), XRSM_OK);

  const auto lines = LogLines(LogKind::kTransactions);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(HasField(lines[0], "url", "\"http://news.test/a/b\"")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "host", "\"news.test\"")) << lines[0];
  // A range that does not fit drops the field altogether, unlike an address without a family,
  // which is written as null.
  EXPECT_EQ(lines[0].find("\"path\""), std::string::npos) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "secondAddress", "\"192.0.2.9\"")) << lines[0];
  EXPECT_TRUE(HasField(lines[0], "firstAddress", "null")) << lines[0];
  // The verdict is a nested object, so the search covers its opening and its first two members in
  // their written order.
  EXPECT_NE(lines[0].find("\"verdict\":{\"result\":2,\"refused\":true"), std::string::npos) << lines[0];
  // An unread URL gives an empty text, not null.
  EXPECT_TRUE(HasField(lines[1], "url", "\"\"")) << lines[1];
  EXPECT_EQ(lines[1].find("\"verdict\""), std::string::npos) << lines[1];
}

TEST_F(LogsTest, TransactionAddressesAreWrittenAsTheirUsualTexts) {
  struct Row {
    const char* name;
    uint32_t family;
    std::array<uint8_t, 16> address;
    const char* text;  // the field's JSON value
  };
  // An IPv4 row fills only the first four bytes, and the rest of the array is zero. The last row
  // carries the bytes of an IPv4 address but family 0, so the family alone must decide that
  // nothing is formatted.
  const Row rows[] = {
      {"IPv4 of one-digit parts", XRSM_AF_INET, {0, 0, 0, 0}, "\"0.0.0.0\""},
      {"IPv4 of three-digit parts", XRSM_AF_INET, {255, 255, 255, 255}, "\"255.255.255.255\""},
      {"IPv4 with a zero inside a part", XRSM_AF_INET, {10, 100, 20, 7}, "\"10.100.20.7\""},
      {"IPv6", XRSM_AF_INET6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "\"2001:db8::1\""},
      {"no family", 0, {127, 0, 0, 1}, "null"},
  };
  for (const Row& row : rows) {
    // A fresh zeroed report for each row keeps one row's family and bytes out of the next.
    XrsmTransactionReport report{};
    report.reportSize = sizeof(report);
    report.firstAddress.family = row.family;
    std::memcpy(report.firstAddress.address, row.address.data(), row.address.size());
    EXPECT_EQ(table().ReportTransaction(&report), XRSM_OK) << row.name;
  }
  const auto lines = LogLines(LogKind::kTransactions);
  // One line for each row, in row order, is what lets the loop below pair lines and rows by index.
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_TRUE(HasField(lines[i], "firstAddress", rows[i].text)) << rows[i].name << ": " << lines[i];
  }
}

TEST_F(LogsTest, ChecksErrorsFeedbackAndUnknownRecordsHaveLogsOfTheirOwn) {
  XrsmDestinationRecord destination{};
  PutWide(destination.displayUrl, u"http://10.0.0.1/");
  PutWide(destination.address, u"10.0.0.1");
  EXPECT_EQ(table().PostRecord(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DESTINATION, &destination, sizeof(destination)), XRSM_OK);
  PostedContentRecord posted{};
  PutWide(posted.name, u"card-number");
  posted.value = 2;
  EXPECT_EQ(table().PostRecord(XRSM_KIND_CONTEXT, XRSM_COMPONENT_POSTED_CONTENT, &posted, sizeof(posted)), XRSM_OK);
  // Ten bytes match no destination record. The post still returns XRSM_OK, but the data goes to
  // the error log as an unknown record with its size instead of to the checks.
  const char junk[10] = {};
  EXPECT_EQ(table().PostRecord(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DESTINATION, junk, sizeof(junk)), XRSM_OK);
  table().ReportError(XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, XRSM_E_NO_MEMORY);
  const uint8_t message[] = {0x0d, 0x06, 0x00, 0x00, 0x00};
  EXPECT_EQ(table().SubmitFeedback(message, sizeof(message), "Unknown_Record"), XRSM_OK);
  // The second form sends the same message with a process path, which must appear as UTF-8 in its
  // line.
  EXPECT_EQ(table().SubmitFeedbackEx(message, sizeof(message), "Unknown_Record", u"/usr/bin/client"), XRSM_OK);

  const auto checks = LogLines(LogKind::kChecks);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(HasField(checks[0], "address", "\"10.0.0.1\"")) << checks[0];
  EXPECT_TRUE(HasField(checks[1], "name", "\"card-number\"")) << checks[1];
  const auto errors = LogLines(LogKind::kErrors);
  // The error log receives two kinds of line here, so each is picked out by its record name and
  // not by position.
  const auto unknown = Records(errors, "unknown-record");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_TRUE(HasField(unknown[0], "size", "10")) << unknown[0];
  const auto reported = Records(errors, "module-error");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(HasField(reported[0], "code", "-7")) << reported[0];
  const auto feedback = LogLines(LogKind::kFeedback);
  ASSERT_EQ(feedback.size(), 2u);
  EXPECT_TRUE(HasField(feedback[0], "hex", "\"0d06000000\"")) << feedback[0];
  // Without a schema for the name the bytes are kept as hex next to the reason, so the feedback is
  // not lost.
  EXPECT_TRUE(HasField(feedback[0], "problem", "\"no schema has this record name\"")) << feedback[0];
  EXPECT_TRUE(HasField(feedback[1], "processPath", "\"/usr/bin/client\"")) << feedback[1];
}

TEST_F(LogsTest, FeedbackRecordsAreDecodedThroughTheModuleSchemas) {
  halvor::cs::feedback::module::XrProxy_URLF_ADV_INFO info;
  info.set_moduleid(6);
  info.set_moduleversion("EE_Vantle_1.0.0.0");
  info.set_url("http://casino.test/");
  info.set_urlip("192.0.2.4");
  info.set_processimagesize(0);
  info.set_processimagesha1(std::string(20, '\0'));
  info.set_processimagefilepath("");
  info.set_processid(0);
  info.set_blockreason(128);
  info.set_categorycode("GB");
  info.set_ksvscore(0);
  info.set_ksvscorethreshold(0);
  info.set_credlevel(0);
  info.set_hitcount(1);
  // SerializeAsString expects the required fields to be set, so a schema with a new required field
  // needs a setter above.
  const std::string bytes = info.SerializeAsString();
  // This points into the string, so bytes must stay alive and unchanged until the last use of
  // data.
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(table().SubmitFeedback(data, static_cast<uint32_t>(bytes.size()), XRSM_FEEDBACK_URLF_RECORD_NAME), XRSM_OK);
  // Cut short, the required fields are missing: shown as bytes.
  EXPECT_EQ(table().SubmitFeedback(data, 5, XRSM_FEEDBACK_URLF_RECORD_NAME), XRSM_OK);

  const auto lines = LogLines(LogKind::kFeedback);
  ASSERT_EQ(lines.size(), 2u);
  // The JSON keys keep the schema's spelling, while protobuf's C++ setters are lower case:
  // set_moduleid fills "ModuleId".
  EXPECT_NE(lines[0].find("\"message\":{\"ModuleId\":6,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"URL\":\"http://casino.test/\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"CategoryCode\":\"GB\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"HitCount\":1"), std::string::npos) << lines[0];
  // Only the five bytes submitted may appear, so the expected hex is built from the same pointer
  // and length.
  EXPECT_TRUE(HasField(lines[1], "hex", "\"" + services::HexOf(data, 5) + "\"")) << lines[1];
  EXPECT_NE(lines[1].find("\"problem\":\"lacks required fields: "), std::string::npos) << lines[1];
}

TEST(JsonLineTest, EveryTextBecomesValidJson) {
  // Each byte that fits no valid sequence becomes its own U+FFFD, written EF BF BD. The overlong
  // pair C0 AF therefore gives two and the encoded surrogate ED A0 80 gives three, while a lead
  // byte cut off at the end gives one.
  const std::pair<std::string, std::string> rows[] = {
      {"plain", "\"plain\""},
      {"quote \" and \\", "\"quote \\\" and \\\\\""},
      {"line\nbreak\ttab\x01", "\"line\\nbreak\\ttab\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"cut \xc3", "\"cut \xef\xbf\xbd\""},
      {"overlong \xc0\xaf", "\"overlong \xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& [text, json] : rows) EXPECT_EQ(services::JsonString(text), json) << text;
  // A high surrogate with no low one behind it becomes U+FFFD and the "b" after it survives. The
  // length 4 includes the zero, which must end the text and not be copied into it.
  const char16_t unpaired[] = {u'a', 0xD800, u'b', 0};
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(services::Utf16ToUtf8(unpaired, 4), "a\xef\xbf\xbd" "b");
  // The two halves combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in
  // UTF-8. Converting each half alone would give two replacement characters.
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(services::Utf16ToUtf8(pair, 3), "\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace xrsm::servicestest

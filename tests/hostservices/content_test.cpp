// The content check (512) and the scanning of stored download files, by
// libclamav over the test policy's signature database, which knows the
// standard anti-virus test file.
#include <cstring>
#include <fstream>
#include <string>

#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

// The standard anti-virus test file, put together here so that no file of
// the tree holds it.
std::string TestVirus() {
  // Joined with + at run time. Two literals side by side are one literal to the language, and the
  // built test would then hold the whole text.
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// Runs each test against started services. Send plays one context talking to the content check,
// and WriteFile puts a file to scan into the fixture's runtime folder.
class ContentTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    Start();
  }

  // Sends pieces through one handle, as one context does; the answers.
  std::vector<int32_t> Send(const std::vector<std::pair<int32_t, std::string>>& a_pieces) {
    // One handle carries all the pieces, because what an early piece says is used later: the URL
    // sent first appears in the finding for a body. Another call of Send opens a handle of its
    // own.
    const XrsmHandle handle = table().OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_CONTENT_CHECK);
    std::vector<int32_t> answers;
    for (const auto& [type, bytes] : a_pieces) {
      ComponentRequest request{type, XRSM_REQUEST_VERSION, static_cast<uint32_t>(bytes.size()), 0, bytes.data(), {}};
      ComponentOutput output{};
      // One answer is stored per piece, so answer i belongs to piece i.
      answers.push_back(table().CallComponent(handle, &request, &output));
      EXPECT_EQ(output.data, nullptr) << "the content check answers by its result alone";
      table().FreeOutput(handle, &output);
    }
    table().CloseComponent(handle);
    return answers;
  }

  std::string WriteFile(const std::string& a_name, const std::string& a_bytes) {
    const std::string path = runtime() + "/" + a_name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a scan.
    std::ofstream(path, std::ios::binary) << a_bytes;
    return path;
  }
};

TEST_F(ContentTest, BodiesHoldingASignatureAreRefused) {
  const std::string end(4, '\0');
  const std::vector<int32_t> answers = Send({
      {XRSM_CONTENT_PIECE_URL, "http://files.test/eicar.com"},
      {XRSM_CONTENT_PIECE_REQUEST_HEADERS, "GET /eicar.com HTTP/1.1\r\nHost: files.test\r\n\r\n"},
      {XRSM_CONTENT_PIECE_RESPONSE_HEADERS, "HTTP/1.1 200 OK\r\n\r\n"},
      {XRSM_CONTENT_PIECE_PROCESS_ID, "77"},
      {XRSM_CONTENT_PIECE_THREAD_ID, "78"},
      {XRSM_CONTENT_PIECE_RESPONSE_BODY, "clean page"},
      {XRSM_CONTENT_PIECE_RESPONSE_BODY, TestVirus()},
      {XRSM_CONTENT_PIECE_REQUEST_BODY, "prefix " + TestVirus() + " suffix"},
      {XRSM_CONTENT_PIECE_END, end},
  });
  // Only the two bodies with the test file are refused, one of them with text on both sides of it.
  // The "eicar.com" in the URL and request headers counts for nothing, and the 0 at the end shows
  // that a refusal is not repeated for the next piece.
  const std::vector<int32_t> expected = {0, 0, 0, 0, 0, 0, XRSM_CONTENT_ANSWER_REFUSE, XRSM_CONTENT_ANSWER_REFUSE, 0};
  EXPECT_EQ(answers, expected);
  const auto findings = Records(LogLines(services::LogKind::kChecks), "content-finding");
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_TRUE(HasField(findings[0], "url", "\"http://files.test/eicar.com\"")) << findings[0];
  // libclamav adds ".UNOFFICIAL" to names from databases that are not its publisher's own, so the
  // database itself holds the name without it.
  EXPECT_TRUE(HasField(findings[0], "signature", "\"Xrsm.Test.EICAR.UNOFFICIAL\"")) << findings[0];
  EXPECT_TRUE(HasField(findings[0], "piece", "\"response body\"")) << findings[0];
}

TEST_F(ContentTest, AReportingPolicyReportsInsteadOfRefusing) {
  // The file is replaced as a whole, so the database line has to be repeated. Without it there
  // would be no engine and nothing to report.
  WritePolicyFile("services.conf", "content_databases = signatures\ncontent_check_answer = report\n");
  ASSERT_TRUE(services().Reload().applied);
  EXPECT_EQ(Send({{XRSM_CONTENT_PIECE_RESPONSE_BODY, TestVirus()}}),
            std::vector<int32_t>{XRSM_CONTENT_ANSWER_REPORT});
}

TEST_F(ContentTest, WithoutDatabasesNothingIsRefused) {
  // Scanning is asked for but no database is named.
  WritePolicyFile("services.conf", "scan_download_files = on\n");
  ASSERT_TRUE(services().Reload().applied);
  EXPECT_EQ(Send({{XRSM_CONTENT_PIECE_RESPONSE_BODY, TestVirus()}}), std::vector<int32_t>{0});
  const services::FileScanResult result = services().ScanDownloadFile(WriteFile("v.com", TestVirus()), "http://x.test/");
  // An error, not kClean: a file nobody could scan must not pass for one that was found clean. The
  // content check above answers 0 in the same state.
  EXPECT_EQ(result.kind, services::FileScanResult::Kind::kError);
  EXPECT_NE(result.detail.find("no content engine"), std::string::npos) << result.detail;
}

TEST_F(ContentTest, StoredDownloadFilesAreScannedAndCheckedAgainstTheSha1List) {
  struct Row {
    const char* name;
    std::string bytes;
    services::FileScanResult::Kind kind;
    const char* detail;
    const char* listed;
  };
  // Verdict and list are independent: "listed.bin" is on the SHA-1 list and still comes back as
  // kClean, with the list's name in its own field.
  const Row rows[] = {
      {"virus.com", TestVirus(), services::FileScanResult::Kind::kInfected, "Xrsm.Test.EICAR.UNOFFICIAL", ""},
      {"plain.txt", "just text\n", services::FileScanResult::Kind::kClean, "", ""},
      {"listed.bin", "listed download\n", services::FileScanResult::Kind::kClean, "", "test-listed"},
  };
  for (const Row& row : rows) {
    const services::FileScanResult result =
        services().ScanDownloadFile(WriteFile(row.name, row.bytes), std::string("http://files.test/") + row.name);
    EXPECT_EQ(result.kind, row.kind) << row.name;
    EXPECT_EQ(result.detail, row.detail) << row.name;
    EXPECT_EQ(result.listed, row.listed) << row.name;
    // SHA-1 has 20 bytes, written as 40 hexadecimal digits, and it is given for infected files as
    // well.
    EXPECT_EQ(result.sha1.size(), 40u) << row.name;
  }
  const services::FileScanResult missing = services().ScanDownloadFile(runtime() + "/none", "http://files.test/none");
  EXPECT_EQ(missing.kind, services::FileScanResult::Kind::kError);
  const auto scans = Records(LogLines(services::LogKind::kDownloads), "file-scan");
  // Three rows and the missing file: a scan that ends in an error is logged too.
  ASSERT_EQ(scans.size(), 4u);
  EXPECT_TRUE(HasField(scans[0], "verdict", "\"infected\"")) << scans[0];
  // The digest of the bytes "listed download\n". Changing them in the table changes the digest,
  // and the file would no longer match the policy's list.
  EXPECT_TRUE(HasField(scans[2], "sha1", "\"6e221f48c6906955f469ee81988b18d3e8e089c6\"")) << scans[2];
  EXPECT_TRUE(HasField(scans[2], "listed", "\"test-listed\"")) << scans[2];
}

TEST_F(ContentTest, FileScanningIsOnlyDoneWhenThePolicyAsks) {
  // The reverse of the test without databases: signatures are there, but nothing asks for files to
  // be scanned.
  WritePolicyFile("services.conf", "content_databases = signatures\n");
  ASSERT_TRUE(services().Reload().applied);
  EXPECT_FALSE(services().ScansDownloadFiles());
  // Even the test virus gives kNotAsked, which callers can tell from both a clean file and a
  // failed scan.
  EXPECT_EQ(services().ScanDownloadFile(WriteFile("v.com", TestVirus()), "http://x.test/").kind,
            services::FileScanResult::Kind::kNotAsked);
}

}  // namespace
}  // namespace xrsm::servicestest

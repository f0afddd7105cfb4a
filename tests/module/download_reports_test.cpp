// Download scanning as a scan context runs it with the real scan manager:
// what the host receives (PostDigest records, ReportError codes), origin
// URLs through the redirect trace, and a working folder that shutdown
// leaves empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "hostkit/message.h"
#include "hostkit/settings.h"
#include "http/scan_data.h"
#include "module/scan_context.h"
#include "module/scan_manager.h"
#include "test_digests.h"
#include "test_files.h"
#include "test_folders.h"
#include "urlfilter/url_trace.h"
#include "xrsm/download.h"

namespace Vantle {
namespace {

namespace fs = std::filesystem;
namespace hk = xrsm::hostkit;

// Message puts this URL on each response it builds, and it is the last hop of
// RedirectToTheDownload. The tests expect it back in the url of a posted record, also for items
// inside an archive.
const std::string kDownloadUrl = "http://cdn.example/files/setup.exe";
const std::string kStartUrl = "http://www.example/get-setup";

using xrsm::testfiles::Sha1Hex;
std::string Fixture(const std::string& a_name) { return xrsm::testfiles::ReadTestData("downloads/" + a_name); }
using xrsm::testfiles::Gzip;
using xrsm::testfiles::HexOfDigest;

// One recorded PostDigest call in comparable form. The two URLs come from the strings the fake
// host kept beside the record, the other fields from the DownloadFileRecord bytes, with the digest
// turned into hex text.
struct Posted {
  std::u16string url;
  std::u16string originUrl;
  std::string sha1;
  uint32_t size;
  uint64_t listCount;
};

// Gives each test a manager initialised against the fake host and one context whose only component
// is download scanning. TearDown repeats the empty-folder check after each test, so a stored body
// that outlives the exit fails the test that left it.
class DownloadReportsTest : public xrsm::fakehost::FakeHostTest {
 protected:
  void SetUp() override {
    FakeHostTest::SetUp();
    hk::ModuleSettings settings;
    settings.downloadScanOn = true;
    // 1 << 20 is 1048576 bytes. ResultsOutsideTheSizeLimitsAreNotReported decodes to 1048578
    // bytes, two more than this.
    settings.download.maxScanFileSize = 1 << 20;
    fake.ServeSettings(settings);
    ASSERT_EQ(m_manager.Init(fake.Table()), XRSM_OK);
    const XrsmContextRecord record{XRSM_KIND_CONTEXT, XRSM_COMPONENT_DOWNLOAD_SCAN, 0};
    m_context = m_manager.CreateContext(&record);
    ASSERT_NE(m_context, nullptr);
    // Drops the calls made during start-up and context creation, so that the counts in a test
    // start from zero.
    fake.ClearCalls();
  }

  void TearDown() override {
    // The exit has to come before the folder check, because stored gzip bodies may wait for it to
    // be removed. A test that already called Exit gets here with a null m_context, so the context
    // is not freed twice, while the manager's own Exit runs a second time.
    Exit();
    EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
    FakeHostTest::TearDown();
  }

  // Frees the context, as a host does before XrsmExit, then exits.
  void Exit() {
    if (m_context != nullptr) m_manager.FreeContext(reinterpret_cast<uint64_t>(m_context));
    m_context = nullptr;
    m_manager.Exit();
  }

  // Builds a response in its body phase: a status line, one piece for each header, then the body.
  // A header is passed as a whole line, such as "Content-Encoding: gzip". The body goes in as
  // given, so the caller compresses it first when the header says so.
  std::unique_ptr<CHttpScanData> Message(const std::string& a_body, std::vector<std::string> a_headers = {}) {
    const hk::HostMemory memory = xrsm::fakehost::FakeHost::TestMemory();
    std::vector<hk::PieceContent> pieces = {hk::StatusLine("HTTP/1.1 200 OK")};
    for (const std::string& header : a_headers) pieces.push_back(hk::HeaderLine(header));
    pieces.push_back(hk::MemoryBody(a_body));
    hk::RecordFields fields;
    fields.direction = XRSM_DIRECTION_RESPONSE;
    fields.flags = XRSM_TXN_BODY_PHASE;
    fields.url = kDownloadUrl;
    fields.processId = 31;
    fields.threadId = 32;
    fields.typeBits = 1;
    // Gives the record the digest bytes 1 to 20, which read 0102...1314 in hex. They have no
    // relation to the body, so a test can tell a digest copied from the record from one computed
    // over the content.
    for (uint8_t i = 0; i < 20; ++i) fields.digest[i] = static_cast<uint8_t>(i + 1);
    XrsmTransactionRecord* record = hk::BuildRecord(memory, fields, hk::BuildChain(memory, pieces));
    // ASSERT macros return without a value and so cannot be used in a function that returns one.
    // The exception ends the test instead.
    if (record == nullptr) throw std::runtime_error("record not built");
    return std::make_unique<CHttpScanData>(fake.Table()->Allocate, fake.Table()->Free, record);
  }

  // Also checks, for each call, that it names the context kind and the download component, so the
  // tests need not repeat that.
  std::vector<Posted> PostedRecords() const {
    std::vector<Posted> posted;
    for (const auto& call : fake.Calls("PostDigest")) {
      EXPECT_EQ(call.Arg(0), XRSM_KIND_CONTEXT);
      EXPECT_EQ(call.Arg(1), XRSM_COMPONENT_DOWNLOAD_SCAN);
      const auto record = call.As<DownloadFileRecord>();
      posted.push_back(Posted{call.wide, call.originUrl, HexOfDigest(record.sha1), record.size, record.listCount});
    }
    return posted;
  }

  std::string WorkingFolder() const { return dataFolder().string() + "/HFE/"; }
  std::vector<std::string> WorkingFolderEntries() const { return xrsm::testfiles::EntriesBelow(WorkingFolder()); }

  // Records two hops, start to mirror and mirror to download, so that the expected origin is the
  // start URL and not the mirror. The ASSERT leaves only this helper; the calling test goes on.
  void RedirectToTheDownload() {
    const std::shared_ptr<CUrlTrace> trace = m_manager.GetRedirectCache();
    ASSERT_NE(trace, nullptr);
    trace->AddRedirect(kStartUrl, "http://mirror.example/setup");
    trace->AddRedirect("http://mirror.example/setup", kDownloadUrl);
  }

  CHttpScanManager m_manager;
  CHttpScanContext* m_context = nullptr;
};

// There is no wait before the records are read, so the report has to be made before
// ScanCompressedContent returns. The digest is the one Message put in the record, the size is that
// of the 23-byte body, and nothing is stored in the working folder.
TEST_F(DownloadReportsTest, DirectReportCarriesTheHostDigestAndTheBodySize) {
  RedirectToTheDownload();
  auto message = Message("MZ direct download body");
  m_context->ScanCompressedContent(*message);
  const std::vector<Posted> posted = PostedRecords();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].url, u"http://cdn.example/files/setup.exe");
  EXPECT_EQ(posted[0].originUrl, u"http://www.example/get-setup");
  EXPECT_EQ(posted[0].sha1, "0102030405060708090a0b0c0d0e0f1011121314");
  EXPECT_EQ(posted[0].size, std::string("MZ direct download body").size());
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
}

TEST_F(DownloadReportsTest, GzipExecutableIsReportedAsDecoded) {
  RedirectToTheDownload();
  const std::string program = "MZ" + std::string(5000, 'p');
  auto message = Message(Gzip(program), {"Content-Encoding: gzip"});
  m_context->ScanCompressedContent(*message);
  // The decoded body is reported asynchronously, hence the wait. The digest and size must then be
  // those of the 5002 decoded bytes, not the record's digest or the compressed length.
  ASSERT_TRUE(fake.WaitForCalls("PostDigest", 1));
  const std::vector<Posted> posted = PostedRecords();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].sha1, Sha1Hex(program));
  EXPECT_EQ(posted[0].size, program.size());
  EXPECT_EQ(posted[0].listCount, 0u);
  EXPECT_EQ(posted[0].originUrl, u"http://www.example/get-setup");
  // The stored body waits for its task's entry to be purged, which
  // shutdown does (TearDown checks the folder after Exit).
  EXPECT_EQ(WorkingFolderEntries().size(), 1u);
}

TEST_F(DownloadReportsTest, DecodingFailureIsReportedAsAnError) {
  const std::string whole = Gzip("MZ" + std::string(50000, 'x') + "tail");
  // Half of the gzip stream keeps a valid start but loses its end, so decoding begins and then
  // cannot finish.
  auto message = Message(whole.substr(0, whole.size() / 2), {"Content-Encoding: gzip"});
  m_context->ScanCompressedContent(*message);
  ASSERT_TRUE(fake.WaitForCalls("ReportError", 1));
  EXPECT_EQ(fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, -14}).size(), 1u);
  EXPECT_EQ(fake.Count("PostDigest"), 0u);
}

TEST_F(DownloadReportsTest, ResultsOutsideTheSizeLimitsAreNotReported) {
  // Decoded past maxScanFileSize (1 MiB here), and an empty archive item.
  auto large = Message(Gzip("MZ" + std::string(1 << 20, 'z')), {"Content-Encoding: gzip"});
  m_context->ScanCompressedContent(*large);
  auto archive = Message(Fixture("empty_item.zip"));
  m_context->StartArchivedFileScan(*archive);
  ASSERT_TRUE(fake.WaitForCalls("PostDigest", 1));
  // The wait ends at the first record, whichever scan posted it. Counting only after Exit lets a
  // second, unwanted report show up as well.
  Exit();
  const std::vector<Posted> posted = PostedRecords();
  ASSERT_EQ(posted.size(), 1u);  // after.exe alone
  EXPECT_EQ(posted[0].sha1, "a67298ebaedd798ebb95a7cca9f1a3e573bd09e6");
  EXPECT_EQ(posted[0].size, 7u);
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

// Each item of the archive is reported with the archive's own URL and the origin of the whole
// chain. The digests are compared by position, so the two items must be posted in the same order
// on every run.
TEST_F(DownloadReportsTest, ArchiveItemsNameTheRedirectChainsFirstUrl) {
  RedirectToTheDownload();
  auto message = Message(Fixture("kit.tar.gz"));
  m_context->StartArchivedFileScan(*message);
  ASSERT_TRUE(fake.WaitForCalls("PostDigest", 2));
  const std::vector<Posted> posted = PostedRecords();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].sha1, "64e9efdb5dc4ff1f7935ae9c245fea66876748dc");
  EXPECT_EQ(posted[1].sha1, "f12a8fec6bbe9c0f5a536509f405cf22b16a1749");
  for (const Posted& record : posted) {
    EXPECT_EQ(record.url, u"http://cdn.example/files/setup.exe");
    EXPECT_EQ(record.originUrl, u"http://www.example/get-setup");
  }
}

TEST_F(DownloadReportsTest, ShutdownLeavesTheWorkingFolderEmpty) {
  // An archive whose task cleans up after itself, then several gzip
  // executables whose stored bodies wait for a purge. The next submission
  // purges, so the last gzip body can only go with the exit.
  auto archive = Message(Fixture("kit.zip"));
  m_context->StartArchivedFileScan(*archive);
  for (int i = 0; i < 5; ++i) {
    // The message is destroyed at the end of each round, while the wait comes only after the loop.
    // A task still running must therefore not depend on the message staying alive.
    auto message = Message(Gzip("MZ program " + std::to_string(i)), {"Content-Encoding: gzip"});
    m_context->ScanCompressedContent(*message);
  }
  // Five of the seven reports belong to the gzip bodies, the other two to the items of kit.zip.
  ASSERT_TRUE(fake.WaitForCalls("PostDigest", 7));
  // Shows that there is something left to remove; without it the check after Exit could pass on a
  // folder that was never used.
  EXPECT_FALSE(WorkingFolderEntries().empty());
  Exit();
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
}

}  // namespace
}  // namespace Vantle

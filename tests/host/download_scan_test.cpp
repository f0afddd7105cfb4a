// Download scanning through the built library, as a proxy drives it: a
// response's header phase, then its body phase, and the records PostDigest
// receives from the scan thread or from background tasks. Redirects seen
// before the download name the page the user asked for; nothing the
// routes store is left in the working folder once XrsmExit returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "flows_support.h"
#include "test_digests.h"
#include "test_files.h"
#include "test_folders.h"
#include "xrsm/download.h"

namespace xrsm::hosttest {
namespace {

namespace fs = std::filesystem;

// Type bits of a transfer the host marks as a download (the default
// download mask is 1), and of one it does not.
constexpr uint32_t kTypedDownload = 1;
constexpr uint32_t kUntyped = 2;

const std::string kStartUrl = "http://www.example/get-it";
const std::string kMirrorUrl = "http://mirror.example/get-it";

std::string Fixture(const std::string& a_name) { return xrsm::testfiles::ReadTestData("downloads/" + a_name); }
using xrsm::testfiles::Gzip;
using xrsm::testfiles::HexOfDigest;

// One PostDigest record as the host saw it.
struct Posted {
  std::u16string url;
  std::u16string originUrl;
  std::string sha1;
  uint32_t size = 0;
};

bool operator==(const Posted& a_left, const Posted& a_right) {
  return a_left.url == a_right.url && a_left.originUrl == a_right.originUrl && a_left.sha1 == a_right.sha1 &&
         a_left.size == a_right.size;
}

void PrintTo(const Posted& a_posted, std::ostream* a_out) {
  *a_out << a_posted.sha1 << " " << a_posted.size << " url " << std::string(a_posted.url.begin(), a_posted.url.end())
         << " origin " << std::string(a_posted.originUrl.begin(), a_posted.originUrl.end());
}

std::u16string Wide(const std::string& a_ascii) { return std::u16string(a_ascii.begin(), a_ascii.end()); }

class DownloadScan : public FlowsTest {
 protected:
  void StartWith(const hostkit::ModuleSettings& a_settings) {
    Start(a_settings, XRSM_CONTEXT_DOWNLOAD_SCAN);
  }
  static hostkit::ModuleSettings Settings() {
    hostkit::ModuleSettings settings;
    settings.downloadScanOn = true;
    return settings;
  }

  // The host relays a 302 from a_url to a_target.
  void Redirect(const std::string& a_url, const std::string& a_target) {
    FlowTransaction transaction(a_url);
    transaction.SetMessage("HTTP/1.1 302 Found\r\nLocation: " + a_target + "\r\n\r\n", XRSM_DIRECTION_RESPONSE);
    transaction.record().flags = XRSM_TXN_HEADER_PHASE;
    transaction.record().typeBits = 1;
    SetField(transaction.record().redirectTarget, a_target);
    EXPECT_EQ(Scan(transaction), 0);
  }

  // The download at a_url, reached from kStartUrl through a mirror: its
  // header phase, then its body phase with the whole body. Type bits that
  // meet the download mask (1 by default) make it a download the host
  // digested itself, reported directly unless gzip-encoded; other bodies are
  // unpacked when they are archives.
  void Download(const std::string& a_url, const std::string& a_headers, const std::string& a_body,
                uint32_t a_typeBits, FlowTransaction* a_transaction = nullptr) {
    Redirect(kStartUrl, kMirrorUrl);
    Redirect(kMirrorUrl, a_url);
    FlowTransaction local(a_url);
    FlowTransaction& transaction = a_transaction != nullptr ? *a_transaction : local;
    transaction.SetMessage("HTTP/1.1 200 OK\r\n" + a_headers + "\r\n", XRSM_DIRECTION_RESPONSE);
    transaction.record().flags = XRSM_TXN_HEADER_PHASE;
    transaction.record().typeBits = a_typeBits;
    ASSERT_EQ(Scan(transaction), 0);
    transaction.SetMessage("HTTP/1.1 200 OK\r\n" + a_headers + "\r\n" + a_body, XRSM_DIRECTION_RESPONSE);
    transaction.SetPhase(XRSM_TXN_BODY_PHASE);
    ASSERT_EQ(Scan(transaction), 0);
  }

  // Frees the context and stops the module: every task has ended and every
  // entry is purged when this returns.
  void Shutdown() {
    FreeContext(m_context);
    m_context = 0;
    ASSERT_EQ(Exit(), 0);
  }

  std::vector<Posted> PostedRecords() const {
    std::vector<Posted> posted;
    for (const auto& call : fake.Calls("PostDigest")) {
      EXPECT_EQ(call.Arg(0), XRSM_KIND_CONTEXT);
      EXPECT_EQ(call.Arg(1), XRSM_COMPONENT_DOWNLOAD_SCAN);
      const auto record = call.As<DownloadFileRecord>();
      posted.push_back(Posted{call.wide, call.originUrl, HexOfDigest(record.sha1), record.size});
    }
    return posted;
  }

  fs::path WorkingFolder() const { return dataFolder() / "HFE"; }
  std::vector<std::string> Entries(const fs::path& a_folder) const { return xrsm::testfiles::EntriesBelow(a_folder); }

  Posted Expected(const std::string& a_url, const std::string& a_sha1, uint32_t a_size) const {
    return Posted{Wide(a_url), Wide(kStartUrl), a_sha1, a_size};
  }
};

TEST_F(DownloadScan, PlainDownloadIsReportedAtOnceWithTheHostDigest) {
  StartWith(Settings());
  const std::string url = "http://cdn.example/files/setup.exe";
  FlowTransaction transaction(url);
  for (uint8_t i = 0; i < 20; ++i) transaction.record().digest[i] = static_cast<uint8_t>(0xC0 + i);
  void* listEntries[2] = {reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x2000)};
  transaction.record().listCount = 2;
  transaction.record().list = listEntries;
  const std::string body = "MZ" + std::string(999, 'b');
  Download(url, "Content-Type: application/octet-stream\r\n", body, kTypedDownload, &transaction);

  // Reported during the body phase's own call, from the host's thread.
  const auto calls = fake.Calls("PostDigest");
  ASSERT_EQ(calls.size(), 1u);
  const auto record = calls[0].As<DownloadFileRecord>();
  EXPECT_EQ(HexOfDigest(record.sha1), "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3");
  EXPECT_EQ(record.size, body.size());
  EXPECT_EQ(record.listCount, 2u);
  EXPECT_EQ(record.processId, kFlowClient);
  EXPECT_EQ(record.threadId, kFlowThread);
  EXPECT_EQ(record.typeCode, 1u);
  EXPECT_EQ(calls[0].wide, Wide(url));
  EXPECT_EQ(calls[0].originUrl, Wide(kStartUrl));
  EXPECT_EQ(Entries(WorkingFolder()), std::vector<std::string>());
}

TEST_F(DownloadScan, GzipEncodedExecutableIsReportedAsDecoded) {
  StartWith(Settings());
  const std::string url = "http://cdn.example/files/tool.exe";
  const std::string program = "MZ" + std::string(40000, '\x90') + "end of program";
  Download(url, "Content-Encoding: gzip\r\n", Gzip(program), kTypedDownload);
  ASSERT_TRUE(fake.WaitForCalls("PostDigest", 1));
  // The SHA-1 of the decoded program (sha1sum), not of the gzip body.
  EXPECT_EQ(PostedRecords(),
            std::vector<Posted>({Expected(url, "a61ac2a2fc185132ed407d1d49f82db82c8f35a2", 40016)}));
  Shutdown();
  EXPECT_EQ(Entries(WorkingFolder()), std::vector<std::string>());
}

TEST_F(DownloadScan, GzipBodiesThatAreNoExecutableLeaveNothing) {
  StartWith(Settings());
  const struct {
    const char* name;
    std::string decoded;
  } rows[] = {{"text", "<html>a page</html>"}, {"one byte", "M"}, {"nothing", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Download("http://cdn.example/page", "Content-Encoding: gzip\r\n", Gzip(row.decoded), kTypedDownload);
    EXPECT_EQ(Entries(WorkingFolder()), std::vector<std::string>());
  }
  Shutdown();
  EXPECT_EQ(fake.Count("PostDigest"), 0u);
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

TEST_F(DownloadScan, DecodingFailureIsReportedWithMinus14) {
  StartWith(Settings());
  const std::string whole = Gzip("MZ" + std::string(60000, 'x') + "tail");
  Download("http://cdn.example/cut.exe", "Content-Encoding: gzip\r\n", whole.substr(0, whole.size() / 2),
           kTypedDownload);
  ASSERT_TRUE(fake.WaitForCalls("ReportError", 1));
  Shutdown();
  EXPECT_EQ(fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, -14}).size(), 1u);
  EXPECT_EQ(fake.Count("PostDigest"), 0u);
  EXPECT_EQ(Entries(WorkingFolder()), std::vector<std::string>());
}

TEST_F(DownloadScan, ArchivesReportEachExecutableInIndexOrder) {
  StartWith(Settings());
  const std::string kSetup = "64e9efdb5dc4ff1f7935ae9c245fea66876748dc";
  const std::string kTool = "f12a8fec6bbe9c0f5a536509f405cf22b16a1749";
  const std::string kRarTest = "647dc825d818de23f440ce06d1b06ac993c7eb30";
  const struct {
    const char* fixture;
    std::string url;
    std::vector<std::pair<std::string, uint32_t>> items;  // digest, size
  } rows[] = {
      {"kit.zip", "http://cdn.example/kit.zip", {{kSetup, 1402}, {kTool, 252}}},
      {"kit.tar", "http://cdn.example/kit.tar", {{kSetup, 1402}, {kTool, 252}}},
      {"kit.tar.gz", "http://cdn.example/kit.tar.gz", {{kSetup, 1402}, {kTool, 252}}},
      {"kit.7z", "http://cdn.example/kit.7z", {{kTool, 252}, {kSetup, 1402}}},
      {"kit.cab", "http://cdn.example/kit.cab", {{kSetup, 1402}, {kTool, 252}}},
      {"setup.exe.bz2", "http://cdn.example/setup.exe.bz2?from=mirror", {{kSetup, 1402}}},
      {"rar4_exe.rar", "http://cdn.example/old.rar", {{kRarTest, 20}, {kRarTest, 20}}},
      {"rar5_exe.rar",
       "http://cdn.example/new.rar",
       {{"e6d444eac448f176cb9f8a1db5674df32f24e163", 4096}, {"79249e6a3316216a2acd891178fb7477c2519e6a", 4096}}},
  };
  size_t reported = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    Download(row.url, "Content-Type: application/octet-stream\r\n", Fixture(row.fixture), kUntyped);
    ASSERT_TRUE(fake.WaitForCalls("PostDigest", reported + row.items.size()));
    const std::vector<Posted> all = PostedRecords();
    std::vector<Posted> expected;
    for (const auto& [sha1, size] : row.items) expected.push_back(Expected(row.url, sha1, size));
    EXPECT_EQ(std::vector<Posted>(all.begin() + static_cast<std::ptrdiff_t>(reported), all.end()), expected);
    reported = all.size();
  }
  Shutdown();
  EXPECT_EQ(fake.Count("PostDigest"), reported);
  EXPECT_EQ(Entries(WorkingFolder()), std::vector<std::string>());
}

TEST_F(DownloadScan, LimitsHoldAtTheirEdges) {
  const struct {
    const char* name;
    const char* fixture;
    uint32_t maxArchiveItems;
    uint32_t maxScanFileSize;
    size_t reported;
  } rows[] = {
      {"sixty items, fifty listed", "many60.zip", 50, 67108864, 50},
      {"sixty items, all listed", "many60.zip", 60, 67108864, 60},
      {"an item of exactly the size limit", "kit.zip", 50, 1402, 2},
      {"an item one byte over the limit", "kit.zip", 50, 1401, 1},
      {"the archive route off", "kit.zip", 0, 67108864, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A module started anew in the same load for each set of limits.
    hostkit::ModuleSettings settings = Settings();
    settings.download.maxArchiveItems = row.maxArchiveItems;
    settings.download.maxScanFileSize = row.maxScanFileSize;
    StartWith(settings);
    Download("http://cdn.example/bundle.zip", "", Fixture(row.fixture), kUntyped);
    Shutdown();
    const std::vector<Posted> posted = PostedRecords();
    fake.ClearCalls();
    EXPECT_EQ(posted.size(), row.reported);
    if (row.reported >= 50) {
      // e00.exe first and eNN.exe in order: NN+1 runs of 8 bytes after "MZ".
      EXPECT_EQ(posted.front().sha1, "02897040697ea232501e401246d178b2296dedeb");
      for (size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i].size, 2 + 8 * (i + 1)) << i;
    }
    EXPECT_EQ(Entries(WorkingFolder()), std::vector<std::string>());
  }
}

TEST_F(DownloadScan, EmptyItemIsNotReported) {
  StartWith(Settings());
  const std::string url = "http://cdn.example/pair.zip";
  Download(url, "", Fixture("empty_item.zip"), kUntyped);
  Shutdown();
  EXPECT_EQ(PostedRecords(), std::vector<Posted>({Expected(url, "a67298ebaedd798ebb95a7cca9f1a3e573bd09e6", 7)}));
}

TEST_F(DownloadScan, HostileArchivesReportNothingOutsideTheirItems) {
  hostkit::ModuleSettings settings = Settings();
  settings.download.maxScanFileSize = 1 << 20;
  StartWith(settings);
  const std::vector<std::string> before = Entries(dataFolder());
  const std::string honest = "aaecd8f454915067a64e2eb7755975fde8835b1c";
  const std::string throughLink = "bbeafa95c104fc7780dc7f629b73acd32bd2fe79";  // up/through-link.exe, a plain item
  const struct {
    const char* fixture;
    std::vector<std::pair<std::string, uint32_t>> items;
  } rows[] = {
      {"hostile.tar", {{throughLink, 9}, {honest, 8}}},
      {"hostile.zip", {{honest, 8}}},
      {"bomb.zip", {{honest, 8}}},
      {"liar.zip", {{honest, 8}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    fake.ClearCalls();
    const std::string url = std::string("http://cdn.example/") + row.fixture;
    Download(url, "", Fixture(row.fixture), kUntyped);
    ASSERT_TRUE(fake.WaitForCalls("PostDigest", row.items.size()));
    std::vector<Posted> expected;
    for (const auto& [sha1, size] : row.items) expected.push_back(Expected(url, sha1, size));
    EXPECT_EQ(PostedRecords(), expected);
  }
  Shutdown();
  EXPECT_EQ(Entries(WorkingFolder()), std::vector<std::string>());
  // Nothing climbed out: the data folder holds what it held before.
  EXPECT_EQ(Entries(dataFolder()), before);
  EXPECT_FALSE(fs::exists("/tmp/absolute.exe"));
}

TEST_F(DownloadScan, WorkingFolderIsEmptyAfterExit) {
  StartWith(Settings());
  // An archive task removes its files itself; a stored gzip body waits for
  // its task entry to be purged, which the next submission does. Nothing is
  // submitted after the last gzip body, so only the exit can remove it.
  Download("http://cdn.example/kit.zip", "", Fixture("kit.zip"), kUntyped);
  for (int i = 0; i < 4; ++i) {
    Download("http://cdn.example/tool" + std::to_string(i) + ".exe", "Content-Encoding: gzip\r\n",
             Gzip("MZ tool number " + std::to_string(i)), kTypedDownload);
  }
  ASSERT_TRUE(fake.WaitForCalls("PostDigest", 6));
  EXPECT_FALSE(Entries(WorkingFolder()).empty());
  Shutdown();
  EXPECT_EQ(Entries(WorkingFolder()), std::vector<std::string>());
}

}  // namespace
}  // namespace xrsm::hosttest

// The archive route: stored, listed, extracted, digested, and nothing left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/download_scanner.h"
#include "download_fixture.h"
#include "support/trace_capture.h"

namespace DownloadTest {
namespace {

namespace fs = std::filesystem;
using Vantle::CDownloadScanner;
using Vantle::Host;

struct Expected {
  int64_t size;
  std::string sha1;
};

const Expected kSetup{1402, "64e9efdb5dc4ff1f7935ae9c245fea66876748dc"};
const Expected kTool{252, "f12a8fec6bbe9c0f5a536509f405cf22b16a1749"};
const Expected kHonest{8, "aaecd8f454915067a64e2eb7755975fde8835b1c"};
const Expected kAfter{7, "a67298ebaedd798ebb95a7cca9f1a3e573bd09e6"};

class ArchiveRouteTest : public DownloadPipelineTest {
 protected:
  // Runs the route over a fixture of tests/data/downloads and waits for its
  // task; the facts announced, in order.
  std::vector<Expected> Scan(const std::string& a_fixture, const std::string& a_url = "http://h/download") {
    Response response{ReadTestData("downloads/" + a_fixture), {"Content-Type: application/octet-stream"}, a_url};
    auto message = Message(response);
    CDownloadScanner(*services, Host(fake.Table()), kContextKind).StartArchivedFileScan(*message);
    services->Finish();
    std::vector<Expected> facts;
    for (const Vantle::FileScanInfo& info : services->Announced()) {
      EXPECT_EQ(info.errorCode, 0);
      EXPECT_EQ(info.url, a_url);
      EXPECT_EQ(info.kind, kContextKind);
      facts.push_back(Expected{info.size, HexOfDigest(info.digest)});
    }
    return facts;
  }
};

bool operator==(const Expected& a_left, const Expected& a_right) {
  return a_left.size == a_right.size && a_left.sha1 == a_right.sha1;
}

void PrintTo(const Expected& a_facts, std::ostream* a_out) { *a_out << a_facts.size << " " << a_facts.sha1; }

TEST_F(ArchiveRouteTest, EveryFormatReportsItsExecutablesInArchiveOrder) {
  const struct {
    const char* fixture;
    const char* url;
    std::vector<Expected> expected;
  } rows[] = {
      {"kit.zip", "http://h/kit.zip", {kSetup, kTool}},
      {"kit.tar", "http://h/kit.tar", {kSetup, kTool}},
      {"kit.tar.gz", "http://h/kit.tar.gz", {kSetup, kTool}},
      {"kit.7z", "http://h/kit.7z", {kTool, kSetup}},  // 7-Zip stored bin/tool.exe first
      {"kit.cab", "http://h/kit.cab", {kSetup, kTool}},
      {"setup.exe.bz2", "http://h/setup.exe.bz2?mirror=2#top", {kSetup}},
      {"rar5_exe.rar",
       "http://h/set.rar",
       {{4096, "e6d444eac448f176cb9f8a1db5674df32f24e163"}, {4096, "79249e6a3316216a2acd891178fb7477c2519e6a"}}},
      {"rar4_exe.rar",
       "http://h/old.rar",
       {{20, "647dc825d818de23f440ce06d1b06ac993c7eb30"}, {20, "647dc825d818de23f440ce06d1b06ac993c7eb30"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    services = std::make_unique<RecordingServices>(WorkingFolder());
    EXPECT_EQ(Scan(row.fixture, row.url), row.expected);
    EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
  }
}

TEST_F(ArchiveRouteTest, ArchiveTaskLeavesNothingOnceItEnds) {
  auto message = Message(Response{ReadTestData("downloads/kit.zip")});
  CDownloadScanner(*services, Host(fake.Table()), kContextKind).StartArchivedFileScan(*message);
  ASSERT_TRUE(services->WaitForAnnouncements(2));
  // No purge happens here: the task itself removed the archive and the
  // extraction folder.
  EXPECT_TRUE(WaitForEmptyWorkingFolder());
  services->Finish();
}

TEST_F(ArchiveRouteTest, Bzip2NeedsAnExecutableNameInTheUrl) {
  const struct {
    const char* name;
    const char* url;
  } rows[] = {
      {"no .exe.", "http://h/setup.bz2"},
      {"tail with a folder", "http://h/setup.exe.d/../../outside.bz2"},
      {"tail with a backslash", "http://h/setup.exe.x\\..\\outside"},
  };
  for (const auto& row : rows) {
    Vantle::Trace::ScopedTraceCapture capture;
    EXPECT_TRUE(Scan("setup.exe.bz2", row.url).empty()) << row.name;
    EXPECT_EQ(services->Submitted(), 0u) << row.name;
    EXPECT_FALSE(fs::exists(WorkingFolder())) << row.name;
    EXPECT_EQ(EntriesBesideWorkingFolder(), std::vector<std::string>()) << row.name;
    EXPECT_TRUE(capture.Has("download/download_scanner", 16)) << row.name;
  }
}

TEST_F(ArchiveRouteTest, ItemLimitTakesTheFirstInIndexOrder) {
  const struct {
    uint32_t maxArchiveItems;
    size_t announced;
  } rows[] = {{50, 50}, {60, 60}, {1, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.maxArchiveItems);
    services = std::make_unique<RecordingServices>(WorkingFolder());
    services->limits.maxArchiveItems = row.maxArchiveItems;
    const std::vector<Expected> facts = Scan("many60.zip");
    ASSERT_EQ(facts.size(), row.announced);
    EXPECT_EQ(facts.front(), (Expected{10, "02897040697ea232501e401246d178b2296dedeb"}));
    if (row.announced == 50) {
      EXPECT_EQ(facts.back(), (Expected{402, "e0380a678f9ac8460966c5e7e2a0fff08ca053a0"}));
    }
    // eNN.exe holds NN+1 runs of 8 bytes after "MZ": the order shows in the sizes.
    for (size_t i = 0; i < facts.size(); ++i) EXPECT_EQ(facts[i].size, static_cast<int64_t>(2 + 8 * (i + 1))) << i;
  }
}

TEST_F(ArchiveRouteTest, NoItemsWhenTheRouteIsOff) {
  services->limits.maxArchiveItems = 0;
  EXPECT_TRUE(Scan("kit.zip").empty());
  EXPECT_EQ(services->Submitted(), 0u);
  EXPECT_FALSE(fs::exists(WorkingFolder()));
}

TEST_F(ArchiveRouteTest, SizeLimitIsInclusive) {
  const struct {
    uint32_t maxScanFileSize;
    std::vector<Expected> expected;
  } rows[] = {
      {1402, {kSetup, kTool}},
      {1401, {kTool}},
      {251, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.maxScanFileSize);
    services = std::make_unique<RecordingServices>(WorkingFolder());
    services->limits.maxScanFileSize = row.maxScanFileSize;
    EXPECT_EQ(Scan("kit.zip"), row.expected);
    EXPECT_EQ(services->Submitted(), row.expected.empty() ? 0u : 1u);
  }
}

TEST_F(ArchiveRouteTest, OddItemsDoNotHideTheRest) {
  const struct {
    const char* fixture;
    std::vector<Expected> expected;
  } rows[] = {
      // The empty file is announced with size 0 (the report leaves it out).
      {"empty_item.zip", {{0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"}, kAfter}},
      // A folder is no file: it is not extracted, and what follows it is.
      {"folder_named_exe.zip", {kAfter}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    services = std::make_unique<RecordingServices>(WorkingFolder());
    EXPECT_EQ(Scan(row.fixture), row.expected);
  }
}

TEST_F(ArchiveRouteTest, HostileArchivesReportNothingOutsideTheirItems) {
  // The link "up" is never made, so "up/through-link.exe" is a file in a
  // folder of that name inside the extraction folder: an item like any other.
  const Expected throughLink{9, "bbeafa95c104fc7780dc7f629b73acd32bd2fe79"};
  const struct {
    const char* fixture;
    uint32_t maxScanFileSize;
    std::vector<Expected> expected;
  } rows[] = {
      // climbing and absolute names, links, a write through a link
      {"hostile.tar", 67108864, {throughLink, kHonest}},
      {"hostile.zip", 67108864, {kHonest}},  // a climbing name, a link entry
      {"bomb.zip", 1 << 20, {kHonest}},      // 8 MiB declared: past the limit, never extracted
      {"liar.zip", 67108864, {kHonest}},     // declares 100 bytes, inflates to 8 MiB: refused
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    services = std::make_unique<RecordingServices>(WorkingFolder());
    services->limits.maxScanFileSize = row.maxScanFileSize;
    EXPECT_EQ(Scan(row.fixture), row.expected);
    EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
    EXPECT_EQ(EntriesBesideWorkingFolder(), std::vector<std::string>());
    EXPECT_FALSE(fs::exists("/tmp/absolute.exe"));
  }
}

TEST_F(ArchiveRouteTest, BodiesThatAreNoArchiveLeaveNoFile) {
  Vantle::Trace::ScopedTraceCapture capture;
  auto message = Message(Response{"MZ this is no archive at all"});
  CDownloadScanner(*services, Host(fake.Table()), kContextKind).StartArchivedFileScan(*message);
  EXPECT_EQ(services->Submitted(), 0u);
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
  EXPECT_TRUE(capture.Has("download/download_scanner", 13));  // the listing's open failure
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

TEST_F(ArchiveRouteTest, RefusedTaskTakesItsArchiveAlong) {
  services->maxPendingTasks = 0;
  Vantle::Trace::ScopedTraceCapture capture;
  EXPECT_TRUE(Scan("kit.zip").empty());
  EXPECT_EQ(services->Submitted(), 1u);
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
  EXPECT_TRUE(capture.Has("download/download_scanner", 19));
}

TEST_F(ArchiveRouteTest, StoredNameTheFileSystemRefusesIsReported) {
  // The name's tail is plain but longer than a file name may be: storing
  // fails with -8, reported for download scanning.
  const std::string url = "http://h/setup.exe." + std::string(300, 'b');
  EXPECT_TRUE(Scan("setup.exe.bz2", url).empty());
  EXPECT_EQ(fake.CallsWith("ReportError", {kContextKind, XRSM_COMPONENT_DOWNLOAD_SCAN, -8}).size(), 1u);
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
}

}  // namespace
}  // namespace DownloadTest

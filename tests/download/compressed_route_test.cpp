// The direct report and the compressed-content route.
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

// 3014 bytes: the "MZ" that marks an executable, 3000 filler bytes and 12 of text. The repetition
// makes the gzip form much shorter, so a size or digest taken from the wrong form shows at once.
const std::string kExecutable = "MZ" + std::string(3000, '\x90') + "program text";

class CompressedRouteTest : public DownloadPipelineTest {
 protected:
  // In these tests a scanner lives for a single statement, while a task it submitted may still
  // run. Tests therefore wait on the services, not on the scanner.
  CDownloadScanner Scanner() { return CDownloadScanner(*services, Host(fake.Table()), kContextKind); }

  Response GzipResponse(const std::string& a_decoded) {
    return Response{Gzip(a_decoded), {"Content-Type: application/octet-stream", "Content-Encoding: gzip"}};
  }
};

TEST_F(CompressedRouteTest, UnencodedBodyIsReportedDirectlyWithoutAFile) {
  auto message = Message(Response{"MZ plain download", {"Content-Type: application/octet-stream"}});
  // Made-up addresses that are only compared, never followed. They show that the host's list
  // reaches the report as the same pointer and count.
  void* listEntries[3] = {reinterpret_cast<void*>(0x11), reinterpret_cast<void*>(0x22), reinterpret_cast<void*>(0x33)};
  message->GetRecord()->listCount = 3;
  message->GetRecord()->list = listEntries;

  Scanner().ScanCompressedContent(*message);

  const std::vector<DirectReport> reports = services->DirectReports();
  ASSERT_EQ(reports.size(), 1u);
  const DownloadFileRecord& record = reports[0].record;
  EXPECT_EQ(reports[0].url, "http://downloads.example/files/setup.exe");
  // The fixture's file time less 116444736000000000, divided by 10000000: Unix seconds.
  EXPECT_EQ(record.time, 1609459200u);
  EXPECT_EQ(record.processId, 4242u);
  EXPECT_EQ(record.threadId, 77u);
  EXPECT_EQ(record.typeCode, 0x11u);
  EXPECT_EQ(record.listCount, 3u);
  EXPECT_EQ(record.list, listEntries);
  EXPECT_EQ(HexOfDigest(record.sha1), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");  // the host's digest block
  EXPECT_EQ(record.size, std::string("MZ plain download").size());
  EXPECT_EQ(record.reserved12, 0u);
  EXPECT_EQ(record.reserved36, 0u);
  // The direct report arrives within the call itself, so nothing has to be waited for.
  EXPECT_EQ(services->Submitted(), 0u);
  EXPECT_FALSE(fs::exists(WorkingFolder()));
}

TEST_F(CompressedRouteTest, OnlyResponsesAreScanned) {
  Response request{"MZ body", {}};
  request.direction = XRSM_DIRECTION_REQUEST;
  auto message = Message(request);
  Scanner().ScanCompressedContent(*message);
  // Both outcomes are checked, because an unencoded body in a response would give a direct report
  // rather than a task.
  EXPECT_TRUE(services->DirectReports().empty());
  EXPECT_EQ(services->Submitted(), 0u);
}

TEST_F(CompressedRouteTest, GzipExecutableIsDigestedAsDecoded) {
  auto message = Message(GzipResponse(kExecutable));
  Scanner().ScanCompressedContent(*message);
  // The digest is made by a task, so the test has to wait; stopping here on a timeout also keeps
  // the access to the first entry below in range.
  ASSERT_TRUE(services->WaitForAnnouncements(1));

  const std::vector<Vantle::FileScanInfo> announced = services->Announced();
  ASSERT_EQ(announced.size(), 1u);
  const Vantle::FileScanInfo& info = announced[0];
  EXPECT_EQ(info.errorCode, 0);
  // Size and digest describe the 3014 decoded bytes, not the gzip member that was stored.
  EXPECT_EQ(info.size, static_cast<int64_t>(kExecutable.size()));
  EXPECT_EQ(HexOfDigest(info.digest), Sha1Hex(kExecutable));
  EXPECT_EQ(info.url, "http://downloads.example/files/setup.exe");
  EXPECT_EQ(info.time, 1609459200u);
  EXPECT_EQ(info.processId, 4242u);
  EXPECT_EQ(info.threadId, 77u);
  EXPECT_EQ(info.typeCode, 0x11u);
  EXPECT_EQ(info.listCount, 0u);
  EXPECT_EQ(info.list, nullptr);
  EXPECT_EQ(info.kind, kContextKind);
  EXPECT_TRUE(services->DirectReports().empty());

  // The stored body stays until the task's entry is purged.
  EXPECT_EQ(WorkingFolderEntries().size(), 1u);
  services->Finish();
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
}

TEST_F(CompressedRouteTest, BodiesThatDoNotDecodeToAnExecutableLeaveNoFile) {
  // The rows fail at different points: no "MZ" at the start, too few bytes to hold it, the wrong
  // case, or a gzip header followed by data that does not inflate.
  const struct {
    const char* name;
    std::string body;
  } rows[] = {
      {"decodes to text", Gzip("<html>not a program</html>")},
      {"decodes to one byte", Gzip("M")},
      {"decodes to nothing", Gzip("")},
      {"lower case mz", Gzip("mz" + std::string(100, 'x'))},
      {"no gzip at all", "\x1f\x8b\x08garbage"},
  };
  for (const auto& row : rows) {
    auto message = Message(Response{row.body, {"Content-Encoding: gzip"}});
    Scanner().ScanCompressedContent(*message);
    EXPECT_EQ(services->Submitted(), 0u) << row.name;
    // Can be checked without waiting, since no task was submitted that could still change the
    // folder.
    EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>()) << row.name;
  }
  EXPECT_TRUE(services->Announced().empty());
  EXPECT_TRUE(services->DirectReports().empty());
}

TEST_F(CompressedRouteTest, DecodingFailureIsAnnouncedAsMinus14) {
  // The first bytes decode to "MZ", the rest of the member is cut off.
  const std::string whole = Gzip(kExecutable + std::string(20000, 'q'));
  // The empty text only supplies the headers; the next line replaces the body with the first half
  // of the real member.
  auto message = Message(GzipResponse(""));
  message->SetBodyCopy(whole.data(), static_cast<uint32_t>(whole.size() / 2));
  Scanner().ScanCompressedContent(*message);
  ASSERT_TRUE(services->WaitForAnnouncements(1));
  // Announced returns a temporary vector, so the entry is copied; a reference to it would dangle
  // after this statement.
  const Vantle::FileScanInfo info = services->Announced().at(0);
  // The start looked like an executable, so a task was admitted; the damage shows only while it
  // decodes, and comes out as an announcement with an error code and size -1.
  EXPECT_EQ(info.errorCode, -14);
  EXPECT_EQ(info.size, -1);
  services->Finish();
}

TEST_F(CompressedRouteTest, BodySizeLimitIsInclusive) {
  const std::string body = Gzip(kExecutable);
  const struct {
    const char* name;
    uint64_t limit;
    size_t announced;
  } rows[] = {
      {"exactly the limit", body.size(), 1},
      {"one byte over", body.size() - 1, 0},
  };
  for (const auto& row : rows) {
    RecordingServices rowServices(WorkingFolder());
    // The limit is held against the gzip body as received, not against its decoded size.
    rowServices.limits.maxCompressedContentSize = row.limit;
    auto message = Message(Response{body, {"Content-Encoding: gzip"}});
    CDownloadScanner(rowServices, Host(fake.Table()), kContextKind).ScanCompressedContent(*message);
    // Finish rather than WaitForAnnouncements, because the second row expects none: only once the
    // tasks have ended does a count of 0 prove anything.
    rowServices.Finish();
    EXPECT_EQ(rowServices.Announced().size(), row.announced) << row.name;
    EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>()) << row.name;
  }
}

TEST_F(CompressedRouteTest, RefusedTaskTakesItsFileAlong) {
  // With room for no pending task, the list refuses the first one.
  services->maxPendingTasks = 0;
  Vantle::Trace::ScopedTraceCapture capture;
  auto message = Message(GzipResponse(kExecutable));
  Scanner().ScanCompressedContent(*message);
  // The recorder counts the attempt before the list refuses it, hence 1 and not 0.
  EXPECT_EQ(services->Submitted(), 1u);
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
  EXPECT_TRUE(services->Announced().empty());
  EXPECT_TRUE(capture.Has("download/download_scanner", 11));
}

TEST_F(CompressedRouteTest, FileBodiesAreStoredToo) {
  Response response = GzipResponse(kExecutable);
  // Makes the fixture write the body to a file beside the working folder and pass its path in the
  // message; the digest must come out as for a body in memory.
  response.bodyInFile = true;
  auto message = Message(response);
  Scanner().ScanCompressedContent(*message);
  services->Finish();
  ASSERT_EQ(services->Announced().size(), 1u);
  EXPECT_EQ(HexOfDigest(services->Announced()[0].digest), Sha1Hex(kExecutable));
}

}  // namespace
}  // namespace DownloadTest

// The request flow through the built library: which checks a request meets
// in its header phase and in which order, the first non-zero result ending
// the flow, which requests are rated and how, the download report and the
// monitor-only mark.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "flows_support.h"

namespace xrsm::hosttest {
namespace {

using fakehost::ComponentAnswer;

// Components that StartAll puts into the context. The destination bit is what brings component 128
// into the header phase ahead of the URL filter; the tests that leave it out need no destination
// answer.
constexpr uint32_t kAllChecks = XRSM_CONTEXT_URL_FILTER | XRSM_CONTEXT_DESTINATION | XRSM_CONTEXT_DOWNLOAD_SCAN;

class RequestFlow : public FlowsTest {
 protected:
  // Builds on FilterSettings and turns the download report on for exe and msi, so a passing
  // request can end with a report record. With a_pendingAllowed at 0 the rating goes out as the
  // plain request type; with 1 a first-source request uses the pending type instead.
  void StartAll(uint32_t a_pendingAllowed = 0) {
    hostkit::ModuleSettings settings = FilterSettings();
    settings.downloadReportOn = 1;
    settings.downloadReportList = "exe,msi";
    settings.pendingAllowed = a_pendingAllowed;
    Start(settings, kAllChecks);
  }
  // Takes argument 2 of each PostKindRecord call in call order. A record the host refuses is
  // listed too, because the fake notes the call whatever result it returns.
  std::vector<int64_t> PostedRecordKinds() const {
    std::vector<int64_t> kinds;
    for (const auto& call : fake.Calls("PostKindRecord")) kinds.push_back(call.Arg(2));
    return kinds;
  }
};

TEST_F(RequestFlow, HeaderPhaseRunsTheChecksInOrderAndTheFirstNonZeroResultEndsIt) {
  StartAll();
  struct Row {
    const char* name;
    // Runs against the fake that all rows share, so a row has to set every answer it depends on.
    std::function<void(fakehost::FakeHost&)> script;
    std::string requestLine;
    int32_t result;
    std::vector<int64_t> components;  // CallComponent in order
    std::vector<int64_t> recordKinds;  // PostKindRecord in order
    // Counts answers that arrived with status 0 but could not be used. A call that itself fails,
    // such as -5 or -9, ends the flow without such a report.
    size_t invalidAnswerReports;
    bool phaseDone;  // header phase cleared, request-done mark set
  };
  // Puts both components back to passing answers. Answers stay in the fake until replaced, so each
  // failing row calls this first and then overrides the one step it is about; otherwise the
  // previous row's failure would leak in.
  const auto allow = [](fakehost::FakeHost& a_fake) {
    a_fake.SetAnswer(XRSM_COMPONENT_DESTINATION, XRSM_REQUEST_DESTINATION, ComponentAnswer::Of(Destination(0)));
    a_fake.SetAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, ComponentAnswer::Of(Rating()));
  };
  const Row rows[] = {
      {"everything passes", allow, "GET /tools/SETUP.EXE HTTP/1.1", 0, {128, 4}, {3, 7}, 0, true},
      {"destination call fails",
       [&](fakehost::FakeHost& a_fake) {
         allow(a_fake);
         // A failing status with no bytes. The scan is expected to return -1 and not -5, and the
         // URL filter must not be called after it.
         a_fake.SetAnswer(XRSM_COMPONENT_DESTINATION, XRSM_REQUEST_DESTINATION, ComponentAnswer{-5, {}});
       },
       "GET /tools/SETUP.EXE HTTP/1.1", -1, {128}, {}, 0, false},
      {"destination answer of the wrong size",
       [&](fakehost::FakeHost& a_fake) {
         allow(a_fake);
         // Status 0 with four bytes, which is not the size of a destination answer. It ends the
         // flow like a failed call, but is also reported once as an invalid answer.
         a_fake.SetAnswer(XRSM_COMPONENT_DESTINATION, XRSM_REQUEST_DESTINATION, ComponentAnswer{0, {1, 2, 3, 4}});
       },
       "GET /tools/SETUP.EXE HTTP/1.1", -1, {128}, {}, 1, false},
      {"request line that does not parse", allow, "NOT-A-REQUEST-LINE", -1, {128}, {}, 0, false},
      {"rating call fails",
       [&](fakehost::FakeHost& a_fake) {
         allow(a_fake);
         // The destination has passed by now, so both components appear in the call list. No
         // record of kind 7 follows, since the download report comes after the rating.
         a_fake.SetAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, ComponentAnswer{-9, {}});
       },
       "GET /tools/SETUP.EXE HTTP/1.1", -1, {128, 4}, {}, 0, false},
      {"rating without an answer",
       [&](fakehost::FakeHost& a_fake) {
         allow(a_fake);
         // Success with an empty answer counts as invalid, not as permission: the result is -1 and
         // one report is made.
         a_fake.SetAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, ComponentAnswer{0, {}});
       },
       "GET /tools/SETUP.EXE HTTP/1.1", -1, {128, 4}, {}, 1, false},
      {"log record refused by the host",
       [&](fakehost::FakeHost& a_fake) {
         allow(a_fake);
         // A refusing rating makes the module post record kind 3, which gives the host something
         // to refuse in the next step.
         a_fake.SetAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, ComponentAnswer::Of(Refusal()));
         a_fake.SetResult("PostKindRecord", -1);
       },
       "GET /tools/SETUP.EXE HTTP/1.1", -1, {128, 4}, {3}, 0, false},
      {"a method the URL filter does not rate", allow, "PUT /tools/SETUP.EXE HTTP/1.1", 0, {128}, {7}, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Has to come before the script, which may set -1 again. Without this reset the PUT row, which
    // follows the refused record, would still meet a host that rejects its download report.
    fake.SetResult("PostKindRecord", 0);
    row.script(fake);
    // The URL and the flags are the same in each row, so the differences come from the script and
    // the request line. SETUP.EXE matches the listed exe, which is why kind 7 appears whenever the
    // flow gets to its end.
    FlowTransaction transaction("http://shop.example/tools/SETUP.EXE",
                                row.requestLine + "\r\nHost: shop.example\r\n\r\n",
                                XRSM_TXN_HEADER_PHASE | XRSM_TXN_REPORT_DOWNLOAD);
    // Drops calls made during start-up and by earlier rows, so the lists below hold this scan's
    // calls alone.
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), row.result);
    EXPECT_EQ(CalledComponents(), row.components);
    EXPECT_EQ(PostedRecordKinds(), row.recordKinds);
    EXPECT_EQ(fake.CallsWith("ReportError", {XRSM_KIND_CONTEXT, XRSM_MODULE_COMPONENT, -1}).size(),
              row.invalidAnswerReports);
    EXPECT_EQ(fake.Count("PostLogLine"), 0u) << "no refusal got as far as its log line";
    // A flow that ends early keeps the header phase flag and does not get the done mark, so one
    // expected value serves both checks.
    EXPECT_EQ((transaction.flags() & XRSM_TXN_HEADER_PHASE) == 0, row.phaseDone);
    EXPECT_EQ((transaction.flags() & XRSM_TXN_REQUEST_DONE) != 0, row.phaseDone);
    // Checked on the failing rows as well: an answer of the wrong size must still be given back to
    // the host.
    EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  }
}

// Both rating types get a passing answer, so a wrongly chosen type shows up in the recorded
// request types and not as a failed scan.
TEST_F(RequestFlow, WhichRequestsAreRatedAndWithWhichRequestType) {
  StartAll(/*pendingAllowed=*/1);
  AnswerDestination(Destination(0));
  AnswerRating(Rating(), XRSM_REQUEST_URL_RATING);
  AnswerRating(Rating(), XRSM_REQUEST_URL_RATING_PENDING);
  struct Row {
    const char* name;
    std::string url;
    std::string method;
    uint32_t flags;
    // Request types sent to the destination component, in order. An empty list means it was not
    // asked at all.
    std::vector<int64_t> destinationTypes;
    std::vector<int64_t> ratingTypes;
    // Compared only when a rating was sent, so the value in the PUT and HEAD rows has no effect.
    uint32_t isPost;
  };
  const Row rows[] = {
      {"GET over HTTP may be answered later", "http://a.example/x", "GET", 0, {7}, {16}, 0},
      {"post in lower case is a POST", "https://a.example/form", "post", 0, {7}, {16}, 1},
      {"a name server request is rated too", "dns://a.example/", "GET", 0, {7}, {16}, 0},
      {"an unknown scheme counts as HTTP", "ftp://a.example/f", "GET", 0, {7}, {16}, 0},
      {"PUT is not rated", "http://a.example/x", "PUT", 0, {7}, {}, 0},
      {"HEAD is not rated", "http://a.example/x", "HEAD", 0, {7}, {}, 0},
      {"the second source skips the destination and must be answered at once", "http://a.example/x", "GET",
       XRSM_TXN_SECOND_SOURCE, {}, {2}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The path in the request line is /x in each row, while the URL varies. The rating request is
    // later expected to hold row.url, so the address must come from the transaction and the method
    // from the request line.
    FlowTransaction transaction(row.url, row.method + " /x HTTP/1.1\r\nHost: a.example\r\n\r\n",
                                XRSM_TXN_HEADER_PHASE | row.flags);
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 0);
    EXPECT_EQ(RequestTypes(XRSM_COMPONENT_DESTINATION), row.destinationTypes);
    EXPECT_EQ(RequestTypes(XRSM_COMPONENT_URL_FILTER), row.ratingTypes);
    // For PUT and HEAD the last call went to the destination component, and its input must not be
    // read as a UrlRatingRequest.
    if (const auto call = fake.Last("CallComponent"); call && call->Arg(1) == XRSM_COMPONENT_URL_FILTER) {
      const auto request = call->As<UrlRatingRequest>();
      EXPECT_EQ(call->Arg(4), static_cast<int64_t>(sizeof(UrlRatingRequest)));
      EXPECT_EQ(request.isPost, row.isPost);
      EXPECT_EQ(std::string(request.url), row.url);
      EXPECT_EQ(request.processId, kFlowClient);
    }
    // Masking with both flags and comparing with one checks two things at once: the header phase
    // is cleared and the done mark is set.
    EXPECT_EQ(transaction.flags() & (XRSM_TXN_HEADER_PHASE | XRSM_TXN_REQUEST_DONE), XRSM_TXN_REQUEST_DONE);
  }
}

TEST_F(RequestFlow, TheRatingRequestCarriesTheTransactionWithinItsFields) {
  Start(FilterSettings());
  AnswerRating(Rating());
  // 17 characters of address plus 2100 make 2117, so the last 34 must be cut to leave 2083.
  const std::string longUrl = "http://a.example/" + std::string(2100, 'u');
  const std::string userAgent(300, 'g');
  FlowTransaction transaction(longUrl, "GET /x HTTP/1.1\r\nUser-Agent: " + userAgent + "\r\n\r\n");
  // Written straight into the record, so it has to happen before the scan that copies it into the
  // request.
  SetField(transaction.record().secondUrl, "http://second.example/?q=1");
  EXPECT_EQ(Scan(transaction), 0);
  const auto request = fake.Last("CallComponent")->As<UrlRatingRequest>();
  // Building the string from the pointer stops at the first zero, so this also shows that the
  // shortened URL is terminated right after its 2083 characters.
  EXPECT_EQ(std::string(request.url), longUrl.substr(0, 2083));
  // The agent fills its field to the last byte; the reserved zeros after it end it.
  EXPECT_EQ(std::string(request.userAgent, sizeof(request.userAgent)), userAgent.substr(0, 256));
  EXPECT_EQ(request.reserved2340[0], 0);
  EXPECT_EQ(std::string(request.secondUrl), "http://second.example/?q=1");
  EXPECT_EQ(request.isPost, 0u);
}

TEST_F(RequestFlow, DownloadReportIgnoresTheLetterCaseOfTheExtension) {
  StartAll();
  AnswerDestination(Destination(0));
  AnswerRating(Rating());
  struct Row {
    const char* name;
    std::string url;
    // Either the report mark or the second source makes a transaction eligible; the extension must
    // then be on the list as well.
    uint32_t flags;
    bool reported;
  };
  const Row rows[] = {
      {"capital extension of a marked transaction", "http://d.example/SETUP.EXE", XRSM_TXN_REPORT_DOWNLOAD, true},
      {"mixed case of the second source", "http://d.example/x/Tool.Msi?v=2", XRSM_TXN_SECOND_SOURCE, true},
      {"extension not on the list", "http://d.example/setup.zip", XRSM_TXN_REPORT_DOWNLOAD, false},
      {"a transaction neither marked nor of the second source", "http://d.example/setup.exe", 0, false},
      {"no extension at all", "http://d.example/download/", XRSM_TXN_REPORT_DOWNLOAD, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The request line has no extension, so the one that is judged comes from the transaction's
    // URL. For Tool.Msi?v=2 the query is left out and Msi matches the listed msi.
    FlowTransaction transaction(row.url, "GET /x HTTP/1.1\r\n\r\n", XRSM_TXN_HEADER_PHASE | row.flags);
    fake.ClearCalls();
    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(Scan(transaction), 0);
    const auto reports = fake.CallsWith("PostKindRecord", {XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER,
                                                           XRSM_RECORD_DOWNLOAD_REPORT});
    // Fatal on purpose: reports[0] is read below and must exist when a report is expected.
    ASSERT_EQ(reports.size(), row.reported ? 1u : 0u);
    if (!row.reported) continue;
    EXPECT_EQ(reports[0].Arg(3), static_cast<int64_t>(sizeof(XrsmDownloadReportRecord)));
    const auto record = reports[0].As<XrsmDownloadReportRecord>();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // The record holds whole seconds since the epoch. If the clock read 1000 before the scan,
    // values from 999 to 1005 are accepted, which leaves room for rounding and a slow run.
    EXPECT_GE(static_cast<int64_t>(record.time), seconds - 1);
    EXPECT_LE(static_cast<int64_t>(record.time), seconds + 5);
    // Widens the URL one char at a time, which is correct only for ASCII addresses. The record
    // must keep the original letter case and the query.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record.url)),
              std::u16string(row.url.begin(), row.url.end()));
  }
}

TEST_F(RequestFlow, MonitorOnlyMarkFollowsScoreAndPlatformAndSkipsTheDownloadReport) {
  hostkit::ModuleSettings settings = FilterSettings();
  // Option value 1 makes the module set or clear the monitor-only mark from the rating; the next
  // test runs without it.
  settings.urlFilterOptions = 1;
  settings.downloadReportOn = 1;
  settings.downloadReportList = "exe";
  Start(settings, XRSM_CONTEXT_URL_FILTER | XRSM_CONTEXT_DOWNLOAD_SCAN);
  struct Row {
    const char* name;
    bool platformOffered;  // rows with the platform come first: it is taken away for the rest
    int32_t score;
    // Has to fit the host: 0 is expected where the platform is offered and 1 where it is not. With
    // score 81 and the platform present, a mark of 1 therefore leaves the transaction unmarked.
    uint32_t platformMark;
    bool markedBefore;
    bool markedAfter;
  };
  const Row rows[] = {
      {"score 81 and the mark of a host with platform", true, 81, 0, false, true},
      {"platform mark that does not match", true, 81, 1, false, false},
      {"score 81 and the mark of a host without platform", false, 81, 1, false, true},
      {"another score clears an earlier mark", false, 80, 1, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Happens after Start, so the module has to notice the missing platform when it scans and
    // cannot rely on what it saw at start-up.
    if (!row.platformOffered) fake.RemovePlatformTable();
    UrlRating rating = Rating();
    rating.score = row.score;
    rating.platformMark = row.platformMark;
    AnswerRating(rating);
    FlowTransaction transaction("http://m.example/setup.exe", "GET /setup.exe HTTP/1.1\r\n\r\n",
                                XRSM_TXN_HEADER_PHASE | XRSM_TXN_REPORT_DOWNLOAD |
                                    (row.markedBefore ? static_cast<uint32_t>(XRSM_TXN_MONITOR_ONLY) : 0u));
    fake.ClearCalls();
    EXPECT_EQ(Scan(transaction), 0);
    EXPECT_EQ((transaction.flags() & XRSM_TXN_MONITOR_ONLY) != 0, row.markedAfter);
    // Each row asks for a report on a listed extension, so the mark alone decides whether the
    // record is posted.
    EXPECT_EQ(fake.CallsWith("PostKindRecord", {XRSM_KIND_CONTEXT, 4, XRSM_RECORD_DOWNLOAD_REPORT}).size(),
              row.markedAfter ? 0u : 1u);
  }
}

TEST_F(RequestFlow, WithoutTheMonitorOnlyOptionTheMarkIsLeftAndIgnored) {
  hostkit::ModuleSettings settings = FilterSettings();
  settings.downloadReportOn = 1;
  settings.downloadReportList = "exe";
  Start(settings, XRSM_CONTEXT_URL_FILTER | XRSM_CONTEXT_DOWNLOAD_SCAN);
  UrlRating rating = Rating();
  // With the option on, a score of 80 would clear the mark. Here it must survive, which shows that
  // the rating does not touch it.
  rating.score = 80;
  AnswerRating(rating);
  FlowTransaction transaction("http://m.example/setup.exe", "GET /setup.exe HTTP/1.1\r\n\r\n",
                              XRSM_TXN_HEADER_PHASE | XRSM_TXN_REPORT_DOWNLOAD | XRSM_TXN_MONITOR_ONLY);
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_NE(transaction.flags() & XRSM_TXN_MONITOR_ONLY, 0u);
  // The mark is still set, yet the report is posted, so it suppresses nothing while the option is
  // off.
  EXPECT_EQ(fake.CallsWith("PostKindRecord", {XRSM_KIND_CONTEXT, 4, XRSM_RECORD_DOWNLOAD_REPORT}).size(), 1u);
}

// No answers are scripted, because a request outside its header phase must return 0 before any
// component is called, with its flags unchanged.
TEST_F(RequestFlow, NeitherPhaseFlagPassesWithoutAsking) {
  StartAll();
  FlowTransaction transaction("http://n.example/", "GET / HTTP/1.1\r\n\r\n", XRSM_TXN_COMPLETED_BODY);
  const uint32_t before = transaction.flags();
  EXPECT_EQ(Scan(transaction), 0);
  EXPECT_EQ(fake.Count("CallComponent"), 0u);
  EXPECT_EQ(transaction.flags(), before);
}

}  // namespace
}  // namespace xrsm::hosttest

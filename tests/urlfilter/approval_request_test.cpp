/*
 * Checks what is done to a request that follows an approval link before it is rated.
 * StripApprovalMarker and RestoreQueryMark edit the request line held in the message's pieces;
 * HandleApprovalResponse uses the token in the URL to decide whether the request passes or goes on
 * to be rated, and may add the URL to an approved list. The fixture builds messages from text
 * lines and provides a fake host, whose recorded calls show what was stored. After each step the
 * message is given back and its pieces are compared as text.
 */
#include "urlfilter/approval_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../http/scan_data_fixture.h"
#include "fakehost/fake_host.h"
#include "urlfilter/approval_token.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;

// Has the length of a token but was not made by MakeToken, so it serves where only the shape
// counts and as the forged token further down.
const std::string kToken(64, 'A');

class ApprovalRequestTest : public xrsm_test::ScanDataTest {
 protected:
  // The base fixture is set up first and taken down last, so the fake host is active only while
  // the scan data fixture is ready.
  void SetUp() override {
    ScanDataTest::SetUp();
    m_fake.Activate();
  }
  void TearDown() override {
    // Asked before the fake is deactivated, so that each test also fails when the fake host noted
    // a problem during it.
    EXPECT_TRUE(m_fake.Problems().empty());
    m_fake.Deactivate();
    ScanDataTest::TearDown();
  }

  // A request whose pieces are these lines, then one header.
  std::unique_ptr<CHttpScanData> Request(const std::vector<std::string>& a_requestLines,
                                         const std::string& a_url = "http://host.example/") {
    std::vector<hk::PieceContent> pieces;
    for (const auto& line : a_requestLines) pieces.push_back(hk::RequestLine(line));
    // The header carries a marker followed by a space as well. It looks just like something to
    // cut, so a search that ran past the request lines would change it.
    pieces.push_back(hk::HeaderLine("Host: host.example XrpxAuth" + kToken + " x"));
    hk::RecordFields fields;
    fields.url = a_url;
    return Wrap(pieces, fields);
  }

  Host host() const { return Host(m_fake.Table()); }

  xrsm::fakehost::FakeHost m_fake;
};

// The cut runs from the last marker in a piece to the nearest space after it, and that space
// stays. So "?Response=1 2 HTTP/1.1" leaves " 2 HTTP/1.1" behind. With no marker, no space after
// it, or the marker at the very first byte, the result is -1 and the line is unchanged.
TEST_F(ApprovalRequestTest, StripApprovalMarkerCutsTheLastMarkerUpToTheVersion) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    int32_t result;
    std::vector<std::string> after;
  };
  const std::string marker = "XrpxAuth" + kToken;
  const Row rows[] = {
      {"marker and answer", {"GET /a/" + marker + "?Response=12 HTTP/1.1"}, 0, {"GET /a/ HTTP/1.1"}},
      {"marker alone", {"GET /a/" + marker + " HTTP/1.1"}, 0, {"GET /a/ HTTP/1.1"}},
      {"two markers: the last goes",
       {"GET /a/XrpxAuthFIRST/" + marker + " HTTP/1.1"},
       0,
       {"GET /a/XrpxAuthFIRST/ HTTP/1.1"}},
      {"space inside the answer: the nearest space ends the cut",
       {"GET /a/" + marker + "?Response=1 2 HTTP/1.1"},
       0,
       {"GET /a/ 2 HTTP/1.1"}},
      {"no marker", {"GET /a/ HTTP/1.1"}, -1, {"GET /a/ HTTP/1.1"}},
      {"no space after the marker", {"GET /a/" + marker}, -1, {"GET /a/" + marker}},
      {"marker at the first byte", {marker + " HTTP/1.1"}, -1, {marker + " HTTP/1.1"}},
      {"a piece without a marker is passed over",
       {"GET /plain HTTP/1.1", "GET /b/" + marker + " HTTP/1.1"},
       0,
       {"GET /plain HTTP/1.1", "GET /b/ HTTP/1.1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto message = Request(row.lines);
    EXPECT_EQ(StripApprovalMarker(*message), row.result);
    std::vector<std::string> expected = row.after;
    expected.push_back("Host: host.example XrpxAuth" + kToken + " x");  // header lines are never touched
    EXPECT_EQ(Texts(GiveBack(*message)), expected);
  }
}

// The request line and the bound URL are treated differently: in the request line only the first
// XrpxQM becomes "?", in the first piece that has one, while in the bound URL every one does. In
// "XrpxXrpxQM" the match breaks off at the second X, which must itself count as a new start.
// Without a mark in the request lines the result is -1, and the bound URL keeps its marks.
TEST_F(ApprovalRequestTest, RestoreQueryMarkPutsTheQueryBack) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    std::string bound;
    int32_t result;
    std::vector<std::string> after;
    std::string boundAfter;
  };
  const Row rows[] = {
      {"query of the request and of the bound URL",
       {"GET /sXrpxQMq=1/ HTTP/1.1"},
       "http://host.example/sXrpxQMq=1XrpxQMr",
       0,
       {"GET /s?q=1/ HTTP/1.1"},
       "http://host.example/s?q=1?r"},
      {"only the first mark of the request line",
       {"GET /aXrpxQMbXrpxQMc HTTP/1.1"},
       "b",
       0,
       {"GET /a?bXrpxQMc HTTP/1.1"},
       "b"},
      {"a partial mark restarts the search",
       {"GET /XrpxXrpxQM HTTP/1.1"},
       "XrpxQXrpxQM",
       0,
       {"GET /Xrpx? HTTP/1.1"},
       "XrpxQ?"},
      {"the first piece holding a mark",
       {"GET /none HTTP/1.1", "GET /bXrpxQMc HTTP/1.1"},
       "u",
       0,
       {"GET /none HTTP/1.1", "GET /b?c HTTP/1.1"},
       "u"},
      {"no mark: the bound URL stays", {"GET /a HTTP/1.1"}, "http://hXrpxQM", -1, {"GET /a HTTP/1.1"}, "http://hXrpxQM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto message = Request(row.lines);
    std::string bound = row.bound;
    EXPECT_EQ(RestoreQueryMark(*message, bound), row.result);
    EXPECT_EQ(bound, row.boundAfter);
    auto texts = Texts(GiveBack(*message));
    // Drops the header line that Request adds at the end; the rows list only the request lines.
    texts.pop_back();
    EXPECT_EQ(texts, row.after);
  }
}

// The approval step of a rating, on requests that follow real links.
TEST_F(ApprovalRequestTest, HandleApprovalResponseActsOnEachResult) {
  // The time at which all three tokens are issued. The rows add 10 for a fresh link, or 61'000 to
  // go past the lifetime of 60 given in the call.
  constexpr uint32_t kMadeAt = 500'000;
  const std::string refused = "http://host.example/s?q=1";
  // The same URL as refused with its "?" written as XrpxQM. The token is made for this form, and
  // the list must receive the other one.
  const std::string hidden = "http://host.example/sXrpxQMq=1";
  const std::string plainBound = "http://host.example/page";
  const std::string addToken =
      MakeToken(plainBound, XRSM_LINK_ADD_TO_LIST, XRSM_CHALLENGE_NONE, 0, true, kMadeAt);
  const std::string onceToken = MakeToken(plainBound, XRSM_LINK_ALLOW_ONCE, XRSM_CHALLENGE_NONE, 0, true, kMadeAt);
  // Made with 55 as the expected answer, so the rows answering 55 and 56 differ in nothing but the
  // sum.
  const std::string askedToken =
      MakeToken(hidden, XRSM_LINK_ADD_TO_LIST_2, XRSM_CHALLENGE_ARITHMETIC, 55, true, kMadeAt);

  struct Row {
    const char* name;
    std::string url;
    std::string requestLine;
    uint32_t now;
    ApprovalOutcome outcome;
    std::string requestLineAfter;
    std::string urlAfter;      // in the rating request and in the message
    int32_t listed;            // selector of the list the URL went to; -1 none
    std::string listedUrl;
  };
  // Three patterns show up. A valid link passes: its request line is cleaned, the URL keeps the
  // marker, and only an add-to-list kind stores something. An expired link or a bad answer is
  // rated, with both the request line and the URL cleaned and the query mark restored. A forged
  // token or a missing marker is rated with nothing changed.
  const Row rows[] = {
      {"valid add-to-list", plainBound + "/XrpxAuth" + addToken, "GET /page/XrpxAuth" + addToken + " HTTP/1.1",
       kMadeAt + 10, ApprovalOutcome::kPass, "GET /page/ HTTP/1.1", plainBound + "/XrpxAuth" + addToken,
       XRSM_APPROVED_LIST_0, plainBound},
      {"valid allow-once", plainBound + "/XrpxAuth" + onceToken, "GET /page/XrpxAuth" + onceToken + " HTTP/1.1",
       kMadeAt + 10, ApprovalOutcome::kPass, "GET /page/ HTTP/1.1", plainBound + "/XrpxAuth" + onceToken, -1, ""},
      {"valid answer with the query hidden", hidden + "/XrpxAuth" + askedToken + "?Response=55",
       "GET /sXrpxQMq=1/XrpxAuth" + askedToken + "?Response=55 HTTP/1.1", kMadeAt + 10, ApprovalOutcome::kPass,
       "GET /s?q=1/ HTTP/1.1", hidden + "/XrpxAuth" + askedToken + "?Response=55", XRSM_APPROVED_LIST_2, refused},
      {"expired", plainBound + "/XrpxAuth" + addToken, "GET /page/XrpxAuth" + addToken + " HTTP/1.1",
       kMadeAt + 61'000, ApprovalOutcome::kRate, "GET /page/ HTTP/1.1", plainBound, -1, ""},
      {"wrong answer", hidden + "/XrpxAuth" + askedToken + "?Response=56",
       "GET /sXrpxQMq=1/XrpxAuth" + askedToken + "?Response=56 HTTP/1.1", kMadeAt + 10, ApprovalOutcome::kRate,
       "GET /s?q=1/ HTTP/1.1", refused, -1, ""},
      {"missing answer", hidden + "/XrpxAuth" + askedToken, "GET /sXrpxQMq=1/XrpxAuth" + askedToken + " HTTP/1.1",
       kMadeAt + 10, ApprovalOutcome::kRate, "GET /s?q=1/ HTTP/1.1", refused, -1, ""},
      {"forged", plainBound + "/XrpxAuth" + kToken, "GET /page/XrpxAuth" + kToken + " HTTP/1.1", kMadeAt + 10,
       ApprovalOutcome::kRate, "GET /page/XrpxAuth" + kToken + " HTTP/1.1", plainBound + "/XrpxAuth" + kToken, -1,
       ""},
      {"no marker", plainBound, "GET /page HTTP/1.1", kMadeAt + 10, ApprovalOutcome::kRate, "GET /page HTTP/1.1",
       plainBound, -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fake host lives for the whole test, so calls recorded for earlier rows would otherwise
    // be counted here.
    m_fake.ClearCalls();
    // Replaces the approved list block with an empty one, so a URL stored by an earlier row cannot
    // raise the count of 1 expected below.
    m_fake.SetBlock(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_APPROVED_LIST, {});
    auto message = Request({row.requestLine}, row.url);
    UrlRatingRequest request{};
    // Copies at most one byte less than the buffer holds. strncpy adds no terminator when the text
    // fills that space, but the request was zeroed above, so the last byte is still 0.
    std::strncpy(request.url, row.url.c_str(), sizeof(request.url) - 1);

    EXPECT_EQ(HandleApprovalResponse(host(), *message, request, 60, row.now), row.outcome);
    EXPECT_EQ(std::string(request.url), row.urlAfter);
    // The URL exists twice, in the rating request and in the message, and both copies must agree
    // after the call.
    EXPECT_EQ(message->GetUrl(), row.urlAfter);
    EXPECT_EQ(Texts(GiveBack(*message)).front(), row.requestLineAfter);
    const auto stores = m_fake.Calls("StoreConfig");
    // Rows with -1 must not store anything, which covers the allow-once link as well as the links
    // that were turned down.
    if (row.listed < 0) {
      EXPECT_TRUE(stores.empty());
      continue;
    }
    ASSERT_EQ(stores.size(), 1u);
    auto list = std::make_unique<XrsmApprovedList>();
    // Checked before the copy, which reads a whole XrsmApprovedList from the recorded bytes.
    ASSERT_EQ(stores[0].data.size(), sizeof(*list));
    std::memcpy(list.get(), stores[0].data.data(), sizeof(*list));
    // The selector follows from the link kind in the token: a list 2 link must end up in list 2,
    // not in the plain list.
    EXPECT_EQ(list->selector, static_cast<uint32_t>(row.listed));
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(std::string(list->urls[0]), row.listedUrl);
  }
}

}  // namespace
}  // namespace Vantle

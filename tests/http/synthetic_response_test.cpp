/*
 * Checks the building of a response in place of an intercepted message, and the holder that gives
 * a component's output back to the host. The building tests wrap pieces with the fixture, call
 * BuildSyntheticResponse and look at what the message then holds. The holder tests put a recording
 * function in the host table's FreeOutput slot; it writes to one global log that SetUp clears
 * before each test.
 */
#include "http/synthetic_response.h"

#include <gtest/gtest.h>

#include <ctime>

#include "http/proxy_engine_output.h"
#include "scan_data_fixture.h"

namespace xrsm_test {
namespace {

using namespace xrsm::hostkit;
using Vantle::BuildSyntheticResponse;

TEST_F(ScanDataTest, Http11RequestBecomesA200ResponseWithThePage) {
  const std::string page(1200, 'p');
  auto data = Wrap({RequestLine("GET /blocked HTTP/1.1\r\n"), HeaderLine("Host: a"), MemoryBody("posted")},
                   RecordFields{.direction = XRSM_DIRECTION_REQUEST});
  // The page goes in with its length; neither the Host line nor the posted body may survive into
  // the response.
  ASSERT_TRUE(BuildSyntheticResponse(XRSM_COMPONENT_URL_FILTER, page.data(), 1200, *data));
  const auto views = GiveBack(*data);
  EXPECT_EQ(Texts(views), (std::vector<std::string>{"HTTP/1.1 200 OK\r\n", "Connection: close\r\n",
                                                    "Cache-Control: no-cache\r\n", "Expires: 0\r\n",
                                                    "Content-Type: text/html\r\n", "Content-Length: 1200\r\n", page}));
  // The comparison above lets the test go on when it fails, so the count is asserted before
  // views[6] is read.
  ASSERT_EQ(views.size(), 7u);
  EXPECT_EQ(views[0].kind, XRSM_PIECE_STATUS_LINE);
  EXPECT_EQ(views[6].kind, XRSM_PIECE_BODY);
  EXPECT_EQ(views[6].storage, XRSM_STORAGE_MEMORY);
}

TEST_F(ScanDataTest, Http10RequestGetsPragmaAndNoConnectionLine) {
  auto data = Wrap({RequestLine("GET / HTTP/1.0"), HeaderLine("Host: a")});
  ASSERT_TRUE(BuildSyntheticResponse(XRSM_COMPONENT_POSTED_CONTENT, "<p>", 3, *data));
  EXPECT_EQ(Texts(GiveBack(*data)),
            (std::vector<std::string>{"HTTP/1.0 200 OK\r\n", "Pragma: no-cache\r\n", "Expires: 0\r\n",
                                      "Content-Type: text/html\r\n", "Content-Length: 3\r\n", "<p>"}));
}

TEST_F(ScanDataTest, WithoutAPageTheResponseEndsAfterExpires) {
  auto data = Wrap({RequestLine("GET / HTTP/1.1")});
  ASSERT_TRUE(BuildSyntheticResponse(XRSM_COMPONENT_DESTINATION, nullptr, 0, *data));
  EXPECT_EQ(Texts(GiveBack(*data)), (std::vector<std::string>{"HTTP/1.1 200 OK\r\n", "Connection: close\r\n",
                                                              "Cache-Control: no-cache\r\n", "Expires: 0\r\n"}));
}

TEST_F(ScanDataTest, ResponseTakesTheVersionOfItsStatusLine) {
  auto data = Wrap({StatusLine("HTTP/1.0 404 Not Found"), HeaderLine("A: b"), MemoryBody("gone")},
                   RecordFields{.direction = XRSM_DIRECTION_RESPONSE});
  ASSERT_TRUE(BuildSyntheticResponse(XRSM_COMPONENT_CONTENT_CHECK, "x", 1, *data));
  EXPECT_EQ(data->GetStatusLine(), "HTTP/1.0 200 OK\r\n");
}

TEST_F(ScanDataTest, ConnectionPhaseMayCarryARequestLineInTheStatusPiece) {
  const std::vector<PieceContent> pieces = {StatusLine("CONNECT host:443 HTTP/1.1")};
  // The pieces are the same in both halves, so the flag alone decides whether a request line in
  // the status piece is accepted for its version.
  auto connection = Wrap(pieces, RecordFields{.direction = XRSM_DIRECTION_RESPONSE, .flags = XRSM_TXN_CONNECTION_PHASE});
  ASSERT_TRUE(BuildSyntheticResponse(XRSM_COMPONENT_URL_FILTER, nullptr, 0, *connection));
  EXPECT_EQ(connection->GetStatusLine(), "HTTP/1.1 200 OK\r\n");

  auto other = Wrap(pieces, RecordFields{.direction = XRSM_DIRECTION_RESPONSE});
  EXPECT_FALSE(BuildSyntheticResponse(XRSM_COMPONENT_URL_FILTER, nullptr, 0, *other));
  EXPECT_EQ(Texts(GiveBack(*other)), (std::vector<std::string>{"CONNECT host:443 HTTP/1.1"})) << "untouched";
}

TEST_F(ScanDataTest, UnknownVersionLeavesTheMessageUntouched) {
  auto data = Wrap({RequestLine("GET / HTTP/2.0"), HeaderLine("A: b")});
  // An unknown version is refused before the old pieces are dropped. The next test gets false too,
  // but with the pieces gone, so false alone does not tell what is left of the message.
  EXPECT_FALSE(BuildSyntheticResponse(XRSM_COMPONENT_URL_FILTER, "x", 1, *data));
  EXPECT_EQ(Texts(GiveBack(*data)), (std::vector<std::string>{"GET / HTTP/2.0", "A: b"}));
}

TEST_F(ScanDataTest, Http09OrAnotherComponentLeavesAMessageWithoutPieces) {
  struct Row {
    const char* requestLine;
    int32_t component;
  };
  // The first line names no version, as HTTP/0.9 requests do; the others ask for 1.1 and fail on
  // the component.
  const Row rows[] = {{"GET /old", XRSM_COMPONENT_URL_FILTER},
                      {"GET / HTTP/1.1", XRSM_COMPONENT_DOWNLOAD_SCAN},
                      {"GET / HTTP/1.1", XRSM_COMPONENT_HEADER_REWRITE},
                      {"GET / HTTP/1.1", 0}};
  for (const Row& row : rows) {
    auto data = Wrap({RequestLine(row.requestLine), HeaderLine("A: b")});
    EXPECT_FALSE(BuildSyntheticResponse(row.component, "x", 1, *data)) << row.requestLine << " " << row.component;
    EXPECT_EQ(data->GetPieceCount(), 0u) << row.requestLine << " " << row.component;
  }
}

TEST_F(ScanDataTest, FailedPageCopyGivesFalseAfterTheHeaders) {
  auto data = Wrap({RequestLine("GET / HTTP/1.1")});
  // Six lines of two blocks each come first; the page copy is the 13th.
  Tracker().FailAttempt(12, true);
  EXPECT_FALSE(BuildSyntheticResponse(XRSM_COMPONENT_URL_FILTER, "page", 4, *data));
  Tracker().FailNone();
  EXPECT_FALSE(data->HasBody());
  // The lines already written are not taken back: the status line and five headers stay, without a
  // body.
  EXPECT_EQ(data->GetPieceCount(), 6u);
}

TEST(GetUnixTime, AgreesWithTheSystemClock) {
  // Readings before and after bracket the tested one, so a second that ticks over in between does
  // not fail the test.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = Vantle::GetUnixTime();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// --- the output holder ---------------------------------------------------------------

struct FreeOutputLog {
  int calls = 0;
  XrsmHandle handle = 0;
  void* data = nullptr;
};
// Global because RecordFreeOutput is a plain function with no state of its own.
FreeOutputLog g_freeLog;

void RecordFreeOutput(XrsmHandle a_handle, ComponentOutput* a_output) {
  ++g_freeLog.calls;
  g_freeLog.handle = a_handle;
  // The pointer is noted and nothing is freed, so the tests can hand in static arrays.
  g_freeLog.data = a_output != nullptr ? a_output->data : nullptr;
}

class ProxyEngineOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_freeLog = {};
    m_host.FreeOutput = &RecordFreeOutput;
  }
  HostInterface m_host{};
};

TEST_F(ProxyEngineOutputTest, ReleasedOnceByTheDestructorEvenWhenNothingCameBack) {
  { Vantle::CProxyEngineOutput output(0x1234, &m_host); }
  // The inner block has ended, so the destructor has already run; it gives back even an output
  // whose data is still null.
  EXPECT_EQ(g_freeLog.calls, 1);
  EXPECT_EQ(g_freeLog.handle, 0x1234u);
  EXPECT_EQ(g_freeLog.data, nullptr);
}

TEST_F(ProxyEngineOutputTest, ExplicitReleaseIsTheOnlyRelease) {
  static char answer[] = "answer";
  {
    Vantle::CProxyEngineOutput output(7, &m_host);
    output.GetOutput()->size = sizeof answer;
    output.GetOutput()->data = answer;
    EXPECT_EQ(output.GetSize(), sizeof answer);
    EXPECT_EQ(output.GetData(), answer);
    output.Release();
    EXPECT_EQ(g_freeLog.calls, 1);
    EXPECT_EQ(g_freeLog.data, answer);
    // A second release, and the destructor after it, must not reach the host again.
    output.Release();
    EXPECT_TRUE(output.IsReleased());
  }
  EXPECT_EQ(g_freeLog.calls, 1);
}

TEST_F(ProxyEngineOutputTest, MovingHandsTheReleaseOver) {
  static char first[] = "first";
  static char second[] = "second";
  {
    Vantle::CProxyEngineOutput a(1, &m_host);
    a.GetOutput()->data = first;
    Vantle::CProxyEngineOutput b(std::move(a));
    EXPECT_EQ(g_freeLog.calls, 0);
    Vantle::CProxyEngineOutput c(2, &m_host);
    c.GetOutput()->data = second;
    c = std::move(b);  // c's own answer goes back first
    EXPECT_EQ(g_freeLog.calls, 1);
    EXPECT_EQ(g_freeLog.data, second);
  }
  // At the block's end c holds what a began with, handle 1 and "first"; a and b were moved from
  // and give nothing back. One call for handle 2 and one for handle 1 make two.
  EXPECT_EQ(g_freeLog.calls, 2);
  EXPECT_EQ(g_freeLog.handle, 1u);
  EXPECT_EQ(g_freeLog.data, first);
}

TEST_F(ProxyEngineOutputTest, HostWithoutTheSlotOrWithoutTable) {
  // Value-initialised, so FreeOutput is null and the destructor has nothing to call.
  HostInterface bare{};
  { Vantle::CProxyEngineOutput output(1, &bare); }
  { Vantle::CProxyEngineOutput output(1, nullptr); }
  EXPECT_EQ(g_freeLog.calls, 0);
}

}  // namespace
}  // namespace xrsm_test

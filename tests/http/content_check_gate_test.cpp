/*
 * A gate decides whether a message body is worth a content check, and these tests drive it against
 * a fake host. ShouldCheckContent answers from the sniffed type and declared length;
 * CheckCompletedBody also looks at switches, transaction flags and real size, then calls a runner
 * that stands for the check. Both keep the sniffed type and any size verdict in the transaction
 * record, so an earlier call shapes a later one. A start request must reach the host component
 * once, before the first check runs.
 */
#include "http/content_check_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "hostkit/message.h"
#include "http/sniff.h"
#include "xrsm/content_check.h"
#include "xrsm/settings.h"

namespace {

using namespace xrsm::hostkit;
using Vantle::CContentCheckStart;
using Vantle::CHttpScanData;
using Vantle::CHttpScanDataBase;
using Vantle::ContentGateSwitches;
namespace SniffedType = Vantle::SniffedType;

// Sample bodies shared by the tables. Those containing NUL bytes are built with an explicit
// length, as a plain literal would end at the first NUL.
const std::string kHtml = "<html><body>hello</body></html>";
const std::string kPng = std::string("\x89PNG\x0D\x0A\x1A\x0A\x00\x00\x00\x0DIHDR\x00", 17);
const std::string kZip = std::string("\x50\x4B\x03\x04\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);
const std::string kGzip = std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8);
const std::string kPdf = "%PDF-1.7\n";
const std::string kSwf = "FWS\x0A";
const std::string kExecutable = "MZ\x90";
const std::string kBinary = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
const std::string kPlainText = "just some words";
const std::string kScript = "if (a) then var x = 1;";

int32_t Sniff(const std::string& a_bytes) {
  return Vantle::SniffContentType(reinterpret_cast<const uint8_t*>(a_bytes.data()),
                                  static_cast<int32_t>(a_bytes.size()));
}

// Gives each test a fake host, an open content-check handle, switches with the check turned on,
// and storage for the messages it builds. Tests vary a single condition from this passing setup.
class ContentCheckGateTest : public xrsm::fakehost::FakeHostTest {
 protected:
  void SetUp() override {
    // The base setup comes first because the lines below already use the fake host's table.
    FakeHostTest::SetUp();
    m_handle = fake.Table()->OpenComponent(XRSM_KIND_CONTEXT, XRSM_COMPONENT_CONTENT_CHECK);
    m_switches.host = Vantle::Host(fake.Table());
    m_switches.contentCheckHandle = m_handle;
    m_switches.contentCheckOn = true;
    // The switches hold a pointer, so copies of them made in a test still share one start state.
    m_switches.start = &m_start;
  }
  void TearDown() override {
    // Messages release their records through the fake host's Free, so they must go while that host
    // is still set up.
    m_messages.clear();
    fake.Table()->CloseComponent(m_handle);
    FakeHostTest::TearDown();
  }

  // A response of one transaction, freed with the test through the host.
  CHttpScanData& Response(const std::string& a_body, std::vector<std::string> a_headers = {}, uint32_t a_flags = 0) {
    // An empty body text adds no body piece at all, which is how the tables express a message
    // without a body.
    std::vector<PieceContent> pieces = {StatusLine("HTTP/1.1 200 OK")};
    for (const auto& header : a_headers) pieces.push_back(HeaderLine(header));
    if (!a_body.empty()) pieces.push_back(MemoryBody(a_body));
    const HostMemory memory = xrsm::fakehost::FakeHost::TestMemory();
    XrsmTransactionRecord* record = BuildRecord(
        memory, RecordFields{.direction = XRSM_DIRECTION_RESPONSE, .flags = a_flags}, BuildChain(memory, pieces));
    // Messages are held by pointer so that returned references stay valid when the vector grows.
    m_messages.push_back(std::make_unique<CHttpScanData>(fake.Table()->Allocate, fake.Table()->Free, record));
    return *m_messages.back();
  }

  // Counts the content checks the gate lets run and answers a_result.
  Vantle::ContentCheckRunner Runner(int32_t a_result = 0) {
    // A skipped check makes CheckCompletedBody return 0, so tests pass a nonzero result here to
    // tell a check that ran from one that was skipped. The lambda uses this fixture's counter, and
    // loops must reset it for each row.
    return [this, a_result](CHttpScanDataBase&) {
      ++m_runs;
      return a_result;
    };
  }

  // Counts from the fake host's call log, so it can also be asked from inside a runner to see what
  // had been sent by then.
  size_t StartRequests() const { return fake.CallsWith("CallComponent", {static_cast<int64_t>(m_handle), 512, 4}).size(); }

  XrsmHandle m_handle = 0;
  // Remembers whether the start request went out. GoogleTest builds a new fixture object per test,
  // so each test begins with it unsent.
  CContentCheckStart m_start;
  ContentGateSwitches m_switches;
  std::atomic<int> m_runs{0};
  std::vector<std::unique_ptr<CHttpScanData>> m_messages;
};

// The other tables rest on these types. If a sample stops sniffing as named, this test points to
// the cause.
TEST_F(ContentCheckGateTest, SampleBodiesSniffAsTheTypesTheTestsName) {
  EXPECT_EQ(Sniff(kHtml), SniffedType::kHtml);
  EXPECT_EQ(Sniff(kPng), SniffedType::kPng);
  EXPECT_EQ(Sniff(kZip), SniffedType::kZip);
  EXPECT_EQ(Sniff(kGzip), SniffedType::kGzip);
  EXPECT_EQ(Sniff(kPdf), SniffedType::kPdf);
  EXPECT_EQ(Sniff(kSwf), SniffedType::kSwf);
  EXPECT_EQ(Sniff(kExecutable), SniffedType::kExecutable);
  EXPECT_EQ(Sniff(kBinary), SniffedType::kBinary);
  EXPECT_EQ(Sniff(kPlainText), SniffedType::kNone);
  EXPECT_EQ(Sniff(kScript), SniffedType::kJScript);
}

// Rows that never qualify are tried with the binary switch on, showing that the switch admits the
// binary type and not whatever else fails to qualify.
TEST_F(ContentCheckGateTest, BodyQualifiesByItsSniffedType) {
  struct Case {
    const char* name;
    std::string body;
    bool binaryTypeOn;
    bool qualifies;
  };
  const Case cases[] = {
      {"html", kHtml, false, true},
      {"pdf", kPdf, false, true},
      {"swf", kSwf, false, true},
      {"executable", kExecutable, false, true},
      {"zip without a length", kZip, false, true},
      {"gzip without a length", kGzip, false, true},
      {"png never", kPng, true, false},
      {"plain text never", kPlainText, true, false},
      {"binary with its switch", kBinary, true, true},
      {"binary without its switch", kBinary, false, false},
      {"no body", "", true, false},
  };
  for (const Case& c : cases) {
    CHttpScanData& message = Response(c.body);
    EXPECT_EQ(Vantle::ShouldCheckContent(message, c.binaryTypeOn), c.qualifies) << c.name;
    // Without a body there is nothing to sniff, so the record's cache is left out of the check.
    if (!c.body.empty()) {
      EXPECT_EQ(message.GetRecord()->cachedContentType, Sniff(c.body)) << c.name;
      // The valid bit is needed because plain text sniffs as kNone: the cached type alone could
      // not separate that from a body not yet sniffed.
      EXPECT_NE(message.GetRecord()->contentCheckState & XRSM_CONTENT_STATE_TYPE_VALID, 0u) << c.name;
    }
  }
}

// The limit is 3 * 1024 * 1024 = 3145728 bytes, and a value equal to it still qualifies.
TEST_F(ContentCheckGateTest, DeclaredLengthAboveThreeMebibytesKeepsArchivesOut) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    bool qualifies;
  };
  // A number too big for 64 bits counts as too large, whereas a value that is not all digits is
  // ignored as if no length had been declared. Surrounding spaces are dropped, and a second
  // Content-Length header has no effect. The limit concerns archives, so HTML passes with any
  // length.
  const Case cases[] = {
      {"zip at the limit", kZip, {"Content-Length: 3145728"}, true},
      {"zip one above", kZip, {"Content-Length: 3145729"}, false},
      {"gzip one above", kGzip, {"content-length:3145729"}, false},
      {"gzip at the limit", kGzip, {"Content-Length: 3145728"}, true},
      {"padded value", kZip, {"Content-Length:   3145729  "}, false},
      {"more digits than 64 bits hold", kZip, {"Content-Length: 99999999999999999999999"}, false},
      {"not a number", kZip, {"Content-Length: 4000000x"}, true},
      {"signed", kZip, {"Content-Length: +4000000"}, true},
      {"empty", kZip, {"Content-Length:"}, true},
      {"only the first of two counts", kZip, {"Content-Length: 12", "Content-Length: 4000000"}, true},
      {"html ignores the length", kHtml, {"Content-Length: 4000000"}, true},
  };
  for (const Case& c : cases) {
    CHttpScanData& message = Response(c.body, c.headers);
    EXPECT_EQ(Vantle::ShouldCheckContent(message, false), c.qualifies) << c.name;
  }
}

TEST_F(ContentCheckGateTest, SizeVerdictIsKeptForLaterEventsOfTheTransaction) {
  CHttpScanData& refused = Response(kZip, {"Content-Length: 3145729"}, XRSM_TXN_BINARY_CHECK);
  ASSERT_FALSE(Vantle::ShouldCheckContent(refused, false));
  // Exact equality also proves that no other state bit is set.
  EXPECT_EQ(refused.GetRecord()->contentCheckState,
            uint32_t{XRSM_CONTENT_STATE_TYPE_VALID | XRSM_CONTENT_STATE_SIZE_JUDGED | XRSM_CONTENT_STATE_TOO_LARGE});
  // The completed body is small, but the verdict stands and nothing is asked.
  EXPECT_EQ(Vantle::CheckCompletedBody(refused, m_switches, Runner(103)), 0);
  EXPECT_EQ(m_runs, 0);
  EXPECT_EQ(StartRequests(), 0u);

  // The header may have changed since: the verdict is not taken again.
  CHttpScanData& judged = Response(kGzip, {"Content-Length: 10"});
  ASSERT_TRUE(Vantle::ShouldCheckContent(judged, false));
  // Read afresh, this length would exceed the limit, so the answer below shows that the accepted
  // verdict was stored too.
  judged.ReplaceHeaderLine("Content-Length:", "Content-Length: 9999999");
  EXPECT_TRUE(Vantle::ShouldCheckContent(judged, false));
}

// These messages declare no length, so the number of body bytes decides.
TEST_F(ContentCheckGateTest, CompletedArchiveIsJudgedByItsRealSize) {
  struct Case {
    const char* name;
    std::string head;
    size_t size;
    bool checked;
  };
  const Case cases[] = {
      {"gzip at the limit", kGzip, 3145728, true},
      {"gzip one above", kGzip, 3145729, false},
      {"zip of 4 MiB", kZip, 4u << 20, false},
  };
  for (const Case& c : cases) {
    std::string body = c.head;
    // Padding after the signature changes the size but not the sniffed type.
    body.resize(c.size, '\0');
    CHttpScanData& message = Response(body, {}, XRSM_TXN_BINARY_CHECK);
    m_runs = 0;
    EXPECT_EQ(Vantle::CheckCompletedBody(message, m_switches, Runner(103)), c.checked ? 103 : 0) << c.name;
    EXPECT_EQ(m_runs, c.checked ? 1 : 0) << c.name;
    const uint32_t state = message.GetRecord()->contentCheckState;
    EXPECT_EQ((state & XRSM_CONTENT_STATE_TOO_LARGE) != 0, !c.checked) << c.name;
    // A body within the limit leaves both size bits clear here; one above it sets both, so the
    // refusal holds for later events.
    EXPECT_EQ((state & XRSM_CONTENT_STATE_SIZE_JUDGED) != 0, !c.checked) << c.name;
  }
}

// The completed-body rules differ from ShouldCheckContent: PDF and executable bodies qualify there
// but are never checked here, and SWF, ZIP and gzip need the transaction's binary flag. HTML and
// script need no flag.
TEST_F(ContentCheckGateTest, CompletedBodyTypesAndTheBinaryCheckFlag) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t flags;
    bool checked;
  };
  const Case cases[] = {
      {"html", kHtml, 0, true},
      {"script", kScript, 0, true},
      {"swf needs the flag", kSwf, 0, false},
      {"swf with the flag", kSwf, XRSM_TXN_BINARY_CHECK, true},
      {"zip needs the flag", kZip, 0, false},
      {"gzip with the flag", kGzip, XRSM_TXN_BINARY_CHECK, true},
      {"pdf never", kPdf, XRSM_TXN_BINARY_CHECK, false},
      {"executable never", kExecutable, XRSM_TXN_BINARY_CHECK, false},
      {"no body", "", XRSM_TXN_BINARY_CHECK, false},
  };
  for (const Case& c : cases) {
    CHttpScanData& message = Response(c.body, {}, c.flags);
    m_runs = 0;
    EXPECT_EQ(Vantle::CheckCompletedBody(message, m_switches, Runner(3)), c.checked ? 3 : 0) << c.name;
    EXPECT_EQ(m_runs, c.checked ? 1 : 0) << c.name;
  }
}

TEST_F(ContentCheckGateTest, CachedTypeWinsOverWhatTheBytesNowSniffAs) {
  CHttpScanData& message = Response(kHtml);
  // This call does more than assert: it stores the HTML type in the record. Without it the next
  // sniff would see the PNG bytes and the test would mean nothing.
  ASSERT_TRUE(Vantle::ShouldCheckContent(message, false));
  ASSERT_EQ(message.SetBodyCopy(kPng.data(), static_cast<uint32_t>(kPng.size())), 0);
  EXPECT_TRUE(Vantle::ShouldCheckContent(message, false));
  // The completed-body path reads the same cached type, so the check runs although the body is now
  // a PNG.
  EXPECT_EQ(Vantle::CheckCompletedBody(message, m_switches, Runner(103)), 103);

  // The other way round: a PNG transaction stays out after its body turned into markup.
  CHttpScanData& png = Response(kPng);
  ASSERT_FALSE(Vantle::ShouldCheckContent(png, true));
  ASSERT_EQ(png.SetBodyCopy(kHtml.data(), static_cast<uint32_t>(kHtml.size())), 0);
  EXPECT_FALSE(Vantle::ShouldCheckContent(png, true));
  EXPECT_EQ(png.GetRecord()->cachedContentType, SniffedType::kPng);
}

// Monitor-only suppresses the check when the transaction's mark and the option are both present;
// either one alone lets it run.
TEST_F(ContentCheckGateTest, CompletedBodyRunsOnlyWithTheSwitchOnAndOutsideMonitorOnly) {
  struct Case {
    const char* name;
    bool contentCheckOn;
    uint32_t flags;
    uint32_t options;
    bool checked;
  };
  const Case cases[] = {
      {"switch on", true, 0, 0, true},
      {"switch off", false, 0, 0, false},
      {"monitor-only mark and switch", true, XRSM_TXN_MONITOR_ONLY, XRSM_URLF_OPTION_MONITOR_ONLY, false},
      {"mark without the switch", true, XRSM_TXN_MONITOR_ONLY, 0, true},
      {"switch without the mark", true, 0, XRSM_URLF_OPTION_MONITOR_ONLY, true},
  };
  for (const Case& c : cases) {
    CHttpScanData& message = Response(kHtml, {}, c.flags);
    // Work on a copy so that one row's settings do not carry over into the next.
    ContentGateSwitches switches = m_switches;
    switches.contentCheckOn = c.contentCheckOn;
    switches.options = c.options;
    m_runs = 0;
    EXPECT_EQ(Vantle::CheckCompletedBody(message, switches, Runner(105)), c.checked ? 105 : 0) << c.name;
    EXPECT_EQ(m_runs, c.checked ? 1 : 0) << c.name;
  }
}

TEST_F(ContentCheckGateTest, StartRequestGoesOutOnceBeforeTheFirstCheck) {
  size_t startsSeenByCheck = 0;
  auto runner = [&](CHttpScanDataBase&) {
    // Taken at the moment the check runs, this shows the order of the two calls, which a count
    // made afterwards could not.
    startsSeenByCheck = StartRequests();
    return 0;
  };
  EXPECT_EQ(Vantle::CheckCompletedBody(Response(kHtml), m_switches, runner), 0);
  EXPECT_EQ(startsSeenByCheck, 1u);
  EXPECT_EQ(Vantle::CheckCompletedBody(Response(kHtml), m_switches, runner), 0);
  // Stops the test on a wrong count, since front() below must not be called on an empty list.
  ASSERT_EQ(StartRequests(), 1u);

  const auto start = fake.CallsWith("CallComponent", {static_cast<int64_t>(m_handle), 512, 4}).front();
  EXPECT_EQ(start.Arg(3), 1);  // version
  EXPECT_EQ(start.data, (std::vector<uint8_t>{2, 0, 0, 0}));
  // Output the component returned for the request must have been handed back to the host.
  EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
}

// Eight threads reach the gate with the start request still unsent. One must send it and the
// others must wait for its answer; a gate that merely marked it as begun would let a check run too
// early.
TEST_F(ContentCheckGateTest, ConcurrentFirstChecksSendTheStartRequestOnce) {
  // The answer carries four output bytes, so there is something to release and the final count has
  // meaning.
  fake.SetAnswer(XRSM_COMPONENT_CONTENT_CHECK, XRSM_REQUEST_CONTENT_CHECK_START, {0, {1, 2, 3, 4}});
  constexpr int kThreads = 8;
  std::vector<CHttpScanData*> messages;
  // Messages are built before any thread starts, because Response appends to the fixture's vector
  // without a lock.
  for (int i = 0; i < kThreads; ++i) messages.push_back(&Response(kHtml));
  std::atomic<bool> go{false};
  std::atomic<int> startsMissing{0};
  std::vector<std::thread> threads;
  for (CHttpScanData* message : messages) {
    // The message pointer is captured by value, as the loop variable changes while earlier threads
    // are still waiting.
    threads.emplace_back([&, message] {
      while (!go.load()) std::this_thread::yield();
      Vantle::CheckCompletedBody(*message, m_switches, [&](CHttpScanDataBase&) {
        // Counted in an atomic and judged after the join, on the main thread.
        if (StartRequests() != 1) ++startsMissing;
        return 0;
      });
    });
  }
  // Releases the waiting threads together, which makes their first calls likely to overlap.
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(StartRequests(), 1u);
  EXPECT_EQ(startsMissing, 0) << "a check ran before the start request had been answered";
  EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
}

TEST_F(ContentCheckGateTest, UnreadableBodyFileFailsTheCompletedBodyAndNeverQualifies) {
  const std::string missing = (dataFolder() / "no-such-body").string();
  const HostMemory memory = xrsm::fakehost::FakeHost::TestMemory();
  // Built by hand because Response makes memory bodies only, and this case needs a body stored in
  // a file.
  XrsmTransactionRecord* record =
      BuildRecord(memory, RecordFields{.direction = XRSM_DIRECTION_RESPONSE},
                  BuildChain(memory, {StatusLine("HTTP/1.1 200 OK"), FileBody(missing)}));
  CHttpScanData message(fake.Table()->Allocate, fake.Table()->Free, record);
  EXPECT_FALSE(Vantle::ShouldCheckContent(message, true));
  // A read failure must surface as the file error, not as 0, which would look like a body that
  // needed no check. ShouldCheckContent has no way to report an error and answers false.
  EXPECT_EQ(Vantle::CheckCompletedBody(message, m_switches, Runner(103)), XRSM_E_FILE);
  EXPECT_EQ(m_runs, 0);
}

// Both a null message and a message without a record count as not monitor-only.
TEST_F(ContentCheckGateTest, MonitorOnlyNeedsTheMarkAndTheSwitch) {
  EXPECT_FALSE(Vantle::IsMonitorOnly(nullptr, XRSM_URLF_OPTION_MONITOR_ONLY));
  CHttpScanData withoutRecord(fake.Table()->Allocate, fake.Table()->Free, nullptr);
  EXPECT_FALSE(Vantle::IsMonitorOnly(&withoutRecord, XRSM_URLF_OPTION_MONITOR_ONLY));
  // The extra 0x10 bit shows that the option is tested as a bit and not by comparing the whole
  // value.
  EXPECT_TRUE(Vantle::IsMonitorOnly(&Response(kHtml, {}, XRSM_TXN_MONITOR_ONLY), XRSM_URLF_OPTION_MONITOR_ONLY | 0x10));
  EXPECT_FALSE(Vantle::IsMonitorOnly(&Response(kHtml, {}, XRSM_TXN_MONITOR_ONLY), 0x10));
  EXPECT_FALSE(Vantle::IsMonitorOnly(&Response(kHtml, {}, 0), XRSM_URLF_OPTION_MONITOR_ONLY));
}

}  // namespace

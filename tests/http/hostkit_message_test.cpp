// The host kit's message side: what the tests and the demo build inputs with
// and read results back through.
#include <gtest/gtest.h>

#include "host_memory_fixture.h"
#include "hostkit/message.h"

namespace xrsm_test {
namespace {

using namespace xrsm::hostkit;

// The flag selects whether the first line becomes a request line or a status line. Line endings
// are cut off, and the text after the blank line becomes the body.
TEST_F(HostMemoryTest, SplitMessageTextCutsLinesHeadersAndBody) {
  const auto pieces = SplitMessageText("POST /form HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nx=1", true);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].kind, XRSM_PIECE_REQUEST_LINE);
  EXPECT_EQ(pieces[0].bytes, "POST /form HTTP/1.1");
  EXPECT_EQ(pieces[1].bytes, "Host: a");
  EXPECT_EQ(pieces[2].kind, XRSM_PIECE_HEADER_LINE);
  EXPECT_EQ(pieces[3].kind, XRSM_PIECE_BODY);
  EXPECT_EQ(pieces[3].bytes, "x=1");

  // Bare line feeds are accepted as well, and nothing after the blank line means no body piece,
  // not an empty one.
  const auto response = SplitMessageText("HTTP/1.1 204 No Content\n\n", false);
  ASSERT_EQ(response.size(), 1u);
  EXPECT_EQ(response[0].kind, XRSM_PIECE_STATUS_LINE);
}

TEST_F(HostMemoryTest, ChainRoundTripsThroughTheReaders) {
  TestFolder folder;
  const std::string bodyPath = folder.Write("body", "file bytes");
  MessagePiece* chain = BuildChain(Memory(), {StatusLine("HTTP/1.1 200 OK"), HeaderLine("A: 1"), FileBody(bodyPath)});
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(ReadLines(chain), (std::vector<std::string>{"HTTP/1.1 200 OK", "A: 1"}));
  EXPECT_EQ(ReadBody(chain), std::optional<std::string>("file bytes"));
  // Chain pieces hold no line endings; the reader adds CRLF after each line and the blank line
  // before the body.
  EXPECT_EQ(ReadMessageText(chain), "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nfile bytes");
  const auto views = ReadChain(chain);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[2].storage, XRSM_STORAGE_FILE);
  // A file piece reports length 0, since its bytes stay in the file.
  EXPECT_EQ(views[2].length, 0u);
  // Passing Delete removes the body file along with the blocks, so the path must be gone
  // afterwards.
  FreeChain(Memory(), chain, BodyFiles::Delete);
  EXPECT_FALSE(FileExists(bodyPath));
}

TEST_F(HostMemoryTest, MemoryPiecesCarryExactlyTheirBytes) {
  MessagePiece* chain = BuildChain(Memory(), {HeaderLine("Abc: d")});
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->length, 6u);
  EXPECT_EQ(Tracker().SizeOf(chain->data), 6u) << "no NUL after a host piece";
  FreeChain(Memory(), chain);
}

TEST_F(HostMemoryTest, FailedBuildLeavesNothingAllocated) {
  // Attempts are numbered from 0. The three memory pieces need at least six allocations, so
  // failing any of the first six must undo whatever was already built.
  for (size_t failing = 0; failing < 6; ++failing) {
    Tracker().FailAttempt(failing);
    EXPECT_EQ(BuildChain(Memory(), {RequestLine("GET / HTTP/1.1"), HeaderLine("A: 1"), MemoryBody("b")}), nullptr)
        << "attempt " << failing;
    Tracker().FailNone();
    EXPECT_EQ(Tracker().LiveBlocks(), 0u) << "attempt " << failing;
  }
}

TEST_F(HostMemoryTest, RecordAndEventCarryTheirFields) {
  RecordFields fields;
  fields.direction = XRSM_DIRECTION_RESPONSE;
  fields.flags = XRSM_TXN_HEADER_PHASE;
  fields.url = std::string(3000, 'u');
  XrsmTransactionRecord* record = BuildRecord(Memory(), fields, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->direction, XRSM_DIRECTION_RESPONSE);
  EXPECT_EQ(record->flags, static_cast<uint32_t>(XRSM_TXN_HEADER_PHASE));
  // The 3000-character address is cut to 2084 characters and still ends in a NUL, which this
  // conversion relies on.
  EXPECT_EQ(std::string(record->url).size(), 2084u);
  const XrsmScanEvent event = MakeScanEvent(record);
  EXPECT_EQ(event.type, XRSM_EVENT_TYPE_3);
  EXPECT_EQ(event.version, XRSM_EVENT_VERSION);
  EXPECT_EQ(event.recordSize, XRSM_TRANSACTION_RECORD_SIZE);
  // The event points at the record without copying it, so the record has to outlive the event.
  EXPECT_EQ(event.record, record);
  FreeRecord(Memory(), record);
}

TEST_F(HostMemoryTest, RenderChainShowsEachPieceWithEscapedText) {
  MessagePiece* chain = BuildChain(
      Memory(), {RequestLine("GET / HTTP/1.1\r\n"), HeaderLine("Host: a"), MemoryBody(std::string(10, 'b'))});
  ASSERT_NE(chain, nullptr);
  // Lengths count raw bytes: the request line is 14 characters plus CR and LF, giving 16, although
  // the escaped text prints longer.
  EXPECT_EQ(RenderChain(chain),
            "#1 request-line memory 16: GET / HTTP/1.1\\r\\n\n"
            "#2 header memory 7: Host: a\n"
            "#3 body memory 10: bbbbbbbbbb\n");
  // Showing 4 of 10 body bytes leaves the 6 named in the note.
  const std::string cut = RenderChain(chain, RenderOptions{.maxBodyBytes = 4});
  EXPECT_NE(cut.find("\n#3 body memory 10: bbbb... (6 more bytes)\n"), std::string::npos) << cut;
  FreeChain(Memory(), chain);
}

TEST(TrackingAllocator, RecognisesLeaksAndBadFrees) {
  TrackingAllocator& tracker = TrackingAllocator::Instance();
  // This test has no fixture to reset the shared tracker, so it does so itself at both ends.
  tracker.Reset();
  void* block = TrackingAllocator::Allocate(8);
  EXPECT_EQ(tracker.LiveBlocks(), 1u);
  TrackingAllocator::Free(block);
  TrackingAllocator::Free(block);
  int local = 0;
  TrackingAllocator::Free(&local);
  EXPECT_EQ(tracker.LiveBlocks(), 0u);
  // One bad free is the repeated release, the other the address of a local variable that was never
  // allocated.
  EXPECT_EQ(tracker.BadFrees(), 2u);
  // Attempt 1 is the second call after this line: the first succeeds, the second returns null and
  // the third succeeds again.
  tracker.FailAttempt(1);
  void* first = TrackingAllocator::Allocate(1);
  EXPECT_EQ(TrackingAllocator::Allocate(1), nullptr);
  void* third = TrackingAllocator::Allocate(1);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(tracker.LiveBlocks(), 2u);
  // Reset also forgets the two blocks still live.
  tracker.Reset();
  EXPECT_EQ(tracker.LiveBlocks(), 0u);
  EXPECT_EQ(tracker.BadFrees(), 0u);
}

}  // namespace
}  // namespace xrsm_test

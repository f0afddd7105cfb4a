// The piece sequence: taking the host's chain over and handing it back, the
// start line and header operations, and the header block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "http/http_header_container.h"
#include "scan_data_fixture.h"

namespace xrsm_test {
namespace {

using namespace xrsm::hostkit;
using Vantle::CHttpHeaderContainer;
using Vantle::CHttpScanData;
using Vantle::PieceKind;

// Wraps host-style chains of pieces in a CHttpScanData, edits or queries them, and compares the
// outcome with the chain that comes back. In most tests Wrap builds the record and its object from
// a list of pieces, and GiveBack hands the chain back so that its texts, kinds and storage can be
// checked. Where a damaged chain, a borrowed sequence or no record at all is needed, the object is
// built by hand with the same tracked allocator. Ownership is the shared thread: a piece belongs
// either to the object or to the host, and the tracker's count of live blocks shows a leak or a
// wrong release.
std::vector<int32_t> Kinds(const std::vector<PieceView>& a_views) {
  std::vector<int32_t> kinds;
  for (const PieceView& view : a_views) kinds.push_back(view.kind);
  return kinds;
}

// --- taking over and handing back ---------------------------------------------

TEST_F(ScanDataTest, ChainIsTakenInOrderAndHandedBackLinked) {
  auto data =
      Wrap({RequestLine("GET / HTTP/1.1"), HeaderLine("Host: a"), HeaderLine("Accept: */*"), MemoryBody("xyz")});
  ASSERT_EQ(data->GetPieceCount(), 4u);
  EXPECT_EQ(data->GetRequestLine(), "GET / HTTP/1.1");

  // Handing back moves ownership to the caller, so the object must drop both its pieces and its
  // record; otherwise its destructor would release them a second time.
  const auto views = GiveBack(*data);
  EXPECT_EQ(Texts(views), (std::vector<std::string>{"GET / HTTP/1.1", "Host: a", "Accept: */*", "xyz"}));
  EXPECT_EQ(data->GetPieceCount(), 0u);
  EXPECT_EQ(data->GetRecord(), nullptr);
}

TEST_F(ScanDataTest, EmptyChainGivesEmptySequenceAndNullHead) {
  auto data = Wrap({});
  EXPECT_EQ(data->GetPieceCount(), 0u);
  // Passing true gives the record up, which is why the test itself has to free it below. An empty
  // sequence is linked as a null head, not as a placeholder piece.
  XrsmTransactionRecord* record = data->GetHostRecord(true);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->pieces, nullptr);
  FreeRecord(Memory(), record);
}

TEST_F(ScanDataTest, KeepingTheRecordLinksTheEditedChainButStillOwnsIt) {
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), MemoryBody("b")});
  ASSERT_EQ(data->AddHeaderLine("X-New: 1"), Vantle::kScanOk);
  // With false the edited sequence is linked into the record while the object keeps both. The
  // pointer is therefore borrowed: it must not be freed here and is good only while the object
  // lives.
  XrsmTransactionRecord* record = data->GetHostRecord(false);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Texts(ReadChain(record->pieces)), (std::vector<std::string>{"HTTP/1.1 200 OK", "X-New: 1", "b"}));
  EXPECT_EQ(data->GetRecord(), record);
  EXPECT_EQ(data->GetPieceCount(), 3u);
  // The destructor frees the record and every piece (the fixture checks).
}

TEST_F(ScanDataTest, GivingUpLeavesEverythingToTheHost) {
  TestFolder folder;
  const std::string body = folder.Write("body", "file body");
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), FileBody(body)});
  XrsmTransactionRecord* record = data->GetHostRecord(true);
  // Counted after the record was given up, so a difference after reset can come only from the
  // destructor.
  const size_t liveBefore = Tracker().LiveBlocks();
  data.reset();
  EXPECT_EQ(Tracker().LiveBlocks(), liveBefore);
  EXPECT_TRUE(Tracker().IsLive(record));
  EXPECT_TRUE(FileExists(body));
  // A second object takes the same record over so that the chain can be read once more. Two
  // pieces, the status line and the file body, show that destroying the first object left the
  // links intact.
  EXPECT_EQ(GiveBack(*std::make_unique<CHttpScanData>(Memory().allocate, Memory().release, record)).size(), 2u);
}

TEST_F(ScanDataTest, DestroyingWithoutGivingBackFreesRecordPiecesAndBodyFile) {
  TestFolder folder;
  const std::string body = folder.Write("body", "file body");
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), HeaderLine("A: b"), FileBody(body)});
  // Nothing was handed back, so the destructor is responsible for the record, the three pieces and
  // also the file that the body piece names.
  data.reset();
  EXPECT_FALSE(FileExists(body));
  EXPECT_EQ(Tracker().LiveBlocks(), 0u);
}

TEST_F(ScanDataTest, WithoutRecordThereIsNothingToGiveBack) {
  CHttpScanData data(Memory().allocate, Memory().release, nullptr);
  EXPECT_EQ(data.GetHostRecord(false), nullptr);
  EXPECT_EQ(data.GetHostRecord(true), nullptr);
  EXPECT_EQ(data.GetPieceCount(), 0u);
  EXPECT_EQ(data.AddHeaderLine("A: b"), Vantle::kScanOk);  // pieces without a record are freed on destruction
}

// A lent sequence holds the pieces of message after message in one buffer;
// a message that still holds pieces keeps them, and frees them itself.
TEST_F(ScanDataTest, ALentSequenceServesOneMessageAfterAnother) {
  Vantle::PieceSequence lent;
  lent.reserve(32);
  // The address identifies the reserved buffer. While it stays the same, the sequence has
  // travelled by move and its 32 slots were enough, so no new buffer was allocated between
  // messages.
  const void* buffer = lent.data();
  for (const char* target : {"/first", "/second"}) {
    const std::string line = std::string("GET ") + target + " HTTP/1.1";
    MessagePiece* chain = BuildChain(Memory(), {RequestLine(line), HeaderLine("Host: a")});
    XrsmTransactionRecord* record = BuildRecord(Memory(), {}, chain);
    CHttpScanData data(Memory().allocate, Memory().release, record, std::move(lent));
    ASSERT_EQ(data.GetPieceCount(), 2u) << target;
    EXPECT_EQ(data.GetPieces().data(), buffer) << target;
    EXPECT_EQ(data.GetRequestLine(), line) << target;
    EXPECT_EQ(Texts(GiveBack(data)), (std::vector<std::string>{line, "Host: a"})) << target;
    // The order matters: GiveBack has emptied the sequence by now, so its buffer can be taken back
    // for the next round. The assignment also refills the variable that was moved from above.
    lent = data.TakeEmptySequence();
    EXPECT_EQ(lent.data(), buffer) << target;
    EXPECT_TRUE(lent.empty()) << target;
  }

  auto held = std::make_unique<CHttpScanData>(Memory().allocate, Memory().release,
                                              BuildRecord(Memory(), {}, BuildChain(Memory(), {HeaderLine("A: b")})),
                                              std::move(lent));
  // The object still holds one piece, so it must not part with its sequence. A capacity of 0 shows
  // that the result is a fresh sequence and not the lent buffer.
  const Vantle::PieceSequence none = held->TakeEmptySequence();
  EXPECT_EQ(none.capacity(), 0u);
  EXPECT_EQ(held->GetPieceCount(), 1u);
  held.reset();
  EXPECT_EQ(Tracker().LiveBlocks(), 0u) << "the message that kept its pieces freed them";
}

TEST_F(ScanDataTest, ChainThatLoopsIsCutBeforeTheFirstRepeat) {
  MessagePiece* chain =
      BuildChain(Memory(), {RequestLine("GET / HTTP/1.1"), HeaderLine("A: 1"), HeaderLine("B: 2"), HeaderLine("C: 3")});
  ASSERT_NE(chain, nullptr);
  // The links now run 1, 2, 3, 4, 2 and so on. Taking the chain over has to stop at the second
  // visit to piece 2, or the walk would not end and a piece held twice would be released twice.
  chain->next->next->next->next = chain->next;  // the last piece points back at the second
  XrsmTransactionRecord* record = BuildRecord(Memory(), {}, chain);
  CHttpScanData data(Memory().allocate, Memory().release, record);
  EXPECT_EQ(data.GetPieceCount(), 4u);
  // The chain that is handed back must be repaired as well: reading it ends after the fourth piece
  // instead of following the old link to the second.
  EXPECT_EQ(Texts(GiveBack(data)), (std::vector<std::string>{"GET / HTTP/1.1", "A: 1", "B: 2", "C: 3"}));
}

TEST_F(ScanDataTest, PieceThatPointsAtItselfIsHeldOnce) {
  MessagePiece* chain = BuildChain(Memory(), {HeaderLine("A: 1")});
  ASSERT_NE(chain, nullptr);
  // The shortest possible loop: the first repeat is the piece itself. The object keeps its record
  // here, so its destructor must release this piece exactly once.
  chain->next = chain;
  CHttpScanData data(Memory().allocate, Memory().release, BuildRecord(Memory(), {}, chain));
  EXPECT_EQ(data.GetPieceCount(), 1u);
}

// --- start lines ----------------------------------------------------------------

TEST_F(ScanDataTest, StartLinesAreTheFirstPieceOfTheirKind) {
  // The second status line must not win over the first. The text comes back as stored, including
  // its CR LF, and asking for a kind that the message lacks gives an empty string.
  auto response = Wrap({StatusLine("HTTP/1.1 200 OK\r\n"), HeaderLine("A: b"), StatusLine("HTTP/1.1 500 X")});
  EXPECT_EQ(response->GetStatusLine(), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(response->GetRequestLine(), "");
  auto request = Wrap({RequestLine("GET /a HTTP/1.0"), HeaderLine("A: b")});
  EXPECT_EQ(request->GetRequestLine(), "GET /a HTTP/1.0");
  EXPECT_EQ(request->GetStatusLine(), "");
}

TEST_F(ScanDataTest, ReplaceRequestLineSwapsTheBufferAndKeepsThePiece) {
  auto data = Wrap({RequestLine("GET /old HTTP/1.1"), HeaderLine("Host: a")});
  // Remembered to show that the piece object survives the replacement and only its data, length
  // and storage are renewed. Pointers to the piece stay usable, while pointers to its old bytes do
  // not.
  const MessagePiece* piece = data->GetPieces().front();
  EXPECT_EQ(data->ReplaceRequestLine("GET /new/and/longer HTTP/1.1"), 1);
  EXPECT_EQ(data->GetPieces().front(), piece);
  EXPECT_EQ(data->GetRequestLine(), "GET /new/and/longer HTTP/1.1");
  // Module-made line buffers carry a NUL after their bytes.
  EXPECT_EQ(static_cast<const char*>(piece->data)[piece->length], '\0');
  EXPECT_EQ(piece->storage, XRSM_STORAGE_MEMORY);
}

TEST_F(ScanDataTest, ReplaceRequestLineOnResponseOrEmptyMessage) {
  auto response = Wrap({StatusLine("HTTP/1.1 200 OK"), HeaderLine("A: b")});
  // The result is 1 although a response has no request line and its chain stays as it was; only
  // the message without pieces below gives 0. A result of 1 therefore does not prove that a line
  // was replaced.
  EXPECT_EQ(response->ReplaceRequestLine("GET / HTTP/1.1"), 1);
  EXPECT_EQ(Texts(GiveBack(*response)), (std::vector<std::string>{"HTTP/1.1 200 OK", "A: b"}));

  auto empty = Wrap({});
  EXPECT_EQ(empty->ReplaceRequestLine("GET / HTTP/1.1"), 0);
  EXPECT_EQ(empty->GetPieceCount(), 0u);
}

// A corrupt host record may store its request line in a file. The new line
// is text, so the piece must become a memory piece: releasing it must never
// delete a file that the line's text happens to name.
TEST_F(ScanDataTest, ReplacedFileStoredRequestLineIsMemoryAndNamesNoFile) {
  const std::string victim = ::testing::TempDir() + "xrsm-request-line-victim";
  { std::ofstream(victim) << "keep"; }
  {
    auto data = Wrap({{XRSM_PIECE_REQUEST_LINE, XRSM_STORAGE_FILE, "/nonexistent/host-line"}});
    // The new text is the path of an existing file. Were the piece still marked as file storage,
    // releasing it would take that text for a file name and delete the file.
    EXPECT_EQ(data->ReplaceRequestLine(victim), 1);
    EXPECT_EQ(data->GetPieces().front()->storage, XRSM_STORAGE_MEMORY);
    EXPECT_EQ(data->GetRequestLine(), victim);
  }  // destroyed without giving back: every piece is released
  EXPECT_TRUE(std::filesystem::exists(victim));
  std::filesystem::remove(victim);
}

TEST_F(ScanDataTest, ReplaceRequestLineAllocationFailureKeepsTheOldLine) {
  auto data = Wrap({RequestLine("GET /old HTTP/1.1")});
  // Fails the next allocation, the one for the new line's buffer. The old line can survive this
  // only if its buffer is released after the new one has been obtained.
  Tracker().FailAttempt(0);
  EXPECT_EQ(data->ReplaceRequestLine("GET /new HTTP/1.1"), 0);
  EXPECT_EQ(data->GetRequestLine(), "GET /old HTTP/1.1");
}

// --- header lookups ---------------------------------------------------------------

struct HeaderValueCase {
  const char* line;
  // The name includes its colon and is compared, ignoring case, with the start of the line. That
  // is why "Content-Length:" does not match "Content-Length-Extra: 5", and why a blank before the
  // colon prevents a match.
  const char* name;
  bool found;
  // The text expected afterwards. For a header that is not found it is the marker set before the
  // call, since a failed lookup must leave the caller's string alone.
  std::string value;
};

TEST_F(ScanDataTest, HeaderValueCaseTable) {
  // Blanks and tabs are cut at both ends and a line end after the value is dropped, while inner
  // blanks and further colons stay. A value that consists of nothing but CR LF is the exception
  // and comes back as those two bytes.
  const HeaderValueCase cases[] = {
      {"Content-Type: text/html; charset=UTF-8", "Content-Type:", true, "text/html; charset=UTF-8"},
      {"Content-Type: text/html; charset=UTF-8", "content-TYPE:", true, "text/html; charset=UTF-8"},
      {"Content-Type : text/html", "Content-Type:", false, "<untouched>"},
      {"Content-Length-Extra: 5", "Content-Length:", false, "<untouched>"},
      {"X-Empty:", "X-Empty:", true, ""},
      {"X-Blank: \t  ", "X-Blank:", true, ""},
      {"X-End: abc\r\n", "X-End:", true, "abc"},
      {"X-Crlf: \r\n", "X-Crlf:", true, "\r\n"},
      {"X-Inner:\t a  \"b\" ; c=d \t", "X-Inner:", true, "a  \"b\" ; c=d"},
      {"X-Colons: a:b:c", "X-Colons:", true, "a:b:c"},
      {"X-Short", "X-Short-Name:", false, "<untouched>"},
  };
  for (const HeaderValueCase& c : cases) {
    // The body starts with text that looks like a header. A lookup that did not check the kind of
    // the piece would find it in the rows that expect no Content-Type.
    auto data = Wrap({RequestLine("GET / HTTP/1.1"), HeaderLine(c.line), MemoryBody("Content-Type: body")});
    std::string value = "<untouched>";
    EXPECT_EQ(data->GetHeaderValue(c.name, value), c.found) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
    // FindHeader reports a missing header as the piece count, one past the last valid index, so
    // callers must compare before they index.
    EXPECT_EQ(data->FindHeader(c.name) != data->GetPieceCount(), c.found) << c.line;
  }
}

TEST_F(ScanDataTest, FindHeaderTakesTheFirstMemoryHeaderLine) {
  // The status line and the body imitate the header as decoys. The answer is index 1 because the
  // status line takes index 0 and the later duplicate at index 2 is not reached.
  auto data = Wrap({StatusLine("Content-Length: status"), HeaderLine("Content-Length: 1"),
                    HeaderLine("content-length: 2"), MemoryBody("Content-Length: 3")});
  EXPECT_EQ(data->FindHeader("Content-Length:"), 1u);
  EXPECT_EQ(data->FindHeader("Missing:"), data->GetPieceCount());
}

// The views answer what the copies answer and read the pieces' own bytes.
TEST_F(ScanDataTest, ViewsOfTheRequestLineAndAHeaderValueAreThePiecesBytes) {
  auto data = Wrap({RequestLine("GET /a HTTP/1.1"), HeaderLine("User-Agent: \t agent/1 \r\n"),
                    HeaderLine("X-Empty:"), MemoryBody("User-Agent: body")});
  EXPECT_EQ(data->RequestLineText(), data->GetRequestLine());
  // Equal addresses prove that nothing was copied. Such a view must not be used after the piece's
  // buffer is replaced or released.
  EXPECT_EQ(data->RequestLineText().data(), data->GetPieces()[0]->data);
  for (const char* name : {"user-agent:", "X-Empty:", "Missing:"}) {
    std::string copy = "<untouched>";
    std::string_view view = "<untouched>";
    EXPECT_EQ(data->GetHeaderValueView(name, view), data->GetHeaderValue(name, copy)) << name;
    EXPECT_EQ(view, copy) << name;
  }
  std::string_view agent;
  ASSERT_TRUE(data->GetHeaderValueView("User-Agent:", agent));
  EXPECT_EQ(agent, "agent/1");
  const char* line = static_cast<const char*>(data->GetPieces()[1]->data);
  // The name with its colon takes 11 bytes and the blank, tab and blank another 3, so the view
  // starts at offset 14 of the line and spans the 7 bytes of "agent/1".
  EXPECT_EQ(agent.data(), line + std::strlen("User-Agent: \t "));

  auto response = Wrap({StatusLine("HTTP/1.1 200 OK"), HeaderLine("A: b")});
  EXPECT_EQ(response->RequestLineText(), "");
}

TEST_F(ScanDataTest, HeaderLineWithoutDataIsNeverRead) {
  auto data = Wrap({RequestLine("GET / HTTP/1.1"), HeaderLine("Host: a")});
  MessagePiece* header = data->GetPieces()[1];
  // Released through the host's allocator first, since the pointer is lost on the next line and
  // the block would count as leaked.
  Memory().release(header->data);
  header->data = nullptr;  // corrupt: a length without bytes
  std::string value;
  EXPECT_FALSE(data->GetHeaderValue("Host:", value));
  // The request line has 14 bytes plus CR LF. The header without data counts as 0 bytes but still
  // gets its CR LF, and the empty line adds 2, which makes 20.
  EXPECT_EQ(data->GetHeaderBlockSize(), 14u + 2 + 0 + 2 + 2);
}

TEST(CHttpHeaderContainer, EmptyContainerOrLineWithoutColon) {
  CHttpHeaderContainer container;
  std::string value = "x";
  EXPECT_FALSE(container.GetValue(value));
  container.AddLine("NoColonHere");
  EXPECT_FALSE(container.GetValue(value));
  EXPECT_EQ(value, "x");
  // With several lines added, the value comes from the first one; GetValue takes no name to choose
  // by.
  CHttpHeaderContainer two;
  two.AddLine("A: first");
  two.AddLine("B: second");
  EXPECT_TRUE(two.GetValue(value));
  EXPECT_EQ(value, "first");
}

// --- adding and replacing ----------------------------------------------------------

TEST_F(ScanDataTest, AddHeaderLineGoesBeforeTheBodyOrAtTheEnd) {
  auto withBody = Wrap({RequestLine("GET / HTTP/1.1"), HeaderLine("A: 1"), MemoryBody("body")});
  // Both overloads, std::string and C string, insert directly before the body. Each new line thus
  // lands after the one added before it, and the order of the calls is kept.
  EXPECT_EQ(withBody->AddHeaderLine(std::string("B: 2")), Vantle::kScanOk);
  EXPECT_EQ(withBody->AddHeaderLine("C: 3"), Vantle::kScanOk);
  EXPECT_EQ(Texts(GiveBack(*withBody)), (std::vector<std::string>{"GET / HTTP/1.1", "A: 1", "B: 2", "C: 3", "body"}));

  auto withoutBody = Wrap({RequestLine("GET / HTTP/1.1"), HeaderLine("A: 1")});
  EXPECT_EQ(withoutBody->AddHeaderLine("B: 2"), Vantle::kScanOk);
  EXPECT_EQ(Texts(GiveBack(*withoutBody)), (std::vector<std::string>{"GET / HTTP/1.1", "A: 1", "B: 2"}));

  auto empty = Wrap({});
  EXPECT_EQ(empty->AddHeaderLine("A: 1"), Vantle::kScanOk);
  const auto views = GiveBack(*empty);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].kind, XRSM_PIECE_HEADER_LINE);
  EXPECT_EQ(views[0].storage, XRSM_STORAGE_MEMORY);
}

TEST_F(ScanDataTest, InsertStatusLineGoesFirstAndRemovesNothing) {
  auto data = Wrap({HeaderLine("A: 1"), MemoryBody("body")});
  EXPECT_EQ(data->InsertStatusLine("HTTP/1.1 200 OK\r\n"), Vantle::kScanOk);
  // Each insertion goes to index 0, so the later call ends up in front. The older status line
  // moves down and is neither replaced nor merged.
  EXPECT_EQ(data->InsertStatusLine(std::string("HTTP/1.0 200 OK\r\n")), Vantle::kScanOk);
  const auto views = GiveBack(*data);
  EXPECT_EQ(Texts(views), (std::vector<std::string>{"HTTP/1.0 200 OK\r\n", "HTTP/1.1 200 OK\r\n", "A: 1", "body"}));
  EXPECT_EQ(Kinds(views), (std::vector<int32_t>{XRSM_PIECE_STATUS_LINE, XRSM_PIECE_STATUS_LINE, XRSM_PIECE_HEADER_LINE,
                                                XRSM_PIECE_BODY}));

  auto empty = Wrap({});
  EXPECT_EQ(empty->InsertStatusLine("HTTP/1.1 200 OK\r\n"), Vantle::kScanOk);
  EXPECT_EQ(empty->GetStatusLine(), "HTTP/1.1 200 OK\r\n");
}

TEST_F(ScanDataTest, NullLineTextIsRefused) {
  auto data = Wrap({HeaderLine("A: 1")});
  EXPECT_EQ(data->AddHeaderLine(static_cast<const char*>(nullptr)), Vantle::kScanMissingArgument);
  EXPECT_EQ(data->InsertStatusLine(static_cast<const char*>(nullptr)), Vantle::kScanMissingArgument);
  EXPECT_EQ(data->GetPieceCount(), 1u);
}

TEST_F(ScanDataTest, AddingLinesWhenTheHostAllocatorFailsChangesNothing) {
  // Attempt 0 is the piece, attempt 1 its buffer.
  for (size_t failing : {0u, 1u}) {
    auto data = Wrap({HeaderLine("A: 1"), MemoryBody("body")});
    // Set again before each operation, because attempts are counted from this call. When attempt 1
    // fails, the piece already exists and has to be released again without entering the sequence.
    Tracker().FailAttempt(failing);
    EXPECT_EQ(data->AddHeaderLine("B: 2"), Vantle::kScanNoMemory) << "attempt " << failing;
    Tracker().FailAttempt(failing);
    EXPECT_EQ(data->InsertStatusLine("HTTP/1.1 200 OK"), Vantle::kScanNoMemory) << "attempt " << failing;
    Tracker().FailNone();
    EXPECT_EQ(Texts(GiveBack(*data)), (std::vector<std::string>{"A: 1", "body"})) << "attempt " << failing;
  }
}

TEST_F(ScanDataTest, ReplaceHeaderLineChangesOnlyTheFirstOccurrence) {
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), HeaderLine("Content-Length: 10"), HeaderLine("Content-Length: 20"),
                    MemoryBody("0123456789")});
  // The name only selects the line; the second argument replaces it whole, name included. The
  // duplicate with 20 keeps its value.
  EXPECT_EQ(data->ReplaceHeaderLine("content-length:", "Content-Length: 1234"), 1);
  EXPECT_EQ(Texts(GiveBack(*data)),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 1234", "Content-Length: 20", "0123456789"}));
}

TEST_F(ScanDataTest, ReplaceHeaderLineNotFoundOrAllocationFailure) {
  auto data = Wrap({HeaderLine("A: 1")});
  EXPECT_EQ(data->ReplaceHeaderLine("B:", "B: 2"), 0);
  // Failure to allocate gives the same 0 as a header that was not found, so the result does not
  // tell the two apart. In both cases the old line stays readable.
  Tracker().FailAttempt(0);
  EXPECT_EQ(data->ReplaceHeaderLine("A:", "A: 2"), 0);
  std::string value;
  ASSERT_TRUE(data->GetHeaderValue("A:", value));
  EXPECT_EQ(value, "1");
}

// --- header block ---------------------------------------------------------------------

TEST_F(ScanDataTest, HeaderBlockSizeCountsLinesLineEndsAndTheEmptyLine) {
  const std::string startLine = "HTTP/1.1 200 OK";    // 15 bytes
  const std::string first = "Server: xy";             // 10 bytes
  const std::string second = "Content-Length: 0000";  // 20 bytes
  for (const std::string& body : {std::string("tiny"), std::string(5000, 'b')}) {
    auto data = Wrap({StatusLine(startLine), HeaderLine(first), HeaderLine(second), MemoryBody(body)});
    // 15 + 2, 10 + 2 and 20 + 2 for the three lines, then 2 for the empty line, give 53. The body
    // is not counted, so 4 and 5000 body bytes lead to the same size.
    ASSERT_EQ(data->GetHeaderBlockSize(), 53u);
    char buffer[60];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(data->WriteHeaderBlock(buffer, 53), 53u);
    EXPECT_EQ(std::string(buffer, 53), startLine + "\r\n" + first + "\r\n" + second + "\r\n\r\n");
    EXPECT_EQ(buffer[53], '#') << "nothing beyond the block, no NUL";
  }
}

TEST_F(ScanDataTest, WriteHeaderBlockStopsAtTheFirstLineThatDoesNotFit) {
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), HeaderLine("Server: xy"), HeaderLine("Content-Length: 0000")});
  struct Row {
    uint32_t capacity;
    std::string expected;
  };
  // A line is written whole with its CR LF or not at all, and the closing CR LF is then tried on
  // its own. The lines need 17, 12 and 22 bytes: with capacity 50 the first two take 29, the third
  // would reach 51 and is left out, and the closing CR LF brings the total to 31. With capacity 30
  // even that does not fit, so 29 bytes are written.
  const Row rows[] = {
      {52, "HTTP/1.1 200 OK\r\nServer: xy\r\nContent-Length: 0000\r\n"},  // the final CR LF does not fit
      {50, "HTTP/1.1 200 OK\r\nServer: xy\r\n\r\n"},  // the third line does not fit, the final CR LF does
      {31, "HTTP/1.1 200 OK\r\nServer: xy\r\n\r\n"},
      {30, "HTTP/1.1 200 OK\r\nServer: xy\r\n"},
      {19, "HTTP/1.1 200 OK\r\n\r\n"},
      {18, "HTTP/1.1 200 OK\r\n"},
      {2, "\r\n"},
      {1, ""},
      {0, ""},
  };
  for (const Row& row : rows) {
    // One byte more than the stated capacity serves as a guard; if the '#' in it changes, the
    // writer went past its limit.
    std::vector<char> buffer(row.capacity + 1, '#');
    const uint32_t written = data->WriteHeaderBlock(buffer.data(), row.capacity);
    EXPECT_EQ(std::string(buffer.data(), written), row.expected) << "capacity " << row.capacity;
    EXPECT_EQ(buffer[row.capacity], '#') << "capacity " << row.capacity;
  }
  EXPECT_EQ(data->WriteHeaderBlock(nullptr, 100), 0u);
}

TEST_F(ScanDataTest, EmptyMessageHeaderBlockIsTheEmptyLine) {
  auto data = Wrap({});
  EXPECT_EQ(data->GetHeaderBlockSize(), 2u);
  char buffer[2];
  EXPECT_EQ(data->WriteHeaderBlock(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "\r\n");
}

TEST_F(ScanDataTest, HeaderBlockSizeSaturatesInsteadOfWrapping) {
  auto data = Wrap({HeaderLine("A"), HeaderLine("B"), HeaderLine("C")});
  // Lengths as a host could claim them; the sizes are summed, never read.
  for (MessagePiece* piece : data->GetPieces()) piece->length = 0x7FFFFFFFu;
  // The true total is 3 * (2147483647 + 2) + 2 = 6442450949. In 32 bits it would wrap to
  // 2147483653, which looks like a usable size, so the fixed upper value is returned instead.
  EXPECT_EQ(data->GetHeaderBlockSize(), Vantle::kHeaderBlockTooLarge);
  // Puts the real one-byte lengths back before the object is destroyed, so the pieces are released
  // in a consistent state.
  for (MessagePiece* piece : data->GetPieces()) piece->length = 1;
}

TEST_F(ScanDataTest, ClearPiecesReleasesEverythingAndDeletesTheBodyFile) {
  TestFolder folder;
  const std::string body = folder.Write("body", "x");
  auto data = Wrap({StatusLine("HTTP/1.1 200 OK"), HeaderLine("A: 1"), FileBody(body)});
  data->ClearPieces();
  EXPECT_EQ(data->GetPieceCount(), 0u);
  EXPECT_FALSE(FileExists(body));
  // Clearing removes the pieces but leaves the message usable: it can still be handed back, now
  // with an empty chain.
  EXPECT_TRUE(GiveBack(*data).empty());
}

}  // namespace
}  // namespace xrsm_test

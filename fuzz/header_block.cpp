// Header blocks as the host cuts them into pieces, any message text: a
// valid chain built from the text, then a run of the start-line and header
// operations the flows use on it, with the host's allocator failing where
// the input says. After every step the message is the one the order rules
// give (kept alongside as a list of lines) and the header block serialises
// exactly; at the end every host block is given back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "hostkit/message.h"
#include "http/content_encoding.h"
#include "http/scan_data.h"
#include "support/ascii_case.h"

namespace {

using namespace Vantle;
using xrsm::fuzz::HostHeap;

// Runs a message object and a plain list of expected lines side by side and compares them after
// every operation. The input first gives the direction, the ending, the failing allocation and the
// message text; what is left drives the steps. Step changes the list only when the message's
// answer says the operation took effect, so a failed operation must leave the message as it was.
// The counters in HostHeap are static and outlive an input, so the failure is switched off before
// the message is destroyed, and the live blocks are counted last.
constexpr size_t kMaxSteps = 24;
// FindHeader compares a name as a prefix without regard to ASCII case, so each entry carries its
// colon and one name appears in two spellings.
constexpr const char* kKnownNames[] = {"Content-Encoding:", "Content-Type:", "Content-Length:", "Host:",
                                       "content-type:"};

// The message as the order rules make it: start lines first, header lines
// in order, at most one body and always last.
struct Line {
  PieceKind kind;
  std::string text;
};
using Lines = std::vector<Line>;

Lines LinesOf(const std::vector<xrsm::hostkit::PieceContent>& a_pieces) {
  Lines lines;
  for (const auto& piece : a_pieces) lines.push_back({static_cast<PieceKind>(piece.kind), piece.bytes});
  return lines;
}

bool EndsInBody(const Lines& a_lines) { return !a_lines.empty() && a_lines.back().kind == PieceKind::Body; }

// The counts must agree first, since the loop runs over the message but indexes a_expected with
// the same i.
void CheckMessage(const CHttpScanData& a_message, const Lines& a_expected) {
  const PieceSequence& pieces = a_message.GetPieces();
  FUZZ_CHECK(pieces.size() == a_expected.size(), "the message has the pieces the rules give");
  for (size_t i = 0; i < pieces.size(); ++i) {
    FUZZ_CHECK(pieces[i] != nullptr && pieces[i]->data != nullptr, "every piece has its bytes");
    FUZZ_CHECK(KindOf(*pieces[i]) == a_expected[i].kind && MemoryText(*pieces[i]) == a_expected[i].text,
               "every piece is where the rules put it");
    if (KindOf(*pieces[i]) == PieceKind::Body) FUZZ_CHECK(i + 1 == pieces.size(), "a body is the last piece");
  }
}

// Rebuilds the block from the message's own pieces, leaving out the body. Lines of 4 and 5 bytes
// give 4 + 2 + 5 + 2 + 2 = 15 bytes; a message without pieces gives 2, so size - 1 below cannot
// wrap.
void CheckHeaderBlock(const CHttpScanData& a_message) {
  std::string expected;
  for (const MessagePiece* piece : a_message.GetPieces()) {
    if (KindOf(*piece) == PieceKind::Body) continue;
    expected += MemoryText(*piece);
    expected += "\r\n";
  }
  expected += "\r\n";
  const uint32_t size = a_message.GetHeaderBlockSize();
  FUZZ_CHECK(size == expected.size(), "the block size counts every line, its CR LF and the final one");
  std::string written(size, '\0');
  FUZZ_CHECK(a_message.WriteHeaderBlock(written.data(), size) == size && written == expected,
             "a block of its own size is written whole");
  const uint32_t shorter = a_message.WriteHeaderBlock(written.data(), size - 1);
  FUZZ_CHECK(shorter < size && written.compare(0, shorter, expected, 0, shorter) == 0,
             "a smaller buffer takes whole lines only");
  // The capacity is large enough here, so the 0 has to come from the missing buffer.
  FUZZ_CHECK(a_message.WriteHeaderBlock(nullptr, size) == 0, "no buffer, nothing written");
}

void CheckFind(const CHttpScanData& a_message, const std::string& a_name) {
  const PieceSequence& pieces = a_message.GetPieces();
  const size_t found = a_message.FindHeader(a_name);
  FUZZ_CHECK(found <= pieces.size(), "a position within the message");
  for (size_t i = 0; i < found && i < pieces.size(); ++i) {
    FUZZ_CHECK(KindOf(*pieces[i]) != PieceKind::HeaderLine ||
                   !StartsWithIgnoringAsciiCase(MemoryText(*pieces[i]), a_name),
               "the first matching header is found");
  }
  // A marker value shows that GetHeaderValue leaves its output alone when no header matches, which
  // FindHeader reports by answering the piece count.
  std::string value = "untouched";
  const bool hasValue = a_message.GetHeaderValue(a_name, value);
  if (found == pieces.size()) {
    FUZZ_CHECK(!hasValue && value == "untouched", "a missing header has no value");
    return;
  }
  FUZZ_CHECK(KindOf(*pieces[found]) == PieceKind::HeaderLine &&
                 StartsWithIgnoringAsciiCase(MemoryText(*pieces[found]), a_name),
             "the found piece is a header of that name");
  if (hasValue) FUZZ_CHECK(MemoryText(*pieces[found]).find(value) != std::string_view::npos, "the value is the line's");
}

// Name and line are drawn before the operation is chosen, so these reads come in the same order
// whichever case runs. The piece count in `before` is taken ahead of the operation, for the cases
// that compare with it.
void Step(FuzzedDataProvider& a_input, CHttpScanData& a_message, Lines& a_lines) {
  const size_t before = a_message.GetPieceCount();
  const bool known = a_input.ConsumeBool();
  const std::string name = known ? a_input.PickValueInArray(kKnownNames) : a_input.ConsumeRandomLengthString(24);
  const std::string line = a_input.ConsumeRandomLengthString(160);
  switch (a_input.ConsumeIntegralInRange(0, 8)) {
    case 0:
      CheckFind(a_message, name);
      break;
    case 1: {
      const ScanStatus status = a_message.AddHeaderLine(line);
      FUZZ_CHECK(status == kScanOk || status == kScanNoMemory, "adding answers 0 or -7");
      // A header line goes before the body, or last.
      if (status == kScanOk) {
        // With a request line, a header and a body, end() - 1 is index 2: the new line lands there
        // and the body moves to 3.
        a_lines.insert(EndsInBody(a_lines) ? a_lines.end() - 1 : a_lines.end(), {PieceKind::HeaderLine, line});
      }
      break;
    }
    case 2: {
      const ScanStatus status = a_message.InsertStatusLine(line);
      FUZZ_CHECK(status == kScanOk || status == kScanNoMemory, "inserting answers 0 or -7");
      // The new line goes to the front even if another start line is there, so a request line can
      // end up behind it.
      if (status == kScanOk) a_lines.insert(a_lines.begin(), {PieceKind::StatusLine, line});
      break;
    }
    case 3: {
      const int32_t replaced = a_message.ReplaceRequestLine(line);
      if (before == 0) FUZZ_CHECK(replaced == 0, "an empty message has nothing to replace");
      // Just the first request line changes, so the loop stops after one; it searches by kind
      // because case 2 may have put status lines in front.
      for (Line& expected : a_lines) {
        if (replaced != 1 || expected.kind != PieceKind::RequestLine) continue;
        expected.text = line;
        break;
      }
      break;
    }
    case 4: {
      // The position is looked up before the replacement, because the new text need not start with
      // the name and a later search could miss it. When it equals `before`, the check below
      // demands 0, which keeps a_lines[position] in range.
      const size_t position = a_message.FindHeader(name);
      const int32_t replaced = a_message.ReplaceHeaderLine(name, line);
      if (position == before) FUZZ_CHECK(replaced == 0, "a missing header is not replaced");
      if (replaced == 1) a_lines[position].text = line;
      break;
    }
    case 5: {
      const ScanStatus status = a_message.SetBodyCopy(line.data(), static_cast<uint32_t>(line.size()));
      if (before == 0) FUZZ_CHECK(status == kScanNoBody || status == kScanNoMemory, "no pieces, no body");
      if (status == kScanOk) {
        if (EndsInBody(a_lines)) a_lines.pop_back();
        a_lines.push_back({PieceKind::Body, line});
        FUZZ_CHECK(a_message.GetBodySize() == static_cast<int64_t>(line.size()), "the body is the copy");
        std::string body(line.size(), '\0');
        uint32_t capacity = static_cast<uint32_t>(body.size());
        FUZZ_CHECK(a_message.ReadBody(body.data(), &capacity) == kScanOk && body == line, "the body reads back");
      }
      break;
    }
    case 6: {
      const int32_t encoding = a_message.GetContentEncoding();
      FUZZ_CHECK(encoding >= ContentEncoding::kNone && encoding <= ContentEncoding::kDeflate, "a known encoding code");
      a_message.IsArchiveBody();
      break;
    }
    case 7: {
      XrsmTransactionRecord* record = a_message.GetHostRecord(false);
      FUZZ_CHECK(record != nullptr, "the record is still held");
      FUZZ_CHECK(xrsm::hostkit::ReadChain(record->pieces).size() == before, "the chain links every piece");
      break;
    }
    default:
      a_message.ClearPieces();
      a_lines.clear();
      break;
  }
  // CheckMessage comes first: it rejects null pieces, which CheckHeaderBlock would dereference.
  CheckMessage(a_message, a_lines);
  CheckHeaderBlock(a_message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  FuzzedDataProvider input(a_data, a_size);
  const bool isRequest = input.ConsumeBool();
  const bool giveUp = input.ConsumeBool();
  const size_t failAt = input.ConsumeIntegralInRange<size_t>(0, 16);
  const std::string text = input.ConsumeRandomLengthString(4096);

  const xrsm::hostkit::HostMemory memory = HostHeap::Memory();
  const std::vector<xrsm::hostkit::PieceContent> pieces = xrsm::hostkit::SplitMessageText(text, isRequest);
  Lines lines = LinesOf(pieces);
  MessagePiece* chain = xrsm::hostkit::BuildChain(memory, pieces);
  xrsm::hostkit::RecordFields fields;
  fields.direction = isRequest ? XRSM_DIRECTION_REQUEST : XRSM_DIRECTION_RESPONSE;
  XrsmTransactionRecord* record = xrsm::hostkit::BuildRecord(memory, fields, chain);
  FUZZ_CHECK(record != nullptr, "the record cannot be built");
  {
    CHttpScanData message(memory.allocate, memory.release, record);
    CheckMessage(message, lines);
    CheckHeaderBlock(message);
    // With failAt 3 the next two allocations succeed, the third returns null and later ones
    // succeed again; 0 arms nothing.
    HostHeap::FailAttempt(failAt);
    for (size_t step = 0; step < kMaxSteps && input.remaining_bytes() > 0; ++step) Step(input, message, lines);
    // The steps may have made fewer allocations than failAt, and the leftover count would
    // otherwise carry into the next input.
    HostHeap::FailAttempt(0);
    if (giveUp) {
      // Passing true moves the record and its chain to the caller, who frees them here; without
      // this call the message's destructor must do so.
      XrsmTransactionRecord* returned = message.GetHostRecord(true);
      FUZZ_CHECK(returned == record, "the same record comes back");
      xrsm::hostkit::FreeRecord(memory, returned);
    }
  }
  FUZZ_CHECK(HostHeap::LiveBlocks() == 0, "every host block is given back");
  return 0;
}

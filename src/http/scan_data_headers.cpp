// Start-line and header operations on the piece sequence. Order rules that
// every edit keeps: a start line first, header lines in the host's order, at
// most one body and always last.
#include <cstring>

#include "http/http_header_container.h"
#include "http/scan_data.h"
#include "support/ascii_case.h"
#include "support/trace.h"

// Reads, edits and serialises the start line and header lines that a message keeps as separate
// pieces in m_pieces. Lookups go through FirstLineOfKind or FindHeader and take the first match.
// Additions go through AddLinePiece, which picks the position, while replacements swap a piece's
// text in place through ReplacePieceText, so the order is untouched. Piece text lives in
// host-allocated buffers stored without a line end. A caller sizes a buffer with
// GetHeaderBlockSize, then fills it with WriteHeaderBlock, which adds the CR LF pairs.
XRSM_TRACE_UNIT("http/scan_data_headers");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kMessageModel;

constexpr uint64_t kLineEndSize = 2;  // CR LF
constexpr char kLineEnd[] = "\r\n";

// The view borrows the piece's buffer, so it must not be kept past a replacement of that piece's
// text. An absent kind and an empty line both give an empty view.
std::string_view FirstLineOfKind(const PieceSequence& a_pieces, PieceKind a_kind) noexcept {
  for (const MessagePiece* piece : a_pieces) {
    if (KindOf(*piece) == a_kind) return MemoryText(*piece);
  }
  return {};
}

}  // namespace

std::string CHttpScanDataBase::GetRequestLine() const { return std::string(RequestLineText()); }

std::string_view CHttpScanDataBase::RequestLineText() const noexcept {
  return FirstLineOfKind(m_pieces, PieceKind::RequestLine);
}

std::string CHttpScanDataBase::GetStatusLine() const {
  return std::string(FirstLineOfKind(m_pieces, PieceKind::StatusLine));
}

// Matches by prefix, so a_name should carry its colon: "Host" alone would also find "Hostname: x".
// Of duplicate headers the first wins. The size of m_pieces means not found, and callers must test
// for it before indexing.
size_t CHttpScanDataBase::FindHeader(std::string_view a_name) const {
  for (size_t i = 0; i < m_pieces.size(); ++i) {
    const MessagePiece& piece = *m_pieces[i];
    if (KindOf(piece) != PieceKind::HeaderLine || StorageOf(piece) != PieceStorage::Memory) continue;
    if (StartsWithIgnoringAsciiCase(MemoryText(piece), a_name)) return i;
  }
  return m_pieces.size();
}

bool CHttpScanDataBase::GetHeaderValue(std::string_view a_name, std::string& a_value) const {
  const size_t position = FindHeader(a_name);
  if (position == m_pieces.size()) return false;
  return HeaderLineValue(MemoryText(*m_pieces[position]), a_value);
}

// Unlike the std::string overload, this hands out a view instead of a copy, so it is good only
// while the header's piece keeps its present text.
bool CHttpScanDataBase::GetHeaderValueView(std::string_view a_name, std::string_view& a_value) const {
  const size_t position = FindHeader(a_name);
  if (position == m_pieces.size()) return false;
  return HeaderLineValue(MemoryText(*m_pieces[position]), a_value);
}

MessagePiece* CHttpScanDataBase::NewLinePiece(PieceKind a_kind, std::string_view a_text) const noexcept {
  auto* piece = static_cast<MessagePiece*>(HostAllocate(sizeof(MessagePiece)));
  if (piece == nullptr) return nullptr;
  // Fields that are not set below stay zero.
  std::memset(piece, 0, sizeof(MessagePiece));
  char* buffer = HostTextCopy(a_text);
  if (buffer == nullptr) {
    // The piece is not yet in any sequence, so nothing else would release it.
    HostRelease(piece);
    return nullptr;
  }
  piece->kind = static_cast<int32_t>(a_kind);
  piece->storage = static_cast<int32_t>(PieceStorage::Memory);
  piece->data = buffer;
  piece->length = static_cast<uint32_t>(a_text.size());
  return piece;
}

ScanStatus CHttpScanDataBase::AddLinePiece(PieceKind a_kind, std::string_view a_text, bool a_first) {
  // A piece length is 32 bits; longer text cannot become a piece.
  if (a_text.size() > UINT32_MAX) return kScanTooSmall;
  // Growing the sequence before the piece exists means that a throwing allocation cannot strand a
  // piece nobody owns.
  m_pieces.reserve(m_pieces.size() + 1);
  MessagePiece* piece = NewLinePiece(a_kind, a_text);
  if (piece == nullptr) {
    XRSM_TRACE(kMessageModel, kError, 1, static_cast<int32_t>(a_kind), static_cast<uint64_t>(a_text.size()));
    return kScanNoMemory;
  }
  if (a_first) {
    m_pieces.insert(m_pieces.begin(), piece);
  } else if (!m_pieces.empty() && KindOf(*m_pieces.back()) == PieceKind::Body) {
    // Keeps the body last: adding to [request line, header, body] puts the new line at index 2 and
    // moves the body to 3.
    m_pieces.insert(m_pieces.end() - 1, piece);
  } else {
    m_pieces.push_back(piece);
  }
  return kScanOk;
}

ScanStatus CHttpScanDataBase::AddHeaderLine(const std::string& a_line) {
  return AddLinePiece(PieceKind::HeaderLine, a_line, false);
}

ScanStatus CHttpScanDataBase::AddHeaderLine(const char* a_line) {
  // Checked here because building a string_view from a null pointer is undefined.
  if (a_line == nullptr) return kScanMissingArgument;
  return AddLinePiece(PieceKind::HeaderLine, a_line, false);
}

ScanStatus CHttpScanDataBase::InsertStatusLine(const std::string& a_line) {
  return AddLinePiece(PieceKind::StatusLine, a_line, true);
}

ScanStatus CHttpScanDataBase::InsertStatusLine(const char* a_line) {
  if (a_line == nullptr) return kScanMissingArgument;
  return AddLinePiece(PieceKind::StatusLine, a_line, true);
}

bool CHttpScanDataBase::ReplacePieceText(MessagePiece& a_piece, std::string_view a_text) const noexcept {
  if (a_text.size() > UINT32_MAX) return false;
  // The copy is made before the old buffer is released, so a failure leaves the piece as it was,
  // and a_text may even view the text being replaced.
  char* buffer = HostTextCopy(a_text);
  if (buffer == nullptr) return false;
  void* old = a_piece.data;
  a_piece.data = buffer;
  a_piece.length = static_cast<uint32_t>(a_text.size());
  // The new text is bytes, whatever the piece held before: a line the host
  // stored in a file must not later be released as a path to delete.
  a_piece.storage = static_cast<int32_t>(PieceStorage::Memory);
  HostRelease(old);
  return true;
}

// Gives 0 for an empty sequence or a failed copy. A sequence without a request line is left
// unchanged and gives 1.
int32_t CHttpScanDataBase::ReplaceRequestLine(const std::string& a_line) {
  if (m_pieces.empty()) return 0;
  for (MessagePiece* piece : m_pieces) {
    if (KindOf(*piece) != PieceKind::RequestLine) continue;
    const uint32_t oldLength = piece->length;
    if (!ReplacePieceText(*piece, a_line)) {
      XRSM_TRACE(kMessageModel, kError, 2, static_cast<uint64_t>(a_line.size()));
      return 0;
    }
    XRSM_TRACE(kMessageModel, kInformation, 3, oldLength, piece->length);
    return 1;
  }
  return 1;
}

// a_line replaces the whole line, name included, not just the value.
int32_t CHttpScanDataBase::ReplaceHeaderLine(std::string_view a_name, const std::string& a_line) {
  const size_t position = FindHeader(a_name);
  if (position == m_pieces.size()) {
    XRSM_TRACE(kMessageModel, kError, 4, std::string(a_name));
    return 0;
  }
  MessagePiece& piece = *m_pieces[position];
  const uint32_t oldLength = piece.length;
  if (!ReplacePieceText(piece, a_line)) {
    XRSM_TRACE(kMessageModel, kError, 5, std::string(a_name), static_cast<uint64_t>(a_line.size()));
    return 0;
  }
  if (oldLength != piece.length) XRSM_TRACE(kMessageModel, kInformation, 6, oldLength, piece.length);
  return 1;
}

// Starts from the closing blank line, then adds each line plus its CR LF: lines of 14 and 7 bytes
// give 2 + 16 + 9 = 27.
uint32_t CHttpScanDataBase::GetHeaderBlockSize() const {
  // At most 2^32 pieces of at most 2^32 - 1 bytes each: the 64-bit sum
  // cannot wrap, and a total beyond 32 bits saturates.
  uint64_t total = kLineEndSize;
  for (const MessagePiece* piece : m_pieces) {
    if (KindOf(*piece) == PieceKind::Body) continue;
    total += MemoryText(*piece).size() + kLineEndSize;
    if (total > kHeaderBlockTooLarge) return kHeaderBlockTooLarge;
  }
  return static_cast<uint32_t>(total);
}

uint32_t CHttpScanDataBase::WriteHeaderBlock(char* a_buffer, uint32_t a_capacity) const {
  if (a_buffer == nullptr) return 0;
  uint64_t written = 0;
  for (const MessagePiece* piece : m_pieces) {
    if (KindOf(*piece) == PieceKind::Body) continue;
    const std::string_view text = MemoryText(*piece);
    // Stops at the first line that does not fit, so no line is cut and no later, shorter one slips
    // in. The 64-bit sum cannot wrap near the 32-bit capacity.
    if (written + text.size() + kLineEndSize > a_capacity) break;
    // An empty text may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(a_buffer + written, text.data(), text.size());
    std::memcpy(a_buffer + written + text.size(), kLineEnd, kLineEndSize);
    written += text.size() + kLineEndSize;
  }
  // The blank line is written whenever room remains, even after an early stop: lines of 14 and 7
  // bytes with a capacity of 20 give 16 + 2 = 18. No terminating zero is added, so the returned
  // count is the only length.
  if (written + kLineEndSize <= a_capacity) {
    std::memcpy(a_buffer + written, kLineEnd, kLineEndSize);
    written += kLineEndSize;
  }
  return static_cast<uint32_t>(written);
}

}  // namespace Vantle

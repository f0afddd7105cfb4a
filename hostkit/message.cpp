/*
 * Builds messages in host memory and reads them back. Text becomes PieceContent values, BuildChain
 * turns these into a linked chain of host-allocated pieces, and BuildRecord and MakeScanEvent wrap
 * the chain for a scan. The reading functions copy the pieces into PieceView values through
 * ReadChain, so their results stay valid after the chain is freed. Memory pieces are measured by
 * their length and file pieces by the NUL of their path, a difference that building, reading and
 * printing all follow.
 */
#include "hostkit/message.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace xrsm::hostkit {

namespace {

// A missing allocate callback counts as a failed allocation, so the builders return null instead
// of calling through it.
void* Allocate(const HostMemory& a_memory, uint64_t a_size) {
  return a_memory.allocate != nullptr ? a_memory.allocate(a_size) : nullptr;
}

void Release(const HostMemory& a_memory, void* a_block) {
  if (a_block != nullptr && a_memory.release != nullptr) a_memory.release(a_block);
}

// Cuts the text to leave room for the NUL: a field of 8 bytes takes the first 7 of a 10-byte text.
// The field size must be at least 1, since size - 1 would wrap at 0.
void CopyText(char* a_field, size_t a_fieldSize, const std::string& a_text) {
  const size_t length = std::min(a_text.size(), a_fieldSize - 1);
  std::memcpy(a_field, a_text.data(), length);
  a_field[length] = '\0';
}

// Removes every trailing CR and LF, not just one pair: "a\r\n\r\n" becomes "a".
std::string_view TrimLineEnd(std::string_view a_line) {
  while (!a_line.empty() && (a_line.back() == '\r' || a_line.back() == '\n')) a_line.remove_suffix(1);
  return a_line;
}

// Backslashes are doubled so that a literal "\n" in the input stays distinct from an escaped line
// feed. Byte 0x1b becomes "\x1b"; bytes from 0x80 up pass through unchanged.
std::string Escape(std::string_view a_bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : a_bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xf];
    } else {
      text += c;
    }
  }
  return text;
}

std::optional<std::string> ReadFile(const std::string& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// Null data gives empty bytes, but the view keeps the length the piece states, so the two can
// differ.
PieceView ViewOf(const MessagePiece& a_piece) {
  PieceView view;
  view.kind = a_piece.kind;
  view.storage = a_piece.storage;
  view.length = a_piece.length;
  if (a_piece.data != nullptr) {
    // A path is read up to its NUL because BuildChain stores length 0 for file pieces; using the
    // length would give an empty path.
    if (a_piece.storage == XRSM_STORAGE_FILE) {
      view.bytes = static_cast<const char*>(a_piece.data);
    } else {
      view.bytes.assign(static_cast<const char*>(a_piece.data), a_piece.length);
    }
  }
  return view;
}

}  // namespace

PieceContent RequestLine(std::string_view a_line) {
  return {XRSM_PIECE_REQUEST_LINE, XRSM_STORAGE_MEMORY, std::string(a_line)};
}
PieceContent StatusLine(std::string_view a_line) {
  return {XRSM_PIECE_STATUS_LINE, XRSM_STORAGE_MEMORY, std::string(a_line)};
}
PieceContent HeaderLine(std::string_view a_line) {
  return {XRSM_PIECE_HEADER_LINE, XRSM_STORAGE_MEMORY, std::string(a_line)};
}
PieceContent MemoryBody(std::string_view a_bytes) { return {XRSM_PIECE_BODY, XRSM_STORAGE_MEMORY, std::string(a_bytes)}; }
PieceContent FileBody(std::string_view a_path) { return {XRSM_PIECE_BODY, XRSM_STORAGE_FILE, std::string(a_path)}; }

// "GET / HTTP/1.1\r\nHost: a\r\n\r\nxy" with a_isRequest gives a request line, one header and the
// body "xy". Text without an empty line gives no body.
std::vector<PieceContent> SplitMessageText(std::string_view a_text, bool a_isRequest) {
  std::vector<PieceContent> pieces;
  bool first = true;
  while (!a_text.empty()) {
    const size_t end = a_text.find('\n');
    // The line is cut including its LF, which the trim removes, so bare LF works like CR LF.
    // Without a further LF the rest of the text is the last line.
    const std::string_view line = TrimLineEnd(a_text.substr(0, end == std::string_view::npos ? end : end + 1));
    a_text.remove_prefix(end == std::string_view::npos ? a_text.size() : end + 1);
    // Only an empty line after the first ends the headers; an empty first line becomes an empty
    // start line.
    if (line.empty() && !first) {
      if (!a_text.empty()) pieces.push_back(MemoryBody(a_text));
      break;
    }
    pieces.push_back(first ? (a_isRequest ? RequestLine(line) : StatusLine(line)) : HeaderLine(line));
    first = false;
  }
  return pieces;
}

MessagePiece* BuildChain(const HostMemory& a_memory, const std::vector<PieceContent>& a_pieces) {
  MessagePiece* head = nullptr;
  // Points at the pointer the next piece goes into: first head, then the next field of the piece
  // just added. This keeps the order without a special case for the first piece.
  MessagePiece** link = &head;
  for (const PieceContent& content : a_pieces) {
    auto* piece = static_cast<MessagePiece*>(Allocate(a_memory, sizeof(MessagePiece)));
    if (piece == nullptr) {
      FreeChain(a_memory, head);
      return nullptr;
    }
    // Zeroing also sets next to null, which ends the chain if no piece follows.
    std::memset(piece, 0, sizeof(MessagePiece));
    piece->kind = content.kind;
    piece->storage = content.storage;
    const bool inFile = content.storage == XRSM_STORAGE_FILE;
    // A path carries its NUL; memory bytes carry exactly themselves (one
    // byte is still asked for an empty piece, so that it has a buffer).
    const size_t size = inFile ? content.bytes.size() + 1 : std::max<size_t>(content.bytes.size(), 1);
    auto* buffer = static_cast<char*>(Allocate(a_memory, size));
    if (buffer == nullptr) {
      // This piece is not linked yet, so FreeChain would not reach it. Pieces are linked only once
      // complete, which lets FreeChain clean up the earlier ones.
      Release(a_memory, piece);
      FreeChain(a_memory, head);
      return nullptr;
    }
    std::memcpy(buffer, content.bytes.data(), content.bytes.size());
    if (inFile) buffer[content.bytes.size()] = '\0';
    piece->data = buffer;
    piece->length = inFile ? 0 : static_cast<uint32_t>(content.bytes.size());
    *link = piece;
    link = &piece->next;
  }
  return head;
}

// The chain is stored by pointer, not copied, so on success it is freed through FreeRecord and
// must not be freed separately.
XrsmTransactionRecord* BuildRecord(const HostMemory& a_memory, const RecordFields& a_fields, MessagePiece* a_chain) {
  auto* record = static_cast<XrsmTransactionRecord*>(Allocate(a_memory, sizeof(XrsmTransactionRecord)));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof(XrsmTransactionRecord));
  record->pieces = a_chain;
  record->direction = a_fields.direction;
  record->flags = a_fields.flags;
  CopyText(record->url, sizeof record->url, a_fields.url);
  CopyText(record->secondUrl, sizeof record->secondUrl, a_fields.secondUrl);
  CopyText(record->redirectTarget, sizeof record->redirectTarget, a_fields.redirectTarget);
  record->processId = a_fields.processId;
  record->threadId = a_fields.threadId;
  record->typeBits = a_fields.typeBits;
  record->hostValue = a_fields.hostValue;
  record->templateSelector = a_fields.templateSelector;
  CopyText(record->siteText, sizeof record->siteText, a_fields.siteText);
  record->transactionTime = a_fields.transactionTime;
  record->secondAddress = a_fields.secondAddress;
  // The count comes from the record's digest, so the one in RecordFields must be at least as
  // large.
  std::memcpy(record->digest, a_fields.digest, sizeof record->digest);
  return record;
}

// The event only borrows its pointers: the record and the verdict buffer must outlive its use.
XrsmScanEvent MakeScanEvent(XrsmTransactionRecord* a_record, int32_t a_type, char* a_verdictCopy) {
  XrsmScanEvent event;
  std::memset(&event, 0, sizeof event);
  event.type = a_type;
  event.version = XRSM_EVENT_VERSION;
  event.recordSize = XRSM_TRANSACTION_RECORD_SIZE;
  event.record = a_record;
  event.verdictCopy = a_verdictCopy;
  return event;
}

std::vector<PieceView> ReadChain(const MessagePiece* a_head) {
  std::vector<PieceView> views;
  // The bound is 1048576 pieces. A looping chain is not detected at its first repeat; its pieces
  // are returned again until the bound is reached.
  for (const MessagePiece* piece = a_head; piece != nullptr && views.size() < kMaxChainPieces; piece = piece->next) {
    views.push_back(ViewOf(*piece));
  }
  return views;
}

std::vector<std::string> ReadLines(const MessagePiece* a_head) {
  std::vector<std::string> lines;
  for (const PieceView& view : ReadChain(a_head)) {
    if (view.kind != XRSM_PIECE_BODY) lines.push_back(view.bytes);
  }
  return lines;
}

std::optional<std::string> ReadBody(const MessagePiece* a_head) {
  const std::vector<PieceView> views = ReadChain(a_head);
  // Only the last piece counts as the body; one followed by another piece is ignored here and
  // skipped by ReadLines too.
  if (views.empty() || views.back().kind != XRSM_PIECE_BODY) return std::nullopt;
  const PieceView& body = views.back();
  if (body.storage == XRSM_STORAGE_FILE) return ReadFile(body.bytes);
  return body.bytes;
}

std::string ReadMessageText(const MessagePiece* a_head) {
  std::string text;
  for (const std::string& line : ReadLines(a_head)) {
    // Trimming first keeps a line that already ends in CR LF from getting a second one.
    text += TrimLineEnd(line);
    text += "\r\n";
  }
  text += "\r\n";
  // A missing body and an unreadable body file look the same here: the text ends after the empty
  // line.
  if (std::optional<std::string> body = ReadBody(a_head)) text += *body;
  return text;
}

void FreeChain(const HostMemory& a_memory, MessagePiece* a_head, BodyFiles a_files) {
  size_t walked = 0;
  while (a_head != nullptr && walked++ < kMaxChainPieces) {
    // The link and the file path live in memory released below, so next is read and the file
    // unlinked before the releases.
    MessagePiece* next = a_head->next;
    if (a_files == BodyFiles::Delete && a_head->storage == XRSM_STORAGE_FILE && a_head->data != nullptr) {
      ::unlink(static_cast<const char*>(a_head->data));
    }
    Release(a_memory, a_head->data);
    Release(a_memory, a_head);
    a_head = next;
  }
}

void FreeRecord(const HostMemory& a_memory, XrsmTransactionRecord* a_record, BodyFiles a_files) {
  if (a_record == nullptr) return;
  // The chain is reached through the record, so it has to be freed first.
  FreeChain(a_memory, a_record->pieces, a_files);
  Release(a_memory, a_record);
}

const char* PieceKindName(int32_t a_kind) {
  switch (a_kind) {
    case XRSM_PIECE_REQUEST_LINE:
      return "request-line";
    case XRSM_PIECE_STATUS_LINE:
      return "status-line";
    case XRSM_PIECE_HEADER_LINE:
      return "header";
    case XRSM_PIECE_BODY:
      return "body";
    default:
      return "unknown-kind";
  }
}

// File pieces are read whole just to print their size, so the output depends on the file at the
// time of the call.
std::string RenderChain(const MessagePiece* a_head, const RenderOptions& a_options) {
  std::ostringstream out;
  size_t number = 0;
  for (const PieceView& view : ReadChain(a_head)) {
    out << '#' << ++number << ' ' << PieceKindName(view.kind) << ' ';
    if (view.storage == XRSM_STORAGE_FILE) {
      out << "file: " << Escape(view.bytes);
      if (std::optional<std::string> bytes = ReadFile(view.bytes)) {
        out << " (" << bytes->size() << " bytes)";
      } else {
        out << " (unreadable)";
      }
    } else {
      out << (view.storage == XRSM_STORAGE_MEMORY ? "memory " : "storage?") << view.length << ": ";
      // Only bodies are shortened, and the limit counts bytes before escaping: 1200 bytes with a
      // limit of 512 show 512 and "... (688 more bytes)".
      if (view.kind == XRSM_PIECE_BODY && view.bytes.size() > a_options.maxBodyBytes) {
        out << Escape(std::string_view(view.bytes).substr(0, a_options.maxBodyBytes)) << "... ("
            << view.bytes.size() - a_options.maxBodyBytes << " more bytes)";
      } else {
        out << Escape(view.bytes);
      }
    }
    out << '\n';
  }
  return out.str();
}

}  // namespace xrsm::hostkit

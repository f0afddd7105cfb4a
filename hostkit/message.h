// Host-side helpers for messages: build the piece chain, the per-transaction
// record and the scan event that a host hands to XrsmScan, read back what the
// module returned, free it, and render a chain as text for printing.
//
// All memory comes from the allocate/free pair given (the host's own
// allocator, the same pair the host offers the module in HostInterface).
// Memory pieces built here carry exactly their bytes, without a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xrsm/constants.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"

namespace xrsm::hostkit {

struct HostMemory {
  XrsmAllocateFn allocate = nullptr;
  XrsmFreeFn release = nullptr;
};

// --- building ---------------------------------------------------------------

// One piece to build: a line or a body, its bytes in memory or a file path.
struct PieceContent {
  int32_t kind = XRSM_PIECE_HEADER_LINE;
  int32_t storage = XRSM_STORAGE_MEMORY;
  std::string bytes;  // Memory: the bytes; File: the path
};

PieceContent RequestLine(std::string_view a_line);
PieceContent StatusLine(std::string_view a_line);
PieceContent HeaderLine(std::string_view a_line);
PieceContent MemoryBody(std::string_view a_bytes);
PieceContent FileBody(std::string_view a_path);

// Splits raw message text ("start line\r\nheader\r\n...\r\n\r\nbody") into
// pieces: the first line as a request line (a_isRequest) or status line,
// one header piece per following line (line ends removed), and the rest
// after the empty line as a memory body when it is not empty.
std::vector<PieceContent> SplitMessageText(std::string_view a_text, bool a_isRequest);

// The chain of the pieces in order; null for no pieces or when an allocation
// failed (then nothing stays allocated).
MessagePiece* BuildChain(const HostMemory& a_memory, const std::vector<PieceContent>& a_pieces);

// The record fields a test or a host usually sets; everything else is zero.
struct RecordFields {
  int32_t direction = XRSM_DIRECTION_REQUEST;
  uint32_t flags = 0;
  std::string url;        // cut to 2084 bytes
  std::string secondUrl;  // cut to 2084 bytes
  std::string redirectTarget;
  uint32_t processId = 0;
  uint32_t threadId = 0;
  uint32_t typeBits = 0;
  uint32_t hostValue = 0;
  int32_t templateSelector = 0;
  std::string siteText;  // cut to 256 bytes
  uint64_t transactionTime = 0;
  XrsmAddressBlock secondAddress{};
  uint8_t digest[20] = {};
};

// A zero-filled host-allocated record holding a_chain (which it then owns);
// null when the allocation fails (a_chain is left to the caller).
XrsmTransactionRecord* BuildRecord(const HostMemory& a_memory, const RecordFields& a_fields, MessagePiece* a_chain);

// The scan event for a record: type, version 1 and the record size.
XrsmScanEvent MakeScanEvent(XrsmTransactionRecord* a_record, int32_t a_type = XRSM_EVENT_TYPE_3,
                            char* a_verdictCopy = nullptr);

// --- reading back -------------------------------------------------------------

struct PieceView {
  int32_t kind = 0;
  int32_t storage = 0;
  uint32_t length = 0;
  std::string bytes;  // Memory: the length bytes; File: the path
};

// Chains are walked at most this far: a chain that loops ends here.
inline constexpr size_t kMaxChainPieces = 1u << 20;

std::vector<PieceView> ReadChain(const MessagePiece* a_head);
// The texts of every piece that is not a body, in order.
std::vector<std::string> ReadLines(const MessagePiece* a_head);
// The bytes of the last piece when it is a body (read from its file for a
// File body); nullopt without a body or when the file cannot be read.
std::optional<std::string> ReadBody(const MessagePiece* a_head);
// The message as text: each line followed by CR LF, an empty line, the body.
std::string ReadMessageText(const MessagePiece* a_head);

// --- freeing --------------------------------------------------------------------

enum class BodyFiles { Keep, Delete };

// Frees every piece and its buffer; a File body's file is deleted only when
// asked.
void FreeChain(const HostMemory& a_memory, MessagePiece* a_head, BodyFiles a_files = BodyFiles::Keep);
// Frees the record's chain, then the record.
void FreeRecord(const HostMemory& a_memory, XrsmTransactionRecord* a_record, BodyFiles a_files = BodyFiles::Keep);

// --- printing -------------------------------------------------------------------

struct RenderOptions {
  size_t maxBodyBytes = 512;  // body bytes shown before "..."
};

// One line per piece: its number, kind, storage and length, then its text
// with CR, LF and other control bytes escaped, e.g.
//   #1 request-line memory 16: GET / HTTP/1.1\r\n
//   #4 body file: /tmp/body (1200 bytes)
std::string RenderChain(const MessagePiece* a_head, const RenderOptions& a_options = {});

const char* PieceKindName(int32_t a_kind);

}  // namespace xrsm::hostkit

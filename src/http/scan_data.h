// One HTTP message under scan. The host hands the module a per-transaction
// record whose piece chain holds the message; CHttpScanDataBase takes the
// chain over as an ordered piece sequence, lets the flows read and edit the
// start line, the headers and the body, and links the chain back into the
// record when the message is returned. Every piece and buffer is taken from,
// and given back to, the host's own allocator.
//
// One object is used by one thread during one scan call; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message_piece.h"
#include "scan/scope_file.h"
#include "xrsm/constants.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"

namespace Vantle {

// Results of message operations: 0 success, negative failure.
using ScanStatus = int32_t;
inline constexpr ScanStatus kScanOk = XRSM_OK;
inline constexpr ScanStatus kScanNoBody = XRSM_E_FAILED;  // no body piece, or no pieces at all
inline constexpr ScanStatus kScanTooSmall = XRSM_E_TOO_SMALL;  // buffer too small, or body too large for memory
inline constexpr ScanStatus kScanMissingArgument = XRSM_E_INVALID;  // a required argument or a piece's data is missing
inline constexpr ScanStatus kScanNoMemory = XRSM_E_NO_MEMORY;  // the host's allocator returned null
inline constexpr ScanStatus kScanFileError = XRSM_E_FILE;  // a file cannot be opened, sized or read

// GetHeaderBlockSize saturates here: a header block this large cannot be
// written whole (WriteHeaderBlock still stops at the capacity it is given).
inline constexpr uint32_t kHeaderBlockTooLarge = UINT32_MAX;

// A body held in memory must fit a 32-bit piece length.
inline constexpr uint64_t kMaxMemoryBodySize = UINT32_MAX;

class CHttpScanDataBase {
 public:
  // a_record may be null; otherwise its chain is taken over in chain order.
  CHttpScanDataBase(XrsmAllocateFn a_allocate, XrsmFreeFn a_release, XrsmTransactionRecord* a_record);
  // The same, holding the pieces in a_storage, an empty sequence whose
  // buffer is used again: a caller that wraps message after message lends
  // one and takes it back with TakeEmptySequence, so that no message
  // allocates its own.
  CHttpScanDataBase(XrsmAllocateFn a_allocate, XrsmFreeFn a_release, XrsmTransactionRecord* a_record,
                    PieceSequence&& a_storage);
  // Frees a record that was never handed back, then every piece (deleting
  // the file of a File piece).
  virtual ~CHttpScanDataBase();

  CHttpScanDataBase(const CHttpScanDataBase&) = delete;
  CHttpScanDataBase& operator=(const CHttpScanDataBase&) = delete;

  // Links the sequence back into the record's chain and returns the record
  // (null without one). Giving up also forgets the record and the pieces:
  // the host owns them again and the destructor then releases nothing.
  XrsmTransactionRecord* GetHostRecord(bool a_giveUp);

  // --- the piece sequence ---------------------------------------------------
  const PieceSequence& GetPieces() const noexcept { return m_pieces; }
  size_t GetPieceCount() const noexcept { return m_pieces.size(); }

  // --- start line and headers -------------------------------------------------
  // The bytes of the first piece of that kind; empty when there is none.
  std::string GetRequestLine() const;
  std::string GetStatusLine() const;
  // GetRequestLine without the copy: the piece's own bytes, valid until the
  // pieces or the line change.
  std::string_view RequestLineText() const noexcept;

  // Position of the first header line whose name matches a_name ("Name:",
  // colon included, ASCII case ignored); GetPieceCount() when none does.
  size_t FindHeader(std::string_view a_name) const;
  // The value of the first matching header; false (a_value untouched) when
  // the header is missing.
  bool GetHeaderValue(std::string_view a_name, std::string& a_value) const;
  // GetHeaderValue without the copy: a view into the header line, valid
  // until the pieces or the line change.
  bool GetHeaderValueView(std::string_view a_name, std::string_view& a_value) const;

  // Whole lines, e.g. "Content-Length: 12\r\n". A header line goes before the
  // body, a status line first. 0, -3 (null text), -7.
  ScanStatus AddHeaderLine(const std::string& a_line);
  ScanStatus AddHeaderLine(const char* a_line);
  ScanStatus InsertStatusLine(const std::string& a_line);
  ScanStatus InsertStatusLine(const char* a_line);

  // 1 when replaced or when the message has no request line; 0 when the
  // message is empty or the host's allocator failed.
  int32_t ReplaceRequestLine(const std::string& a_line);
  // Replaces the whole text of the first matching header (the caller passes
  // the complete new line). 1 replaced; 0 not found or allocation failed.
  int32_t ReplaceHeaderLine(std::string_view a_name, const std::string& a_line);

  // Bytes of every line but the body, each with CR LF, plus the final CR LF;
  // kHeaderBlockTooLarge when that does not fit 32 bits.
  uint32_t GetHeaderBlockSize() const;
  // Writes the lines as GetHeaderBlockSize counts them, stopping at the first
  // line that no longer fits; no NUL. Returns the bytes written.
  uint32_t WriteHeaderBlock(char* a_buffer, uint32_t a_capacity) const;

  // Releases every piece, last to first.
  void ClearPieces();
  // The sequence's buffer once it holds no piece (after the record was
  // given up or the pieces cleared), for the next message; an empty
  // sequence without a buffer while it still holds pieces.
  PieceSequence TakeEmptySequence() noexcept;

  // --- body -----------------------------------------------------------------
  // The last piece when it is a Body piece, else null.
  const MessagePiece* GetBodyPiece() const noexcept;
  bool HasBody() const noexcept { return GetBodyPiece() != nullptr; }
  // The bytes of a Memory body or the path of a File body; null without one.
  const void* GetBodyData() const noexcept;
  // 0 without a body, the length of a Memory body, the size of a File body's
  // file, or -1 when that file cannot be opened or sized.
  int64_t GetBodySize() const;
  // The first a_most bytes of the body (fewer when it is shorter), from
  // memory or from a File body's file; empty without a body or when the file
  // cannot be read. What the sniffer decides from its first bytes is the
  // same for a body the host keeps in memory and one it keeps in a file.
  std::string ReadBodyHead(uint32_t a_most) const;
  // Copies the body into a_buffer. *a_capacity gives the buffer size and
  // receives the bytes copied; it is left unchanged on -2.
  ScanStatus ReadBody(void* a_buffer, uint32_t* a_capacity) const;
  // Turns a File body into a Memory body and deletes its file. When the file
  // cannot be read completely, -8 and the file and piece stay as they were.
  ScanStatus LoadBodyToMemory();
  // Attaches a new body piece (replacing and releasing an existing body).
  // a_data must come from the host's allocator: the bytes for Memory, a
  // NUL-terminated path for File. On success the piece owns it; on failure
  // the caller keeps it. -1 when the message has no pieces, -7.
  virtual ScanStatus SetBody(void* a_data, PieceStorage a_storage, uint32_t a_length);
  // Attaches a host-allocated copy of a_length bytes. -3 for null bytes.
  ScanStatus SetBodyCopy(const void* a_bytes, uint32_t a_length);

  // Content-Encoding code of the message (0 none, 1 gzip, 2 compress,
  // 3 deflate) and whether its body is an archive. Both live in
  // src/http/scan_data_content.cpp with the content decoding.
  int32_t GetContentEncoding() const;
  bool IsArchiveBody() const;

  // --- transaction record -----------------------------------------------------
  // Each answers the stated default when no record is held.
  XrsmTransactionRecord* GetRecord() const noexcept { return m_record; }
  // Inline: the flows test and set them many times per event.
  int32_t GetDirection() const noexcept { return m_record != nullptr ? m_record->direction : 0; }
  uint32_t GetFlags() const noexcept { return m_record != nullptr ? m_record->flags : 0; }
  void SetFlags(uint32_t a_flags) noexcept {
    if (m_record != nullptr) m_record->flags = a_flags;
  }
  void AddFlags(uint32_t a_mask) noexcept {
    if (m_record != nullptr) m_record->flags |= a_mask;
  }
  void RemoveFlags(uint32_t a_mask) noexcept {
    if (m_record != nullptr) m_record->flags &= ~a_mask;
  }
  // True when every bit of a_mask is set; false without a record.
  bool TestFlags(uint32_t a_mask) const noexcept {
    return m_record != nullptr && (m_record->flags & a_mask) == a_mask;
  }
  bool IsBodyPhase() const noexcept { return TestFlags(XRSM_TXN_BODY_PHASE); }               // 0x4
  bool IsHeaderPhase() const noexcept { return TestFlags(XRSM_TXN_HEADER_PHASE); }           // 0x8
  bool IsCompletedBodyPhase() const noexcept { return TestFlags(XRSM_TXN_COMPLETED_BODY); }  // 0x10
  bool IsConnectionPhase() const noexcept { return TestFlags(XRSM_TXN_CONNECTION_PHASE); }   // 0x8000
  bool IsBinaryCheckAllowed() const noexcept { return TestFlags(XRSM_TXN_BINARY_CHECK); }    // 0x200000

  // The URL text (empty without a record).
  std::string GetUrl() const;
  // GetUrl without the copy: a view into the record's URL field, valid
  // until the URL is set again.
  std::string_view UrlText() const noexcept;
  // Stores at most 2084 bytes, NUL-terminated; a longer text also sets
  // XRSM_TXN_URL_CUT. No effect without a record or with a null text.
  void SetUrl(const char* a_text, size_t a_length) noexcept;

  uint32_t GetProcessId() const noexcept;                     // 0
  uint32_t GetTypeBits() const noexcept;                      // 0
  uint32_t GetHostValue() const noexcept;                     // 65536
  const XrsmAddressBlock* GetSecondAddress() const noexcept;  // null
  const char* GetSiteText() const noexcept;                   // ""
  bool IsAlternativeTemplate() const noexcept;                // templateSelector == 1; false
  // Copies the 20-byte digest block; no effect without a record or buffer.
  void CopyDigestBlock(uint8_t* a_out20) const noexcept;

  // One-shot marker of the content check: it acts at most once per message.
  bool IsPageDone() const noexcept { return m_pageDone != 0; }
  void SetPageDone(bool a_done) noexcept { m_pageDone = a_done ? 1 : 0; }

 protected:
  void* HostAllocate(uint64_t a_size) const noexcept;
  void HostRelease(void* a_block) const noexcept;
  // A host block holding a copy of a_text and a NUL; null when the allocator
  // fails.
  char* HostTextCopy(std::string_view a_text) const noexcept;
  // A zero-filled piece with a copy of a_text and a NUL; null on failure.
  MessagePiece* NewLinePiece(PieceKind a_kind, std::string_view a_text) const noexcept;
  // The release rule: deletes a File piece's file, then gives the data
  // buffer and the piece to the host.
  void ReleasePiece(MessagePiece* a_piece) const noexcept;
  // Swaps the text of a line piece for a host copy of a_text; false (piece
  // unchanged) when the allocator fails.
  bool ReplacePieceText(MessagePiece& a_piece, std::string_view a_text) const noexcept;
  MessagePiece* MutableBodyPiece() noexcept;

  XrsmAllocateFn m_allocate;
  XrsmFreeFn m_release;
  PieceSequence m_pieces;
  XrsmTransactionRecord* m_record = nullptr;
  uint8_t m_pageDone = 0;

 private:
  ScanStatus AddLinePiece(PieceKind a_kind, std::string_view a_text, bool a_first);
  void TakeChain(MessagePiece* a_head);
};

class CHttpScanData : public CHttpScanDataBase {
 public:
  using CHttpScanDataBase::CHttpScanDataBase;
  ~CHttpScanData() override = default;

  ScanStatus SetBody(void* a_data, PieceStorage a_storage, uint32_t a_length) override {
    return CHttpScanDataBase::SetBody(a_data, a_storage, a_length);
  }

  // Writes the body into a new file at a_path and returns its owner. Throws
  // XrpxError (-1 no body, -3 empty path or a body without data, -8 file
  // failures); a failure leaves no file behind.
  ScopeFile CloneBodyToFile(const std::string& a_path) const;
};

}  // namespace Vantle

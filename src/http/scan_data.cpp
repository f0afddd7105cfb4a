// Construction and hand-back of the message, the release rule, the body and
// the record accessors. The start-line and header operations are in
// scan_data_headers.cpp, CloneBodyToFile in scan_data_clone.cpp.
#include "http/scan_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "http/body_file.h"
#include "support/file_size.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("http/scan_data");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kInformation;
using Trace::kMessageModel;
using Trace::kVerbose;

// Counts text bytes only; SetUrl writes its NUL at this index at the latest.
constexpr size_t kUrlMaxLength = XRSM_URL_MAX_LENGTH;

}  // namespace

CHttpScanDataBase::CHttpScanDataBase(XrsmAllocateFn a_allocate, XrsmFreeFn a_release, XrsmTransactionRecord* a_record)
    : CHttpScanDataBase(a_allocate, a_release, a_record, PieceSequence()) {}

CHttpScanDataBase::CHttpScanDataBase(XrsmAllocateFn a_allocate, XrsmFreeFn a_release, XrsmTransactionRecord* a_record,
                                     PieceSequence&& a_storage)
    : m_allocate(a_allocate), m_release(a_release), m_pieces(std::move(a_storage)) {
  // Drops leftover pointers without releasing their pieces; the buffer's capacity stays for
  // TakeChain to fill.
  m_pieces.clear();
  if (a_record == nullptr) return;
  m_record = a_record;
  TakeChain(a_record->pieces);
}

// Walks the host's chain in order. A chain that runs into a loop (a corrupt
// record) is cut before the first piece seen twice, so that every piece is
// held once and the rebuilt chain ends.
void CHttpScanDataBase::TakeChain(MessagePiece* a_head) {
  // One allocation for the pieces of a usual message (start line, a dozen
  // headers, a body) rather than one per doubling.
  constexpr size_t kUsualPieceCount = 16;
  m_pieces.reserve(kUsualPieceCount);
  // Trails the walk at half its speed, so in a loop the two must meet. For A, B, C, D and back to
  // B, the walk at index 5 (C) meets halfway at index 2 (C).
  const MessagePiece* halfway = a_head;  // at index size/2 of the walk
  bool looped = false;
  for (MessagePiece* piece = a_head; piece != nullptr; piece = piece->next) {
    m_pieces.push_back(piece);
    const size_t index = m_pieces.size() - 1;
    // The trailing pointer only steps onto pieces the walk has already visited, so its next is not
    // null here. Index 0 is left out because both pointers start on the head there.
    if (index > 0 && index % 2 == 0) halfway = halfway->next;
    if (index > 0 && piece == halfway) {
      looped = true;
      break;
    }
  }
  if (!looped) return;
  // The meeting point lies past the first repeat, so a second pass finds that one: A, B, C, D, B,
  // C is cut at index 4 and keeps A to D. The set is built only for looped chains, which spares
  // the usual message the hashing.
  std::unordered_set<const MessagePiece*> seen;
  auto firstRepeat = std::find_if(m_pieces.begin(), m_pieces.end(),
                                  [&seen](const MessagePiece* piece) { return !seen.insert(piece).second; });
  m_pieces.erase(firstRepeat, m_pieces.end());
  XRSM_TRACE(kMessageModel, kError, 1, static_cast<uint64_t>(m_pieces.size()));
}

CHttpScanDataBase::~CHttpScanDataBase() {
  if (m_record != nullptr) {
    // Gives back the record block alone. Its chain may be out of date after edits, so the pieces
    // are released from m_pieces instead.
    HostRelease(m_record);
    m_record = nullptr;
  }
  ClearPieces();
}

XrsmTransactionRecord* CHttpScanDataBase::GetHostRecord(bool a_giveUp) {
  if (m_record == nullptr) {
    XRSM_TRACE(kMessageModel, kError, 2, static_cast<int32_t>(a_giveUp));
    return nullptr;
  }
  // Edits change only the sequence, so the head and each next are written anew. A, B, C becomes A
  // to B to C to null, which also ends a chain that TakeChain cut.
  m_record->pieces = m_pieces.empty() ? nullptr : m_pieces.front();
  for (size_t i = 0; i < m_pieces.size(); ++i) {
    m_pieces[i]->next = (i + 1 < m_pieces.size()) ? m_pieces[i + 1] : nullptr;
  }
  XrsmTransactionRecord* record = m_record;
  if (a_giveUp) {
    m_record = nullptr;
    // Forgets the pointers but keeps the buffer, which TakeEmptySequence can then pass on.
    m_pieces.clear();
  }
  return record;
}

void* CHttpScanDataBase::HostAllocate(uint64_t a_size) const noexcept {
  // A missing allocator looks like a failed allocation, so callers need just one null test.
  return m_allocate != nullptr ? m_allocate(a_size) : nullptr;
}

void CHttpScanDataBase::HostRelease(void* a_block) const noexcept {
  if (a_block != nullptr && m_release != nullptr) m_release(a_block);
}

char* CHttpScanDataBase::HostTextCopy(std::string_view a_text) const noexcept {
  auto* copy = static_cast<char*>(HostAllocate(static_cast<uint64_t>(a_text.size()) + 1));
  if (copy == nullptr) return nullptr;
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!a_text.empty()) std::memcpy(copy, a_text.data(), a_text.size());
  copy[a_text.size()] = '\0';
  return copy;
}

void CHttpScanDataBase::ReleasePiece(MessagePiece* a_piece) const noexcept {
  if (a_piece == nullptr) return;
  if (StorageOf(*a_piece) == PieceStorage::File && a_piece->data != nullptr) {
    const char* path = static_cast<const char*>(a_piece->data);
    // The path lives in the data buffer, so the file is deleted before that buffer is released. A
    // failed delete is only traced and the memory still goes back to the host.
    if (::unlink(path) != 0) XRSM_TRACE(kMessageModel, kInformation, 3, path, static_cast<int32_t>(errno));
  }
  HostRelease(a_piece->data);
  HostRelease(a_piece);
}

void CHttpScanDataBase::ClearPieces() {
  while (!m_pieces.empty()) {
    MessagePiece* piece = m_pieces.back();
    // Taken out of the sequence first, so that m_pieces does not hold a pointer to a released
    // piece.
    m_pieces.pop_back();
    ReleasePiece(piece);
  }
}

PieceSequence CHttpScanDataBase::TakeEmptySequence() noexcept {
  // Pieces still held stay here, where the destructor can release them; only an empty buffer is
  // given away.
  if (!m_pieces.empty()) return {};
  return std::move(m_pieces);
}

// --- body --------------------------------------------------------------------

const MessagePiece* CHttpScanDataBase::GetBodyPiece() const noexcept {
  // Only the last position counts: a Body piece followed by another piece is not found, so
  // whatever adds lines must keep the body at the end.
  if (m_pieces.empty() || KindOf(*m_pieces.back()) != PieceKind::Body) return nullptr;
  return m_pieces.back();
}

MessagePiece* CHttpScanDataBase::MutableBodyPiece() noexcept { return const_cast<MessagePiece*>(GetBodyPiece()); }

const void* CHttpScanDataBase::GetBodyData() const noexcept {
  const MessagePiece* body = GetBodyPiece();
  return body != nullptr ? body->data : nullptr;
}

int64_t CHttpScanDataBase::GetBodySize() const {
  const MessagePiece* body = GetBodyPiece();
  if (body == nullptr) return 0;
  // Any storage value other than File is taken as memory. The length field of a File piece is not
  // consulted, as its size comes from the file.
  if (StorageOf(*body) != PieceStorage::File) return body->length;
  if (body->data == nullptr) {
    XRSM_TRACE(kMessageModel, kError, 4);
    return -1;
  }
  const char* path = static_cast<const char*>(body->data);
  const int64_t size = QueryFileSize(path);
  if (size < 0) XRSM_TRACE(kMessageModel, kError, 5, path);
  return size;
}

// The capacity is overwritten only after the bytes are in the buffer, so any failure leaves the
// caller's value. With a capacity of 100 and a body of 250 bytes the result is kScanTooSmall and
// the capacity stays 100.
ScanStatus CHttpScanDataBase::ReadBody(void* a_buffer, uint32_t* a_capacity) const {
  const MessagePiece* body = GetBodyPiece();
  if (body == nullptr) return kScanNoBody;
  if (a_capacity == nullptr) return kScanMissingArgument;

  if (StorageOf(*body) != PieceStorage::File) {
    if (body->data == nullptr && body->length != 0) {
      XRSM_TRACE(kMessageModel, kError, 6, body->length);
      return kScanMissingArgument;
    }
    if (*a_capacity < body->length) {
      XRSM_TRACE(kMessageModel, kError, 7, *a_capacity, body->length);
      return kScanTooSmall;
    }
    // An empty body succeeds even with a null buffer and reports 0 bytes.
    if (body->length != 0) {
      if (a_buffer == nullptr) return kScanMissingArgument;
      std::memcpy(a_buffer, body->data, body->length);
    }
    *a_capacity = body->length;
    return kScanOk;
  }

  if (body->data == nullptr) return kScanMissingArgument;
  const char* path = static_cast<const char*>(body->data);
  const int64_t size = QueryFileSize(path);
  if (size < 0) return kScanFileError;
  // The size is not negative here, so the cast keeps its value. Passing this test also proves that
  // it fits the 32-bit count given to ReadBodyFile.
  if (static_cast<uint64_t>(size) > *a_capacity) {
    XRSM_TRACE(kMessageModel, kError, 8, path, size, *a_capacity);
    return kScanTooSmall;
  }
  if (size != 0 && a_buffer == nullptr) return kScanMissingArgument;
  const BodyFileRead read = ReadBodyFile(path, a_buffer, static_cast<uint32_t>(size));
  if (read.status != kScanOk) {
    XRSM_TRACE(kMessageModel, kError, 9, path, read.status);
    return read.status;
  }
  *a_capacity = read.bytesRead;
  return kScanOk;
}

ScanStatus CHttpScanDataBase::LoadBodyToMemory() {
  MessagePiece* body = MutableBodyPiece();
  if (body == nullptr) return kScanNoBody;
  // A body already in memory counts as success, so callers need not test the storage first.
  if (StorageOf(*body) != PieceStorage::File) return kScanOk;
  if (body->data == nullptr) return kScanMissingArgument;

  const char* path = static_cast<const char*>(body->data);
  const int64_t size = QueryFileSize(path);
  if (size < 0) return kScanFileError;
  if (static_cast<uint64_t>(size) > kMaxMemoryBodySize) {
    XRSM_TRACE(kMessageModel, kError, 10, path, size);
    return kScanTooSmall;
  }
  // The limit check makes this cast exact. At the largest length, 4294967295, the extra byte below
  // is added in 64 bits and gives 4294967296 instead of wrapping to 0.
  const uint32_t length = static_cast<uint32_t>(size);
  // One byte more for the NUL every module-made memory piece carries; this
  // also keeps an empty body from asking the host for zero bytes.
  auto* buffer = static_cast<char*>(HostAllocate(static_cast<uint64_t>(length) + 1));
  if (buffer == nullptr) {
    XRSM_TRACE(kMessageModel, kError, 11, static_cast<uint64_t>(length) + 1);
    return kScanNoMemory;
  }
  // The file is replaced only by all of its bytes: a file that cannot be
  // read completely (or changed its size meanwhile) stays the body.
  const BodyFileRead read = ReadBodyFile(path, buffer, length);
  // A short count means the file shrank after it was sized; a read that stops before the end means
  // it grew. Either way only the new buffer is released and the piece is still untouched.
  if (read.status != kScanOk || read.bytesRead != length || !read.atEnd) {
    XRSM_TRACE(kMessageModel, kError, 12, path, read.status, read.bytesRead, length);
    HostRelease(buffer);
    return kScanFileError;
  }
  buffer[length] = '\0';

  // The path is the piece's old data, so the delete and its trace come before the release. A
  // failed delete does not undo the conversion, because all bytes are already in the buffer.
  if (::unlink(path) != 0) XRSM_TRACE(kMessageModel, kError, 13, path, static_cast<int32_t>(errno));
  HostRelease(body->data);
  body->storage = static_cast<int32_t>(PieceStorage::Memory);
  body->data = buffer;
  body->length = length;
  XRSM_TRACE(kMessageModel, kVerbose, 14, length);
  return kScanOk;
}

ScanStatus CHttpScanDataBase::SetBody(void* a_data, PieceStorage a_storage, uint32_t a_length) {
  // Room for the new piece first, so that a failing growth of the sequence
  // leaves nothing half-attached.
  m_pieces.reserve(m_pieces.size() + 1);
  // Allocated before the old body is touched, so a failure here leaves the message with the body
  // it had.
  auto* piece = static_cast<MessagePiece*>(HostAllocate(sizeof(MessagePiece)));
  if (piece == nullptr) {
    XRSM_TRACE(kMessageModel, kError, 15);
    return kScanNoMemory;
  }
  std::memset(piece, 0, sizeof(MessagePiece));
  piece->kind = static_cast<int32_t>(PieceKind::Body);
  piece->storage = static_cast<int32_t>(a_storage);
  piece->data = a_data;
  // A File body's length is stored as 0, whatever the caller passed; GetBodySize asks the file.
  piece->length = a_storage == PieceStorage::Memory ? a_length : 0;

  if (m_pieces.empty()) {
    XRSM_TRACE(kMessageModel, kError, 16);
    HostRelease(piece);  // the data stays the caller's
    return kScanNoBody;
  }
  // The old body's buffer and file are released here, so a_data must be neither that buffer nor a
  // path to that same file. The room reserved at the start keeps the push below from reallocating,
  // so it cannot fail once the old body is gone.
  if (KindOf(*m_pieces.back()) == PieceKind::Body) {
    MessagePiece* old = m_pieces.back();
    m_pieces.pop_back();
    XRSM_TRACE(kMessageModel, kInformation, 17, old->storage, old->length);
    ReleasePiece(old);
  }
  m_pieces.push_back(piece);
  return kScanOk;
}

ScanStatus CHttpScanDataBase::SetBodyCopy(const void* a_bytes, uint32_t a_length) {
  if (a_bytes == nullptr) return kScanMissingArgument;
  // Copied before SetBody releases the old body, so a_bytes may point into that body. The NUL
  // added behind the copy is not counted in the piece's length.
  char* copy = HostTextCopy(std::string_view(static_cast<const char*>(a_bytes), a_length));
  if (copy == nullptr) {
    XRSM_TRACE(kMessageModel, kError, 18, a_length);
    return kScanNoMemory;
  }
  const ScanStatus status = SetBody(copy, PieceStorage::Memory, a_length);
  // A failing SetBody leaves the data with its caller, which is this method, so the copy is
  // released here.
  if (status != kScanOk) HostRelease(copy);
  return status;
}

// --- record accessors ------------------------------------------------------------

std::string CHttpScanDataBase::GetUrl() const { return std::string(UrlText()); }

std::string_view CHttpScanDataBase::UrlText() const noexcept {
  if (m_record == nullptr) return {};
  // The search for the NUL stops at the field's size, so a field the host filled without one is
  // still read within its bounds.
  return std::string_view(m_record->url, strnlen(m_record->url, sizeof m_record->url));
}

void CHttpScanDataBase::SetUrl(const char* a_text, size_t a_length) noexcept {
  if (m_record == nullptr || a_text == nullptr) return;
  // A text of 3000 bytes is stored as its first 2084 with the NUL at index 2084, so the field
  // needs room for one byte more than the limit. The text must not overlap the record's own field,
  // as memcpy requires.
  const size_t stored = std::min(a_length, kUrlMaxLength);
  std::memcpy(m_record->url, a_text, stored);
  m_record->url[stored] = '\0';
  // The mark is only ever set here; storing a shorter URL later does not remove it.
  if (a_length > kUrlMaxLength) m_record->flags |= XRSM_TXN_URL_CUT;
}

uint32_t CHttpScanDataBase::GetProcessId() const noexcept { return m_record != nullptr ? m_record->processId : 0; }

uint32_t CHttpScanDataBase::GetTypeBits() const noexcept { return m_record != nullptr ? m_record->typeBits : 0; }

uint32_t CHttpScanDataBase::GetHostValue() const noexcept {
  return m_record != nullptr ? m_record->hostValue : XRSM_HOST_VALUE_NONE;
}

const XrsmAddressBlock* CHttpScanDataBase::GetSecondAddress() const noexcept {
  // Points into the record itself, so it must not be used after the record is released.
  return m_record != nullptr ? &m_record->secondAddress : nullptr;
}

const char* CHttpScanDataBase::GetSiteText() const noexcept { return m_record != nullptr ? m_record->siteText : ""; }

bool CHttpScanDataBase::IsAlternativeTemplate() const noexcept {
  return m_record != nullptr && m_record->templateSelector == 1;
}

void CHttpScanDataBase::CopyDigestBlock(uint8_t* a_out20) const noexcept {
  if (m_record == nullptr || a_out20 == nullptr) return;
  // The count comes from the record's field, not from the caller, whose buffer must hold the whole
  // digest.
  std::memcpy(a_out20, m_record->digest, sizeof m_record->digest);
}

}  // namespace Vantle

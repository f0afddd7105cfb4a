// The host's piece record as the message model sees it: the kinds and
// storages of MessagePiece, and the piece sequence type.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "xrsm/transaction.h"

namespace Vantle {

enum class PieceKind : int32_t {
  RequestLine = XRSM_PIECE_REQUEST_LINE,
  StatusLine = XRSM_PIECE_STATUS_LINE,
  HeaderLine = XRSM_PIECE_HEADER_LINE,
  Body = XRSM_PIECE_BODY,
};

enum class PieceStorage : int32_t {
  Memory = XRSM_STORAGE_MEMORY,
  File = XRSM_STORAGE_FILE,
};

using PieceSequence = std::vector<MessagePiece*>;

inline PieceKind KindOf(const MessagePiece& a_piece) noexcept { return static_cast<PieceKind>(a_piece.kind); }
inline PieceStorage StorageOf(const MessagePiece& a_piece) noexcept {
  return static_cast<PieceStorage>(a_piece.storage);
}

// The bytes of a line held in memory. A piece stored elsewhere, or one whose
// data pointer is missing, reads as an empty line: a corrupt piece from the
// host must not be read through.
inline std::string_view MemoryText(const MessagePiece& a_piece) noexcept {
  if (StorageOf(a_piece) != PieceStorage::Memory || a_piece.data == nullptr) return {};
  return {static_cast<const char*>(a_piece.data), a_piece.length};
}

}  // namespace Vantle

// Per-transaction records and piece chains as a faulty host could hand
// them over: pieces of unknown kinds and storages, memory pieces without
// bytes or with lengths short of their buffer (never past it: no reader
// can tell such a lie), file pieces whose file is missing or a folder,
// bodies that are not last, chains that loop back or leave pieces behind,
// record texts without their NUL, and a host allocator that fails where the
// input says. A run of message operations follows; at the end every host
// block the module was given is given back exactly once.
//
// Every path a piece names lies in this program's scratch folder: the
// release rule deletes a file piece's file.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz_support.h"
#include "hostkit/message.h"
#include "http/scan_data.h"
#include "support/xrpx_error.h"

namespace {

using namespace Vantle;
using xrsm::fuzz::HostHeap;

// Assembles a record and its pieces by hand from the input, hands them to a CHttpScanData and runs
// up to 16 operations on it, checking after each that no piece is held twice and that a body is
// last. Ownership splits at the constructor: the message gets what Reachable finds from the
// chain's head, and the host keeps and later frees the rest. Blocks built here come from
// AllocateForHost, so the armed failure hits just the module's own requests. The message must be
// gone before the scratch files are removed and the live blocks are counted.
constexpr size_t kMaxPieces = 16;
constexpr size_t kMaxSteps = 16;
constexpr size_t kMaxPieceBytes = 512;
constexpr uint32_t kMaxReadCapacity = 1u << 16;
constexpr const char* kKnownNames[] = {"Content-Encoding:", "Content-Type:", "Content-Length:"};

const std::string& Scratch() { return xrsm::fuzz::ScratchFolder("xrsm-fuzz-records-"); }

// The caller owns the block. A text without a terminator fills its block exactly, so the sanitizer
// sees a read of one byte past it; an empty one still gets a block of 1 byte.
char* HostCopy(const std::string& a_bytes, bool a_terminated) {
  auto* block = static_cast<char*>(HostHeap::AllocateForHost(a_bytes.size() + (a_terminated ? 1 : 0)));
  FUZZ_CHECK(block != nullptr, "the host heap is out of memory");
  std::memcpy(block, a_bytes.data(), a_bytes.size());
  if (a_terminated) block[a_bytes.size()] = '\0';
  return block;
}

// A path in the scratch folder: an existing file with the given bytes, a
// missing file, or a folder.
std::string ScratchPath(FuzzedDataProvider& a_input, size_t a_index, const std::string& a_bytes) {
  // Pieces built for the chain use the numbers 0 to 15, and bodies set during the steps share 16,
  // so they do not overwrite a chain piece's file.
  const std::string path = Scratch() + "/piece" + std::to_string(a_index);
  switch (a_input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << a_bytes;
      break;
    }
    case 1:
      break;
    default:
      ::mkdir(path.c_str(), 0700);
      break;
  }
  return path;
}

MessagePiece* BuildPiece(FuzzedDataProvider& a_input, size_t a_index) {
  auto* piece = static_cast<MessagePiece*>(HostHeap::AllocateForHost(sizeof(MessagePiece)));
  FUZZ_CHECK(piece != nullptr, "the host heap is out of memory");
  // Zeroing gives a null next, which ends the chain at the last piece, and a null data, which case
  // 1 relies on.
  std::memset(piece, 0, sizeof *piece);
  piece->kind = a_input.ConsumeBool()
                    ? a_input.ConsumeIntegralInRange<int32_t>(XRSM_PIECE_REQUEST_LINE, XRSM_PIECE_BODY)
                    : a_input.ConsumeIntegral<int32_t>();
  const std::string bytes = a_input.ConsumeRandomLengthString(kMaxPieceBytes);
  switch (a_input.ConsumeIntegralInRange(0, 4)) {
    case 0:  // memory bytes, all or a prefix of them counted
      piece->storage = XRSM_STORAGE_MEMORY;
      piece->data = HostCopy(bytes, false);
      // The length may fall short of the buffer but not exceed it: for 10 bytes it lies between 0
      // and 10.
      piece->length = a_input.ConsumeBool() ? static_cast<uint32_t>(bytes.size())
                                            : a_input.ConsumeIntegralInRange<uint32_t>(0, bytes.size());
      break;
    case 1:  // no buffer, any length
      piece->storage = a_input.ConsumeBool() ? XRSM_STORAGE_MEMORY : XRSM_STORAGE_FILE;
      piece->length = a_input.ConsumeIntegral<uint32_t>();
      break;
    case 2:  // a file, any length
      piece->storage = XRSM_STORAGE_FILE;
      piece->data = HostCopy(ScratchPath(a_input, a_index, bytes), true);
      piece->length = a_input.ConsumeBool() ? 0 : a_input.ConsumeIntegral<uint32_t>();
      break;
    default:  // a storage nobody knows, over bytes
      piece->storage = a_input.ConsumeIntegral<int32_t>();
      // A drawn storage equal to the file value would make the module take these bytes for a path,
      // one without a NUL and possibly outside the scratch folder, and delete that file on
      // release. Moving to the next value prevents this. The memory value may stay, since the
      // length matches the buffer.
      if (piece->storage == XRSM_STORAGE_FILE) piece->storage = XRSM_STORAGE_FILE + 1;
      piece->data = HostCopy(bytes, false);
      piece->length = static_cast<uint32_t>(bytes.size());
      break;
  }
  piece->reserved = a_input.ConsumeIntegral<uint32_t>();
  return piece;
}

// Frees data first, because the pointer is read from the piece. Pieces without a buffer work too,
// as Free ignores null. A named file stays on disk until RemoveScratchFiles.
void ReleaseHostPiece(MessagePiece* a_piece) {
  HostHeap::Free(a_piece->data);
  HostHeap::Free(a_piece);
}

// Links the pieces in order, then bends one link where the input says:
// back to an earlier piece (a loop), or past later ones (left behind).
void LinkPieces(FuzzedDataProvider& a_input, const std::vector<MessagePiece*>& a_pieces) {
  for (size_t i = 0; i + 1 < a_pieces.size(); ++i) a_pieces[i]->next = a_pieces[i + 1];
  if (a_pieces.empty() || !a_input.ConsumeBool()) return;
  const size_t from = a_input.ConsumeIntegralInRange<size_t>(0, a_pieces.size() - 1);
  const size_t to = a_input.ConsumeIntegralInRange<size_t>(0, a_pieces.size());
  // With four pieces and from 1: to 0 or 1 makes a loop, to 3 leaves piece 2 behind, and to 4 ends
  // the chain after piece 1, leaving two behind.
  a_pieces[from]->next = to < a_pieces.size() ? a_pieces[to] : nullptr;
}

// The pieces a host's chain walk reaches, each once, in order.
std::unordered_set<const MessagePiece*> Reachable(const MessagePiece* a_head) {
  std::unordered_set<const MessagePiece*> seen;
  // The insertion reports false at a piece already seen, so a loop ends the walk: 0, 1, 2 and back
  // to 1 gives three pieces.
  for (const MessagePiece* piece = a_head; piece != nullptr && seen.insert(piece).second; piece = piece->next) {
  }
  return seen;
}

XrsmTransactionRecord* BuildRecord(FuzzedDataProvider& a_input, MessagePiece* a_head) {
  auto* record = static_cast<XrsmTransactionRecord*>(HostHeap::AllocateForHost(sizeof(XrsmTransactionRecord)));
  FUZZ_CHECK(record != nullptr, "the host heap is out of memory");
  std::memset(record, 0, sizeof *record);
  record->pieces = a_head;
  record->direction = a_input.ConsumeIntegral<int32_t>();
  record->flags = a_input.ConsumeIntegral<uint32_t>();
  record->templateSelector = a_input.ConsumeIntegral<int32_t>();
  // Texts that may fill their whole field, without a NUL.
  const std::string url = a_input.ConsumeRandomLengthString(sizeof record->url);
  std::memcpy(record->url, url.data(), url.size());
  const std::string site = a_input.ConsumeRandomLengthString(sizeof record->siteText);
  std::memcpy(record->siteText, site.data(), site.size());
  return record;
}

// The set drops duplicates, so a size smaller than the list's means a piece is held twice. back()
// is reached only when there is a body piece, so an empty message passes.
void CheckCopiesAreSound(const CHttpScanData& a_message) {
  const PieceSequence& pieces = a_message.GetPieces();
  std::unordered_set<const MessagePiece*> held(pieces.begin(), pieces.end());
  FUZZ_CHECK(held.size() == pieces.size(), "every piece is held once");
  const MessagePiece* body = a_message.GetBodyPiece();
  FUZZ_CHECK(body == nullptr || body == pieces.back(), "the body is the last piece");
}

// Many answers are dropped: with such records a failure is allowed, and the run then relies on the
// sanitizer, CheckCopiesAreSound and the final block count.
void Step(FuzzedDataProvider& a_input, CHttpScanData& a_message) {
  const std::string name = a_input.ConsumeBool() ? a_input.PickValueInArray(kKnownNames)
                                                 : a_input.ConsumeRandomLengthString(24);
  const std::string text = a_input.ConsumeRandomLengthString(kMaxPieceBytes);
  switch (a_input.ConsumeIntegralInRange(0, 12)) {
    case 0: {
      a_message.GetRequestLine();
      a_message.GetStatusLine();
      FUZZ_CHECK(a_message.GetUrl().size() <= XRSM_URL_FIELD_SIZE, "the URL stays within its field");
      uint8_t digest[20];
      a_message.CopyDigestBlock(digest);
      a_message.IsAlternativeTemplate();
      break;
    }
    case 1: {
      std::string value;
      a_message.FindHeader(name);
      a_message.GetHeaderValue(name, value);
      break;
    }
    case 2: {
      const uint32_t size = a_message.GetHeaderBlockSize();
      // Tested before use, since kHeaderBlockTooLarge would otherwise become the length of the
      // buffer.
      FUZZ_CHECK(size != kHeaderBlockTooLarge, "honest lengths give a block that fits");
      std::string block(size, '\0');
      FUZZ_CHECK(a_message.WriteHeaderBlock(block.data(), size) == size, "a block of its own size is written whole");
      break;
    }
    case 3:
      a_message.GetBodySize();
      a_message.GetBodyData();
      break;
    case 4: {
      uint32_t capacity = a_input.ConsumeIntegralInRange<uint32_t>(0, kMaxReadCapacity);
      std::string buffer(capacity, '\0');
      const uint32_t given = capacity;
      const ScanStatus status = a_message.ReadBody(a_input.ConsumeBool() ? buffer.data() : nullptr, &capacity);
      if (status == kScanOk) FUZZ_CHECK(capacity <= given, "no more is read than fits");
      if (status == kScanTooSmall) FUZZ_CHECK(capacity == given, "a buffer too small keeps its capacity");
      break;
    }
    case 5: {
      const ScanStatus status = a_message.LoadBodyToMemory();
      if (status == kScanOk && a_message.HasBody()) {
        const MessagePiece* body = a_message.GetBodyPiece();
        FUZZ_CHECK(StorageOf(*body) != PieceStorage::File, "a loaded body is in memory");
      }
      break;
    }
    case 6:
      a_message.IsArchiveBody();
      a_message.GetContentEncoding();
      break;
    case 7: {
      const std::string path = Scratch() + "/clone";
      try {
        // The clone dies at the end of the try block, or is never created when the call throws;
        // the access test after the catch demands that the file is gone either way.
        const ScopeFile clone = a_message.CloneBodyToFile(path);
        FUZZ_CHECK(clone.HasFile() && ::access(path.c_str(), F_OK) == 0, "the clone is written");
      } catch (const XrpxError& error) {
        FUZZ_CHECK(error.code() < 0, "a failed clone names a status");
      }
      FUZZ_CHECK(::access(path.c_str(), F_OK) != 0, "no clone outlives its owner");
      break;
    }
    case 8: {
      if (a_input.ConsumeBool()) {
        a_message.SetBodyCopy(text.data(), static_cast<uint32_t>(text.size()));
        break;
      }
      // The path block passes to the message only if SetBody answers kScanOk; otherwise it is
      // still the host's and is freed here. Freeing it after a success would free it twice.
      char* path = HostCopy(ScratchPath(a_input, kMaxPieces, text), true);
      if (a_message.SetBody(path, PieceStorage::File, 0) != kScanOk) HostHeap::Free(path);
      break;
    }
    case 9:
      switch (a_input.ConsumeIntegralInRange(0, 3)) {
        case 0:
          a_message.AddHeaderLine(text);
          break;
        case 1:
          a_message.InsertStatusLine(text);
          break;
        case 2:
          a_message.ReplaceRequestLine(text);
          break;
        default:
          a_message.ReplaceHeaderLine(name, text);
          break;
      }
      break;
    case 10: {
      const std::string url(a_input.ConsumeIntegralInRange<size_t>(0, 3000), 'u');
      a_message.SetUrl(url.data(), url.size());
      // Without a record there is no URL field, so nothing is stored and the length stays 0.
      const size_t stored = a_message.GetRecord() != nullptr ? std::min<size_t>(url.size(), XRSM_URL_MAX_LENGTH) : 0;
      FUZZ_CHECK(a_message.GetUrl().size() == stored, "the URL is cut to its field");
      break;
    }
    case 11: {
      XrsmTransactionRecord* record = a_message.GetHostRecord(false);
      if (record != nullptr) {
        FUZZ_CHECK(Reachable(record->pieces).size() == a_message.GetPieceCount(), "the relinked chain ends");
      }
      break;
    }
    default:
      a_message.ClearPieces();
      break;
  }
  CheckCopiesAreSound(a_message);
}

void RemoveScratchFiles() {
  // The bound includes kMaxPieces, the number used for bodies set in Step. The clone needs no
  // removal, as case 7 checks that it is gone.
  for (size_t i = 0; i <= kMaxPieces; ++i) xrsm::fuzz::RemoveTree(Scratch() + "/piece" + std::to_string(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  FuzzedDataProvider input(a_data, a_size);
  // Without a record the message starts empty and the host keeps all the pieces, however they are
  // linked.
  const bool withRecord = input.ConsumeBool();
  const bool giveUp = input.ConsumeBool();
  const size_t failAt = input.ConsumeIntegralInRange<size_t>(0, 24);

  std::vector<MessagePiece*> pieces(input.ConsumeIntegralInRange<size_t>(0, kMaxPieces));
  for (size_t i = 0; i < pieces.size(); ++i) pieces[i] = BuildPiece(input, i);
  LinkPieces(input, pieces);
  MessagePiece* head = pieces.empty() ? nullptr : pieces.front();
  XrsmTransactionRecord* record = withRecord ? BuildRecord(input, head) : nullptr;
  // The module takes over what the chain reaches; the host keeps the rest.
  const std::unordered_set<const MessagePiece*> taken =
      withRecord ? Reachable(head) : std::unordered_set<const MessagePiece*>();

  {
    const xrsm::hostkit::HostMemory memory = HostHeap::Memory();
    // The walk that fills `taken` has to come before this: from here on the message owns those
    // pieces and may relink or free them.
    CHttpScanData message(memory.allocate, memory.release, record);
    FUZZ_CHECK(message.GetPieceCount() == taken.size(), "the module holds each reachable piece once");
    CheckCopiesAreSound(message);
    HostHeap::FailAttempt(failAt);
    for (size_t step = 0; step < kMaxSteps && input.remaining_bytes() > 0; ++step) Step(input, message);
    HostHeap::FailAttempt(0);
    if (giveUp && record != nullptr) {
      XrsmTransactionRecord* returned = message.GetHostRecord(true);
      FUZZ_CHECK(returned == record, "the same record comes back");
      std::vector<MessagePiece*> chain;
      // The bound leaves room for one new piece per step. A chain that loops stops at taken.size()
      // + 17 entries, and the next check then sees fewer distinct pieces than entries.
      for (MessagePiece* piece = returned->pieces; piece != nullptr && chain.size() <= taken.size() + kMaxSteps;
           piece = piece->next) {
        chain.push_back(piece);
      }
      FUZZ_CHECK(Reachable(returned->pieces).size() == chain.size(), "the chain handed back ends");
      // The pieces were collected first, so no next pointer is read from a freed piece.
      for (MessagePiece* piece : chain) ReleaseHostPiece(piece);
      HostHeap::Free(returned);
    }
  }
  for (MessagePiece* piece : pieces) {
    // Looks up the pointer value alone, because the pieces in `taken` may already be freed and
    // must not be dereferenced.
    if (taken.count(piece) == 0) ReleaseHostPiece(piece);
  }
  RemoveScratchFiles();
  FUZZ_CHECK(HostHeap::LiveBlocks() == 0, "every host block is given back once");
  return 0;
}

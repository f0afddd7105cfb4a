/*
 * Walks the archive's entries in one pass, keeps those the wildcard censor selects and reports
 * whether the walk was complete. The stream holds the position: Next moves to an entry, and an
 * undeclared size has to be counted from that entry's blocks before Next is called again.
 */
#include "archive/archive_item_list.h"

#include <algorithm>
#include <stdexcept>

#include "archive/archive_limits.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_item_list");

namespace Vantle::Archive {

uint64_t CountEntryData(EntryStream& a_stream, uint64_t a_limit) {
  uint64_t end = 0;
  for (uint64_t blocks = 0; blocks < kMaxBlocksPerItem; ++blocks) {
    DataBlock block;
    if (a_stream.ReadBlock(block) != DataStatus::Block) break;
    // Subtracting keeps a huge offset plus size from wrapping: with a limit of 100, a block at 90
    // of size 20 exceeds the 10 left and gives 101.
    if (block.offset > a_limit || block.size > a_limit - block.offset) return a_limit + 1;
    // The furthest end counts, so gaps between blocks are part of the size.
    end = std::max(end, block.offset + block.size);
  }
  return end;
}

ArchiveItemInfo ProcessArchiveItemsByIndex(EntryStream& a_stream, const ArchiveEntryInfo& a_entry,
                                           const WildcardCensor& a_censor, uint64_t a_undeclaredSizeLimit) {
  if (!a_censor.CheckPath(a_entry.path)) return ArchiveItemInfo{};
  ArchiveItemInfo info;
  info.path = a_entry.path;
  info.isFolder = a_entry.kind == EntryKind::Folder;
  info.packedSize = a_entry.packedSize;
  info.index = a_entry.index;
  if (a_entry.declaredSize) {
    info.size = info.isFolder ? 0 : *a_entry.declaredSize;
  } else if (a_entry.kind == EntryKind::File && !a_entry.encrypted && !a_entry.refused) {
    // The cap also keeps the a_limit + 1 answer from wrapping to 0.
    info.size = CountEntryData(a_stream, std::min(a_undeclaredSizeLimit, kUndeclaredSizeLimit));
  }
  return info;
}

ArchiveListing ArchiveFileItemList::operator()(ArchiveLink& a_link, const ArchiveListRequest& a_request) const {
  XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kVerbose, 1, a_request.limit);
  if (!a_link.IsOpen()) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, 2);
    throw std::runtime_error("ArchiveFileItemList::operator(), archiveLink is not open yet");
  }
  const WildcardCensor censor = WildcardCensor::FromPatterns(a_request.patterns, a_request.recursive);
  std::unique_ptr<EntryStream> pass = a_link.NewPass();
  if (!pass) throw std::runtime_error("GetArchiveLinkNumberOfItems failed");
  ArchiveListing listing;
  uint64_t entries = 0;
  EntryStatus status = EntryStatus::Entry;
  for (; entries < kMaxEntriesPerPass; ++entries) {
    ArchiveEntryInfo entry;
    status = pass->Next(entry);
    if (status != EntryStatus::Entry) break;
    // Numbered before filtering, so the index is the position in the pass: matches at the first
    // and fourth entries get 0 and 3.
    entry.index = entries;
    ArchiveItemInfo info = ProcessArchiveItemsByIndex(*pass, entry, censor, a_request.undeclaredSizeLimit);
    if (info.path.empty()) continue;
    listing.items.push_back(std::move(info));
    if (a_request.limit != 0 && listing.items.size() >= a_request.limit) {
      XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kVerbose, 3, static_cast<uint64_t>(listing.items.size()));
      break;
    }
  }
  // A source failure discards the items gathered so far, even when the limit was reached.
  if (pass->SourceFailed()) throw std::runtime_error("GetArchiveLinkNumberOfItems failed");
  const bool limitReached = a_request.limit != 0 && listing.items.size() >= a_request.limit;
  // Stopping at the requested limit is not a cut. Running into kMaxEntriesPerPass is, because
  // status is then still Entry.
  listing.cutShort = !limitReached && status != EntryStatus::End;
  listing.skippedHeaders = pass->SkippedHeaders();
  XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kVerbose, 4, entries, static_cast<uint64_t>(listing.items.size()));
  if (listing.cutShort || listing.skippedHeaders != 0) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kWarning, 5, static_cast<int32_t>(listing.cutShort),
               listing.skippedHeaders);
  }
  return listing;
}

}  // namespace Vantle::Archive

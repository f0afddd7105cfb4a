// Listing the items of an opened archive that match wildcard patterns.
#pragma once

#include <vector>

#include "archive/archive_link.h"
#include "archive/archive_types.h"
#include "archive/entry_stream.h"
#include "archive/wildcard_censor.h"

namespace Vantle::Archive {

// The matching items in archive order, at most a_request.limit of them
// (0: all). A damaged header after which the reader finds its way on is
// passed over and counted; one it cannot read past ends the listing with
// what was listed before it, marked cut short (a split set of which only the
// first volume is at hand lists the items of that volume). An item whose
// decoder would take more memory than a decoder may is listed with its
// declared size and never decoded. Throws std::runtime_error
// "ArchiveFileItemList::operator(), archiveLink is not open yet" for a closed
// link, "GetArchiveLinkNumberOfItems failed" when the archive cannot be read
// at all, and the censor's std::logic_error for an empty pattern list.
struct ArchiveFileItemList {
  ArchiveListing operator()(ArchiveLink& a_link, const ArchiveListRequest& a_request) const;
};

// The info of the current entry of a_stream when a_censor selects it; an
// info with an empty path otherwise. The size of a selected file whose
// header declares none is counted by reading its data (up to one byte past
// a_undeclaredSizeLimit).
ArchiveItemInfo ProcessArchiveItemsByIndex(EntryStream& a_stream, const ArchiveEntryInfo& a_entry,
                                           const WildcardCensor& a_censor, uint64_t a_undeclaredSizeLimit);

// Reads the rest of the current entry's data and answers how many bytes it
// holds, stopping at a_limit + 1.
uint64_t CountEntryData(EntryStream& a_stream, uint64_t a_limit);

}  // namespace Vantle::Archive

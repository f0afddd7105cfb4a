// The URL filter's approved lists (component 4, block 1): a valid response
// to an add-to-list link puts the bound URL into the list its link kind
// names, through the host's QueryConfig and StoreConfig.
//
// The list block is about 1 MB, so each call takes it from the heap and
// frees it before returning. Runs on the scan thread of the request.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/host.h"

namespace Vantle {

enum class ApprovedListResult {
  kAdded,          // stored back with the URL as a new entry
  kAlreadyListed,  // an entry equals the URL, ASCII case ignored
  kFull,           // the list holds 500 entries already
  kNotAList,       // the kind names no list (allow-once links)
  kNoMemory,       // the block could not be allocated
  kQueryFailed,    // the host did not hand out the list
  kStoreFailed,    // the host did not take the list back
};

// Whether a link kind adds to an approved list (kinds 0, 3 and 4).
bool AddsToApprovedList(uint8_t a_kind) noexcept;

// Reads the list a_kind names, and unless it is full or holds the URL
// already, appends the URL (cut to 2083 bytes) and stores the list back.
// Every failure is traced only: the approved request passes either way.
ApprovedListResult AddToApprovedList(const Host& a_host, uint8_t a_kind, std::string_view a_url) noexcept;

}  // namespace Vantle

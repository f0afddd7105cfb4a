/*
 * Maps the kind of an approval link to a list selector and appends the bound URL to that list by
 * reading the whole block from the host, changing it in memory and storing it whole. One lookup
 * serves both the yes-or-no question about a kind and the append, so the two cannot disagree. A
 * full list, a URL already present or a failed query returns before the store, which leaves the
 * host's list as it was.
 */
#include "urlfilter/approved_list.h"

#include <cstring>
#include <memory>
#include <new>

#include "support/ascii_case.h"
#include "support/trace.h"
#include "xrsm/approval.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("urlfilter/approved_list")

namespace Vantle {
namespace {

constexpr size_t kLongestUrl = XRSM_APPROVED_URL_SIZE - 1;

// The list selector of a link kind; false for a kind without a list.
bool SelectorOf(uint8_t a_kind, uint32_t& a_selector) noexcept {
  switch (a_kind) {
    case XRSM_LINK_ADD_TO_LIST:
      a_selector = XRSM_APPROVED_LIST_0;
      return true;
    case XRSM_LINK_ADD_TO_LIST_2:
      a_selector = XRSM_APPROVED_LIST_2;
      return true;
    case XRSM_LINK_ADD_TO_LIST_3:
      a_selector = XRSM_APPROVED_LIST_3;
      return true;
    default:
      return false;
  }
}

// Bounded by the array, so an entry that the host filled to its last byte without a NUL is not
// read past its end.
std::string_view EntryText(const char (&a_entry)[XRSM_APPROVED_URL_SIZE]) noexcept {
  return {a_entry, strnlen(a_entry, sizeof(a_entry))};
}

}  // namespace

bool AddsToApprovedList(uint8_t a_kind) noexcept {
  uint32_t selector = 0;
  return SelectorOf(a_kind, selector);
}

ApprovedListResult AddToApprovedList(const Host& a_host, uint8_t a_kind, std::string_view a_url) noexcept {
  uint32_t selector = 0;
  if (!SelectorOf(a_kind, selector)) return ApprovedListResult::kNotAList;
  // The nothrow form matters because this function is noexcept: a thrown bad_alloc would end the
  // process.
  std::unique_ptr<XrsmApprovedList> list(new (std::nothrow) XrsmApprovedList);
  if (!list) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1);
    return ApprovedListResult::kNoMemory;
  }
  std::memset(list.get(), 0, sizeof(XrsmApprovedList));
  list->selector = selector;
  uint64_t size = sizeof(XrsmApprovedList);
  const int32_t queried = a_host.QueryConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER,
                                             XRSM_BLOCK_URLF_APPROVED_LIST, list.get(), &size);
  if (queried != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, queried, selector);
    return ApprovedListResult::kQueryFailed;
  }
  // The count comes from the host: a count above the capacity reads as a
  // full list rather than as an index past the entries.
  const uint32_t count = list->count;
  if (count >= XRSM_APPROVED_LIST_ENTRIES) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 3, count, selector);
    return ApprovedListResult::kFull;
  }
  // Cut before the comparison, so an overlong URL approved twice matches the cut entry stored the
  // first time.
  const std::string_view url = a_url.substr(0, kLongestUrl);
  for (uint32_t index = 0; index < count; ++index) {
    if (EqualsIgnoringAsciiCase(EntryText(list->urls[index]), url)) {
      XRSM_TRACE(Trace::kManager, Trace::kVerbose, 4, index, selector);
      return ApprovedListResult::kAlreadyListed;
    }
  }
  // With a count of 499 this fills urls[499] and the count becomes 500, which the next call
  // reports as full.
  std::memcpy(list->urls[count], url.data(), url.size());
  list->urls[count][url.size()] = '\0';
  list->count = count + 1;
  const int32_t stored = a_host.StoreConfig(XRSM_KIND_PROCESS, XRSM_COMPONENT_URL_FILTER,
                                            XRSM_BLOCK_URLF_APPROVED_LIST, list.get(), sizeof(XrsmApprovedList));
  if (stored != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 5, stored, selector);
    return ApprovedListResult::kStoreFailed;
  }
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 6, list->count, selector);
  return ApprovedListResult::kAdded;
}

}  // namespace Vantle

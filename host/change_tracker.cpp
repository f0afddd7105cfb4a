/*
 * Turns the differences between two policies into answers the module collects later. Compare notes
 * under the lock which components changed, whether a full re-read is due and which changed blocks
 * need a restart; the Take methods hand these out and clear them under the same lock. Changes add
 * up over several Compare calls until they are taken.
 */
#include "host/change_tracker.h"

#include <algorithm>
#include <utility>

#include "host/policy.h"
#include "xrsm/constants.h"

namespace xrsm::services {

namespace {

bool BlockDiffers(const Policy& a_before, const Policy& a_after, const hostkit::BlockAddress& a_address) {
  const auto* before = a_before.FindBlock(a_address.slot, a_address.kind, a_address.component, a_address.block);
  const auto* after = a_after.FindBlock(a_address.slot, a_address.kind, a_address.component, a_address.block);
  // Two missing blocks are equal and one missing block is a difference; contents are compared only
  // when both exist.
  if (before == nullptr || after == nullptr) return before != after;
  return before->bytes != after->bytes;
}

}  // namespace

// Takes no lock itself and relies on Compare holding m_mutex. The larger count wins instead of the
// sum: with 1 question left of 2, marking 2 again gives 2, not 3.
void ChangeTracker::Mark(int32_t a_component, int a_questions) {
  for (auto& [component, questions] : m_pending) {
    if (component == a_component) {
      questions = std::max(questions, a_questions);
      return;
    }
  }
  m_pending.emplace_back(a_component, a_questions);
}

void ChangeTracker::Compare(const Policy& a_before, const Policy& a_after) {
  using namespace hostkit;
  const auto differs = [&](const BlockAddress& a_address) { return BlockDiffers(a_before, a_after, a_address); };
  std::lock_guard lock(m_mutex);
  if (differs(kUrlFilterSwitch) || differs(kUrlFilterSettingsBlock) || a_before.urlFilter != a_after.urlFilter) {
    // With a count of 2, Take answers true twice for this component before it answers false.
    Mark(XRSM_COMPONENT_URL_FILTER, 2);
  }
  if (differs(kDownloadBlock) || differs(kDownloadReportSwitchBlock) || differs(kDownloadReportListBlock) ||
      differs(kDownloadScanSwitch)) {
    Mark(XRSM_COMPONENT_DOWNLOAD_SCAN, 1);
  }
  if (differs(kContentCheckSwitch) || differs(kContentCheckFlagsBlock) || a_before.engine != a_after.engine ||
      a_before.config().contentCheckRefuses != a_after.config().contentCheckRefuses) {
    Mark(XRSM_COMPONENT_CONTENT_CHECK, 1);
  }
  if (differs(kHeaderRewriteSwitch) || a_before.headers != a_after.headers) Mark(XRSM_COMPONENT_HEADER_REWRITE, 1);
  if (a_before.destinations != a_after.destinations) Mark(XRSM_COMPONENT_DESTINATION, 1);
  if (a_before.patterns != a_after.patterns || a_before.config().postedScanBytes != a_after.config().postedScanBytes) {
    Mark(XRSM_COMPONENT_POSTED_CONTENT, 1);
  }
  // The module re-reads these when a context record asks for it.
  if (differs(kMainBlock) || differs(kApprovalBlock) || differs(kPendingBlock)) m_fullReread = true;
  // These it reads at start-up only.
  for (const BlockAddress& address : {kPostedContentBlock, kUrlTraceBlock, kScannedStatusBlock}) {
    if (differs(address)) m_restartNotes.emplace_back(address.name);
  }
}

bool ChangeTracker::Take(int32_t a_component) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->first != a_component) continue;
    // Entries go as soon as they reach zero, so each one left has at least one question to answer.
    // The erase invalidates the iterator, which is harmless because the method returns right
    // after.
    if (--it->second == 0) m_pending.erase(it);
    return true;
  }
  return false;
}

bool ChangeTracker::TakeFullReread() {
  std::lock_guard lock(m_mutex);
  // Reading and clearing happen under one lock, so a request Compare makes in between cannot be
  // lost and only one caller sees each.
  const bool wanted = m_fullReread;
  m_fullReread = false;
  return wanted;
}

std::vector<std::string> ChangeTracker::TakeRestartNotes() {
  std::lock_guard lock(m_mutex);
  // Leaves an empty list behind, so each note is handed out once.
  return std::exchange(m_restartNotes, {});
}

}  // namespace xrsm::services

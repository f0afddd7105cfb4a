/*
 * Keeps one process-wide set of extensions, which a reload parses in full before taking the lock,
 * so readers see either the old set or the new one.
 */
#include "module/settings_report_list.h"

#include "support/ascii_case.h"
#include "support/csv.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("module/settings_report_list")

namespace Vantle {

CDownloadReportList& CDownloadReportList::Instance() {
  // Destroyed when the library unloads, after every user of it has stopped.
  static CDownloadReportList list;
  return list;
}

void CDownloadReportList::Replace(std::string_view a_text) {
  const std::string text = LowerAscii(a_text.empty() ? std::string_view("exe") : a_text);
  const CCsv csv(text);
  std::set<std::string> items(csv.Items().begin(), csv.Items().end());
  XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 1, text, static_cast<uint64_t>(items.size()));
  std::lock_guard<std::mutex> lock(m_mutex);
  // The old set is freed after the mutex is released, because items was declared before the lock.
  m_items.swap(items);
}

// Stored items are lower case, so looking up "EXE" finds nothing even when "exe" is listed.
bool CDownloadReportList::Contains(const std::string& a_extension) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_items.count(a_extension) != 0;
}

std::set<std::string> CDownloadReportList::Items() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_items;
}

}  // namespace Vantle

// The scan manager's answers to the checks (CScanServices).
#include "feedback/feedback_queue.h"
#include "module/scan_manager.h"
#include "module/settings_report_list.h"
#include "support/ascii_case.h"

namespace Vantle {

uint32_t CHttpScanManager::GetLogOptions() const noexcept { return m_settings.LogOptions(); }

uint8_t CHttpScanManager::GetContentCheckOptions() const noexcept { return m_settings.ContentCheckFlags(); }

ApprovalSettings CHttpScanManager::GetApprovalSettings() const { return m_settings.Approval(); }

// The extension is lower-cased before the look-up, so the caller's spelling does not matter. The
// list is process-wide and is filled by CScanSettings::ReadDownloadScanSettings.
bool CHttpScanManager::IsReportedDownload(std::string_view a_extension) const {
  return CDownloadReportList::Instance().Contains(LowerAscii(a_extension));
}

// The queue belongs to the process, not to this object, so a const method can hand out a mutable
// reference.
FeedbackQueue& CHttpScanManager::GetFeedbackQueue() const noexcept { return ProcessFeedbackQueue(); }

}  // namespace Vantle

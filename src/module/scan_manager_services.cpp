// The scan manager's answers to the checks (CScanServices).
#include "module/scan_manager.h"
#include "module/settings_report_list.h"
#include "support/ascii_case.h"
#include "urlfilter/approval_links.h"

namespace Vantle {

uint32_t CHttpScanManager::GetLogOptions() const noexcept { return m_settings.LogOptions(); }

bool CHttpScanManager::IsApprovalEnabled() const { return IsApprovalOn(m_settings.Approval().approvalEnabled); }

bool CHttpScanManager::IsReportedDownload(std::string_view a_extension) const {
  return CDownloadReportList::Instance().Contains(LowerAscii(a_extension));
}

}  // namespace Vantle

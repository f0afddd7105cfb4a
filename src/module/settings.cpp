#include "module/settings.h"

#include <algorithm>
#include <cstring>

#include "module/settings_report_list.h"
#include "support/ascii_case.h"
#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("module/settings")

namespace Vantle {
namespace {

// Every block buffer is zero-filled and its size word preset to the block
// size, so a host that writes less leaves zeros behind.
template <typename Block>
int32_t QueryComponentBlock(const Host& a_host, int32_t a_component, int32_t a_block, Block& a_out) {
  a_out = Block{};
  uint64_t size = sizeof(Block);
  return a_host.QueryConfig(XRSM_KIND_PROCESS, a_component, a_block, &a_out, &size);
}

template <typename Block>
int32_t QueryModuleBlock(const Host& a_host, int32_t a_block, Block& a_out) {
  return QueryComponentBlock(a_host, XRSM_MODULE_COMPONENT, a_block, a_out);
}

// A module block the host could not serve is traced and reported to it.
void ReportFailedBlock(const Host& a_host, uint16_t a_traceNumber, int32_t a_result) {
  XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber, a_result);
  a_host.ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, a_result);
}

// A switch block is on when its first byte is non-zero. Component 4's
// switch is asked with QueryConfigEx and a key; the others with QueryConfig.
int32_t QuerySwitch(const Host& a_host, int32_t a_component, bool& a_on) {
  XrsmSwitchBlock block{};
  uint64_t size = sizeof(block);
  const int32_t result =
      a_component == XRSM_COMPONENT_URL_FILTER
          ? a_host.QueryConfigEx(XRSM_KIND_SWITCHES, a_component, XRSM_CONFIG_EX_KEY_SWITCH, &block, &size)
          : a_host.QueryConfig(XRSM_KIND_SWITCHES, a_component, XRSM_BLOCK_SWITCH, &block, &size);
  if (result == 0) a_on = block.on != 0;
  return result;
}

// A fixed-size text field, cut at its terminator or at the field's end.
std::string_view FieldText(const char* a_field, size_t a_size) { return {a_field, strnlen(a_field, a_size)}; }

}  // namespace

CScanSettings::CScanSettings() : m_main{} {}

int32_t CScanSettings::ReadMainBlock(const Host& a_host) {
  XrsmMainSettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_MAIN, block);
  if (result != 0) {
    ReportFailedBlock(a_host, 1, result);
    return result;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_main = block;
  return 0;
}

void CScanSettings::TakeLogOptions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_logOptions.store(m_main.logOptions, std::memory_order_relaxed);
}

void CScanSettings::LoadExcludedExtensions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_excludedExtensions.clear();
  for (const auto& slot : m_main.excludedExtensions) {
    const std::string_view text = FieldText(slot, sizeof(slot));
    if (text.empty()) break;
    m_excludedExtensions.insert(LowerAscii(text));
  }
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 2, static_cast<uint64_t>(m_excludedExtensions.size()));
}

void CScanSettings::ReadApprovalBlock(const Host& a_host) {
  XrsmApprovalSettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_APPROVAL, block);
  ApprovalSettings values;
  if (result != 0) {
    ReportFailedBlock(a_host, 3, result);
  } else {
    values.approvalEnabled = block.approvalEnabled;
    values.approvalLifetime = block.approvalLifetime;
    values.challengeEnabled = block.challengeEnabled;
    values.challengeDigits = block.challengeDigits;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_approval = values;
}

void CScanSettings::ReadUrlFilterSwitch(const Host& a_host) {
  bool on = UrlFilterOn();
  const int32_t result = QuerySwitch(a_host, XRSM_COMPONENT_URL_FILTER, on);
  if (result != 0) XRSM_TRACE(Trace::kManager, Trace::kWarning, 4, result);
  m_urlFilterOn.store(on, std::memory_order_relaxed);
}

void CScanSettings::ApplyDownloadLimits(const XrsmDownloadSettings& a_block) noexcept {
  m_downloadScanTypeMask.exchange(a_block.downloadScanTypeMask);
  m_maxScanFileSize.exchange(a_block.maxScanFileSize);
  m_maxCompressedContentSize.exchange(static_cast<uint64_t>(a_block.maxCompressedContentSize));
  m_maxArchiveItems.exchange(a_block.maxArchiveItems);
  m_maxPendingScanTasks.exchange(a_block.maxPendingScanTasks);
}

void CScanSettings::ReadDownloadScanSettings(const Host& a_host) {
  XrsmDownloadSettings limits;
  const int32_t limitsResult = QueryModuleBlock(a_host, XRSM_BLOCK_DOWNLOAD, limits);
  if (limitsResult != 0) {
    ReportFailedBlock(a_host, 5, limitsResult);
    limits.downloadScanTypeMask = XRSM_DEFAULT_DOWNLOAD_SCAN_TYPE_MASK;
    limits.maxScanFileSize = XRSM_DEFAULT_MAX_SCAN_FILE_SIZE;
    limits.maxCompressedContentSize = XRSM_DEFAULT_MAX_COMPRESSED_CONTENT_SIZE;
    limits.maxArchiveItems = XRSM_DEFAULT_MAX_ARCHIVE_ITEMS;
    limits.maxPendingScanTasks = XRSM_DEFAULT_MAX_PENDING_SCAN_TASKS;
  }
  ApplyDownloadLimits(limits);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 6, limits.downloadScanTypeMask, limits.maxScanFileSize,
             limits.maxCompressedContentSize, limits.maxArchiveItems, limits.maxPendingScanTasks);

  XrsmDownloadReportSwitch reportSwitch;
  const int32_t switchResult = QueryModuleBlock(a_host, XRSM_BLOCK_DOWNLOAD_REPORT_SWITCH, reportSwitch);
  if (switchResult == 0) {
    m_downloadReportOn.store(reportSwitch.downloadReportOn != 0, std::memory_order_relaxed);
  } else {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 7, switchResult);
  }

  XrsmDownloadReportList reportList;
  const int32_t listResult = QueryModuleBlock(a_host, XRSM_BLOCK_DOWNLOAD_REPORT_LIST, reportList);
  if (listResult == 0) {
    CDownloadReportList::Instance().Replace(FieldText(reportList.extensions, sizeof(reportList.extensions)));
  } else {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 8, listResult);
  }

  bool on = DownloadScanOn();
  const int32_t scanResult = QuerySwitch(a_host, XRSM_COMPONENT_DOWNLOAD_SCAN, on);
  if (scanResult != 0) XRSM_TRACE(Trace::kManager, Trace::kWarning, 9, scanResult);
  m_downloadScanOn.store(on, std::memory_order_relaxed);
}

void CScanSettings::ReadContentCheckSettings(const Host& a_host) {
  bool on = false;
  const int32_t switchResult = QuerySwitch(a_host, XRSM_COMPONENT_CONTENT_CHECK, on);
  if (switchResult != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 10, switchResult);
    on = false;
  }
  m_contentCheckOn.store(on, std::memory_order_relaxed);

  XrsmContentCheckFlags flags;
  const int32_t flagsResult =
      QueryComponentBlock(a_host, XRSM_COMPONENT_CONTENT_CHECK, XRSM_BLOCK_COMPONENT_DEFAULT, flags);
  if (flagsResult != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 11, flagsResult);
    flags.flags = XRSM_DEFAULT_CONTENT_CHECK_FLAGS;
  }
  m_contentCheckFlags.store(flags.flags, std::memory_order_relaxed);
}

void CScanSettings::ReadPendingBlock(const Host& a_host) {
  XrsmPendingSettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_PENDING, block);
  if (result != 0) {
    ReportFailedBlock(a_host, 12, result);
    block.pendingAllowed = 0;
  }
  m_pendingAllowed.store(block.pendingAllowed != 0, std::memory_order_relaxed);
}

void CScanSettings::ReadHeaderRewriteSwitch(const Host& a_host) {
  bool on = false;
  const int32_t result = QuerySwitch(a_host, XRSM_COMPONENT_HEADER_REWRITE, on);
  if (result != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 13, result);
    on = false;
  }
  m_headerRewriteOn.store(on, std::memory_order_relaxed);
}

void CScanSettings::ReadPostedContentBlock(const Host& a_host) {
  XrsmPostedContentSettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_POSTED_CONTENT, block);
  if (result != 0) {
    ReportFailedBlock(a_host, 14, result);
    block.postedContentTypes = XRSM_DEFAULT_POSTED_CONTENT_TYPES;
  }
  m_postedContentTypes.store(block.postedContentTypes, std::memory_order_relaxed);
}

void CScanSettings::ReadUrlFilterSettings(const Host& a_host) {
  XrsmUrlFilterSettings block;
  const int32_t result = QueryComponentBlock(a_host, XRSM_COMPONENT_URL_FILTER, XRSM_BLOCK_URLF_SETTINGS, block);
  if (result != 0) {
    XRSM_TRACE(Trace::kFeedback, Trace::kWarning, 15, result);
    block.options = 0;
  }
  m_urlFilterOptions.store(block.options, std::memory_order_relaxed);
}

void CScanSettings::ReadUrlTraceBlock(const Host& a_host) {
  XrsmUrlTraceSettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_URL_TRACE, block);
  if (result != 0) {
    ReportFailedBlock(a_host, 16, result);
    block.capacity = XRSM_DEFAULT_URL_TRACE_CAPACITY;
  }
  m_urlTraceCapacity.store(block.capacity, std::memory_order_relaxed);
}

void CScanSettings::ReadTokenKeyBlock(const Host& a_host) {
  XrsmTokenKeySettings block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_TOKEN_KEY, block);
  // The block is optional: most hosts leave the built-in key material.
  if (result != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 50, result);
    block = XrsmTokenKeySettings{};
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tokenKey = block;
}

int32_t CScanSettings::ReadScannedStatusCodes(const Host& a_host) {
  XrsmScannedStatusCodes block;
  const int32_t result = QueryModuleBlock(a_host, XRSM_BLOCK_SCANNED_STATUS, block);
  if (result != 0) {
    ReportFailedBlock(a_host, 17, result);
    return result;
  }
  std::vector<int32_t> codes;
  for (int32_t code : block.codes) {
    if (code != 0) codes.push_back(code);
  }
  if (codes.empty()) codes.push_back(200);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 18, static_cast<uint64_t>(codes.size()));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scannedStatusCodes.swap(codes);
  return 0;
}

XrsmMainSettings CScanSettings::MainBlock() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_main;
}

uint32_t CScanSettings::HistorySetting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_main.historyMaxEntries;
}

ApprovalSettings CScanSettings::Approval() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_approval;
}

XrsmTokenKeySettings CScanSettings::TokenKey() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tokenKey;
}

bool CScanSettings::IsExcludedExtension(std::string_view a_extension) const {
  const std::string lower = LowerAscii(a_extension);
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_excludedExtensions.count(lower) != 0;
}

std::set<std::string> CScanSettings::ExcludedExtensions() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_excludedExtensions;
}

std::vector<int32_t> CScanSettings::ScannedStatusCodes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_scannedStatusCodes;
}

bool CScanSettings::IsScannedStatusCode(int32_t a_code) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::find(m_scannedStatusCodes.begin(), m_scannedStatusCodes.end(), a_code) != m_scannedStatusCodes.end();
}

}  // namespace Vantle

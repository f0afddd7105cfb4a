// The settings the host hands the module as fixed binary blocks, read at
// start-up and again when the host reports a change at context creation.
//
// One process-wide object, owned by the scan manager. Reloads run on the
// host thread that creates a context while other threads scan, so every
// scalar is an atomic (the block 3 limits are exchanged); the block 0 copy,
// the excluded extensions and the scanned status codes sit behind a lock.
// Contexts copy what they need at set-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/host.h"
#include "urlfilter/approval_settings.h"
#include "xrsm/settings.h"

namespace Vantle {

class CScanSettings {
 public:
  CScanSettings();
  CScanSettings(const CScanSettings&) = delete;
  CScanSettings& operator=(const CScanSettings&) = delete;

  // --- readers; each queries its blocks and applies the fallbacks ----------
  // Block 0. On failure the previous copy stays, ReportError gets the result
  // and the result is returned.
  int32_t ReadMainBlock(const Host& a_host);
  // Log options at byte 4248 of the stored block 0.
  void TakeLogOptions();
  // Excluded extensions from the stored block 0, lower case, up to the first
  // empty slot.
  void LoadExcludedExtensions();
  void ReadApprovalBlock(const Host& a_host);         // block 2
  void ReadUrlFilterSwitch(const Host& a_host);       // switch 4
  void ReadDownloadScanSettings(const Host& a_host);  // blocks 3, 7, 9 and switch 256
  void ReadContentCheckSettings(const Host& a_host);  // switch 512 and flags 512
  void ReadPendingBlock(const Host& a_host);          // block 5
  void ReadHeaderRewriteSwitch(const Host& a_host);   // switch 1024
  void ReadPostedContentBlock(const Host& a_host);    // block 6
  void ReadUrlFilterSettings(const Host& a_host);     // block 4/7
  void ReadUrlTraceBlock(const Host& a_host);         // block 8
  // Block 10, the optional token key material: a block the host does not
  // serve leaves the built-in material (a zero-filled block) in place and
  // is only traced. The bytes are never traced.
  void ReadTokenKeyBlock(const Host& a_host);
  // Block 9527. On failure ReportError gets the result, the list stays and
  // the result is returned; otherwise the list never ends up empty.
  int32_t ReadScannedStatusCodes(const Host& a_host);

  // --- values -------------------------------------------------------------
  XrsmMainSettings MainBlock() const;
  uint32_t LogOptions() const noexcept { return m_logOptions.load(std::memory_order_relaxed); }
  uint32_t HistorySetting() const;
  ApprovalSettings Approval() const;
  XrsmTokenKeySettings TokenKey() const;

  bool UrlFilterOn() const noexcept { return m_urlFilterOn.load(std::memory_order_relaxed); }
  bool DownloadScanOn() const noexcept { return m_downloadScanOn.load(std::memory_order_relaxed); }
  bool DownloadReportOn() const noexcept { return m_downloadReportOn.load(std::memory_order_relaxed); }
  bool ContentCheckOn() const noexcept { return m_contentCheckOn.load(std::memory_order_relaxed); }
  // The component 512 flags byte: bits 2 and 3 are context switches, bits 4
  // to 7 the content-check options.
  uint8_t ContentCheckFlags() const noexcept { return m_contentCheckFlags.load(std::memory_order_relaxed); }
  bool PendingAllowed() const noexcept { return m_pendingAllowed.load(std::memory_order_relaxed); }
  bool HeaderRewriteOn() const noexcept { return m_headerRewriteOn.load(std::memory_order_relaxed); }
  uint32_t PostedContentTypes() const noexcept { return m_postedContentTypes.load(std::memory_order_relaxed); }
  uint32_t UrlFilterOptions() const noexcept { return m_urlFilterOptions.load(std::memory_order_relaxed); }
  int32_t UrlTraceCapacity() const noexcept { return m_urlTraceCapacity.load(std::memory_order_relaxed); }

  uint32_t MaxScanFileSize() const noexcept { return m_maxScanFileSize.load(std::memory_order_relaxed); }
  uint64_t MaxCompressedContentSize() const noexcept {
    return m_maxCompressedContentSize.load(std::memory_order_relaxed);
  }
  uint32_t MaxArchiveItems() const noexcept { return m_maxArchiveItems.load(std::memory_order_relaxed); }
  uint32_t MaxPendingScanTasks() const noexcept { return m_maxPendingScanTasks.load(std::memory_order_relaxed); }
  uint32_t DownloadScanTypeMask() const noexcept { return m_downloadScanTypeMask.load(std::memory_order_relaxed); }

  // Compares a lower-cased copy of the text with the excluded extensions.
  bool IsExcludedExtension(std::string_view a_extension) const;
  std::set<std::string> ExcludedExtensions() const;
  std::vector<int32_t> ScannedStatusCodes() const;
  bool IsScannedStatusCode(int32_t a_code) const;

 private:
  // The settings that are one field of one block, each read by one row of
  // the table in settings.cpp.
  enum class Scalar : uint8_t {
    kUrlFilterSwitch,
    kDownloadReportSwitch,
    kDownloadScanSwitch,
    kContentCheckSwitch,
    kContentCheckFlags,
    kPendingAllowed,
    kHeaderRewriteSwitch,
    kPostedContentTypes,
    kUrlFilterOptions,
    kUrlTraceCapacity,
  };
  struct ScalarRead;
  static const ScalarRead kScalarReads[];

  // Queries the row's block and stores its field, or handles the failure
  // as the row says.
  void ReadScalar(const Host& a_host, Scalar a_setting);
  void ApplyDownloadLimits(const XrsmDownloadSettings& a_block) noexcept;

  mutable std::mutex m_mutex;  // guards the block 0 copy, blocks 2 and 10, the extensions and status codes
  XrsmMainSettings m_main;
  ApprovalSettings m_approval;
  XrsmTokenKeySettings m_tokenKey{};  // guarded by m_mutex like block 2
  std::set<std::string> m_excludedExtensions;
  std::vector<int32_t> m_scannedStatusCodes;

  std::atomic<uint32_t> m_logOptions{0};
  std::atomic<bool> m_urlFilterOn{false};
  std::atomic<bool> m_downloadScanOn{false};
  std::atomic<bool> m_downloadReportOn{false};
  std::atomic<bool> m_contentCheckOn{false};
  std::atomic<uint8_t> m_contentCheckFlags{XRSM_DEFAULT_CONTENT_CHECK_FLAGS};
  std::atomic<bool> m_pendingAllowed{false};
  std::atomic<bool> m_headerRewriteOn{false};
  std::atomic<uint32_t> m_postedContentTypes{0};
  std::atomic<uint32_t> m_urlFilterOptions{0};
  std::atomic<int32_t> m_urlTraceCapacity{XRSM_DEFAULT_URL_TRACE_CAPACITY};

  std::atomic<uint32_t> m_downloadScanTypeMask{XRSM_DEFAULT_DOWNLOAD_SCAN_TYPE_MASK};
  std::atomic<uint32_t> m_maxScanFileSize{XRSM_DEFAULT_MAX_SCAN_FILE_SIZE};
  std::atomic<uint64_t> m_maxCompressedContentSize{XRSM_DEFAULT_MAX_COMPRESSED_CONTENT_SIZE};
  std::atomic<uint32_t> m_maxArchiveItems{XRSM_DEFAULT_MAX_ARCHIVE_ITEMS};
  std::atomic<uint32_t> m_maxPendingScanTasks{XRSM_DEFAULT_MAX_PENDING_SCAN_TASKS};
};

}  // namespace Vantle

// CHttpScanContext: the module's state for one host connection. Set up once
// with the handles of the components it consults and a copy of the settings
// it needs, it serves one scan event at a time, and it closes each handle
// exactly once when destroyed. A pooled context keeps its handles and
// values and serves again without a new set-up.
#pragma once

#include <cstdint>
#include <thread>

#include "support/host.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"
#include "xrsm/url_filter.h"

namespace Vantle {

class CHttpScanManager;
class CHttpScanDataBase;

class CHttpScanContext {
 public:
  CHttpScanContext() noexcept;
  // Closes the destination handle, waits for the rating worker, then closes
  // the other handles. Never throws.
  virtual ~CHttpScanContext();

  CHttpScanContext(const CHttpScanContext&) = delete;
  CHttpScanContext& operator=(const CHttpScanContext&) = delete;

  // Opens one handle per component bit of the record and copies the
  // settings. 0, or -1 at the first failing step (the caller destroys the
  // context, which closes what was opened).
  int32_t SetUp(CHttpScanManager& a_manager, const XrsmContextRecord& a_record);
  // Called when a freed context goes into the pool.
  void ResetForReuse();
  // Validates the event, wraps its record, runs the monitor hooks around the
  // flow for the record's direction and gives the record back. Returns the
  // flow result, or -1.
  int32_t Dispatch(XrsmScanEvent& a_event);

  // Cleared by a drain: the context is destroyed, not pooled, when freed.
  bool IsReusable() const noexcept { return m_reusable != 0; }
  void MarkNotReusable() noexcept { m_reusable = 0; }

  CHttpScanManager* GetManager() const noexcept { return m_manager; }
  Host GetHost() const noexcept { return Host(m_host); }
  int32_t GetKind() const noexcept { return m_kind; }

  XrsmHandle GetUrlFilterHandle() const noexcept { return m_urlFilterHandle; }
  XrsmHandle GetPostedContentHandle() const noexcept { return m_postedContentHandle; }
  XrsmHandle GetDestinationHandle() const noexcept { return m_destinationHandle; }
  XrsmHandle GetContentCheckHandle() const noexcept { return m_contentCheckHandle; }
  XrsmHandle GetHeaderRewriteHandle() const noexcept { return m_headerRewriteHandle; }

  bool IsUrlFilterOn() const noexcept { return m_urlFilterOn != 0; }
  bool IsPendingAllowed() const noexcept { return m_pendingAllowed != 0; }
  bool IsDownloadScanOn() const noexcept { return m_downloadScanOn != 0; }
  bool IsContentCheckOn() const noexcept { return m_contentCheckOn != 0; }
  bool IsBinaryTypeOn() const noexcept { return m_binaryTypeOn != 0; }
  bool IsRedirectCheckOn() const noexcept { return m_redirectCheckOn != 0; }
  bool IsDownloadReportOn() const noexcept { return m_downloadReportOn != 0; }
  uint32_t GetOptions() const noexcept { return m_options; }
  uint32_t GetPostedContentTypes() const noexcept { return m_postedContentTypes; }

 private:
  // Exclusion check of the monitor hooks: true keeps the hooks off.
  bool IsExcluded(CHttpScanDataBase& a_message) const;
  bool IsClientProcessExcluded(CHttpScanDataBase& a_message) const;
  void FillTransactionReport(const CHttpScanDataBase& a_message, XrsmTransactionReport& a_report) const;
  // Runs the request or the response flow.
  int32_t RunFlow(CHttpScanDataBase& a_message, XrsmScanEvent& a_event, XrsmTransactionReport& a_report);
  // Rejects a malformed event: trace, ReportError -3, -1. The record is not
  // touched.
  int32_t RejectEvent(uint16_t a_traceNumber, int64_t a_value) const;

  CHttpScanManager* m_manager = nullptr;
  const HostInterface* m_host = nullptr;
  int32_t m_kind = 0;
  XrsmHandle m_urlFilterHandle = 0;
  XrsmHandle m_postedContentHandle = 0;
  XrsmHandle m_destinationHandle = 0;
  XrsmHandle m_contentCheckHandle = 0;
  XrsmHandle m_headerRewriteHandle = 0;
  uint8_t m_urlFilterOn = 0;
  uint8_t m_pendingAllowed = 0;
  // The deferred-rating worker; not joinable while none runs.
  std::thread m_ratingWorker;
  UrlRatingRequest m_lastRatingRequest;
  UrlRating m_deferredRating;
  int32_t m_workerStatus = 0;
  char m_noticeText[257];
  uint8_t m_downloadScanOn = 0;
  uint8_t m_contentCheckOn = 0;
  uint8_t m_binaryTypeOn = 0;
  uint8_t m_redirectCheckOn = 0;
  uint8_t m_downloadReportOn = 0;
  uint32_t m_options = 0;
  uint8_t m_reusable = 1;
  uint32_t m_postedContentTypes = 0;
};

}  // namespace Vantle

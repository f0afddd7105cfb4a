// CHttpScanContext: the module's state for one host connection. Set up once
// with the handles of the components it consults and a copy of the settings
// it needs, it serves one scan event at a time, and it closes each handle
// exactly once when destroyed. A pooled context keeps its handles and
// values and serves again without a new set-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/message_piece.h"
#include "support/host.h"
#include "urlfilter/check_context.h"
#include "urlfilter/deferred_rating.h"
#include "urlfilter/rating_records.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"
#include "xrsm/url_filter.h"

namespace Vantle {

class CHttpScanManager;
class CHttpScanDataBase;
class CScanServices;
enum class RequestMethod : uint8_t;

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

  // Download scanning of a qualifying response (scan_context_download.cpp):
  // a direct report or the compressed-content route, and the archive route.
  // Neither throws nor changes the response; the work past storing and
  // listing runs as a background task.
  void ScanCompressedContent(CHttpScanDataBase& a_message) noexcept;
  void StartArchivedFileScan(CHttpScanDataBase& a_message) noexcept;

  CHttpScanManager* GetManager() const noexcept { return m_manager; }
  Host GetHost() const noexcept { return m_checks.host; }
  int32_t GetKind() const noexcept { return m_checks.kind; }
  // The handles and switches taken at set-up, as every check borrows them.
  const CheckContext& Checks() const noexcept { return m_checks; }

 private:
  // Exclusion check of the monitor hooks: true keeps the hooks off.
  bool IsExcluded(CHttpScanDataBase& a_message) const;
  bool IsClientProcessExcluded(CHttpScanDataBase& a_message) const;
  void FillTransactionReport(const CHttpScanDataBase& a_message, XrsmTransactionReport& a_report) const;
  // Runs the request or the response flow.
  int32_t RunFlow(CHttpScanDataBase& a_message, XrsmScanEvent& a_event, XrsmTransactionReport& a_report);
  // The request flow (request_flow.cpp): the checks of the header phase or
  // of the body phase, in their order; the first non-zero result ends it.
  int32_t ProcessRequest(CHttpScanDataBase& a_message, char* a_verdictCopy, XrsmTransactionReport& a_report);
  // The response flow (response_flow.cpp), by phase: connection, header,
  // body, completed body.
  int32_t ProcessResponse(CHttpScanDataBase& a_message, XrsmTransactionReport& a_report);
  // The query and form values of the header phase: a GET whose URL or
  // second URL has a query, a POST with its body; a POST whose body is yet
  // to come is held (a_held) unless the host cannot hold it.
  int32_t CheckPostedValues(const CScanServices& a_services, CHttpScanDataBase& a_message,
                            RequestMethod a_method, bool& a_held) const;
  // The URL history of an HTTP or HTTPS request whose extension is not
  // excluded; a failed record is reported and the flow goes on.
  void RecordInHistory(int32_t a_scheme, std::string_view a_urlText) const;
  // Adds a redirect of the response to the URL trace.
  void RecordRedirect(std::string_view a_url, std::string_view a_target) const;
  // Whether the response qualifies for download scanning.
  bool IsDownloadScanWanted(const CHttpScanDataBase& a_message) const;
  // Applies the answer of a collected deferred rating to a_message and
  // attaches the verdict (deferred_rating_flow.cpp). A failed worker
  // applies nothing: -1, reported.
  int32_t ApplyDeferredRating(CHttpScanDataBase& a_message, XrsmTransactionReport& a_report);
  // Rejects a malformed event: trace, ReportError -3, -1. The record is not
  // touched.
  int32_t RejectEvent(uint16_t a_traceNumber, int64_t a_value) const;

  CHttpScanManager* m_manager = nullptr;
  // The host, the kind, the component handles and the switches.
  CheckContext m_checks;
  // The deferred-rating worker with the copies it works on.
  CDeferredRating m_deferredRating;
  // The rating request and log record of the URL-filter decisions.
  CRatingRecords m_ratingRecords;
  // The buffer of the piece sequence, lent to the message of each event.
  PieceSequence m_pieceBuffer;
  uint8_t m_reusable = 1;
};

}  // namespace Vantle

// The entry operations of download scanning, which the response flow calls
// for a complete response that qualifies: a direct report, the
// compressed-content route and the archive route. During the call they only
// store the body, test its first decoded bytes or list the archive; the
// rest runs as a background task, and the call returns once the task is
// admitted.
//
// None of them throws or changes the response: what they find reaches the
// host as reports, and their failures as traces and ReportError calls.
// Runs on the host's scan thread of the transaction; one object serves one
// call.
#pragma once

#include <cstdint>
#include <memory>

#include "download/download_services.h"
#include "http/scan_data.h"
#include "scan/file_sha1_calculator.h"
#include "support/host.h"

namespace Vantle {

class CDownloadScanner {
 public:
  // a_kind is the scan context's kind, used for reports and errors.
  CDownloadScanner(CDownloadServices& a_services, const Host& a_host, int32_t a_kind) noexcept
      : m_services(a_services), m_host(a_host), m_kind(a_kind) {}

  // A response without content encoding is reported at once, with the
  // host's digest block and without a file; an encoded one goes the
  // compressed-content route. Anything but a response is left alone.
  void ScanCompressedContent(CHttpScanDataBase& a_message) noexcept;
  // Stores a gzip body of at most maxCompressedContentSize bytes, and when
  // it decodes to a Windows executable ("MZ") starts the task that digests
  // the decoded bytes.
  void StartCompressedContentScan(CHttpScanDataBase& a_message, int32_t a_encoding) noexcept;
  // Stores an archive body, lists its "*.exe" files (at most
  // maxArchiveItems, none above maxScanFileSize) and starts the task that
  // extracts and digests them.
  void StartArchivedFileScan(CHttpScanDataBase& a_message) noexcept;

 private:
  void ReportDirectly(const CHttpScanDataBase& a_message);
  void RunCompressedRoute(CHttpScanDataBase& a_message, int32_t a_encoding);
  void RunArchiveRoute(CHttpScanDataBase& a_message);
  // Attaches the observer and submits the executor's task; a refused task
  // takes the executor's files with it once the caller lets go.
  void Submit(const std::shared_ptr<FileSHA1Calculator>& a_executor, uint16_t a_traceNumber);
  // The edge of a route: every exception is traced, an XrpxError also
  // reported to the host with its code.
  template <typename Route>
  void Guarded(uint16_t a_traceNumber, Route&& a_route) noexcept;

  CDownloadServices& m_services;
  Host m_host;
  int32_t m_kind;
};

}  // namespace Vantle

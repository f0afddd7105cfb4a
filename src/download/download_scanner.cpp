/*
 * Takes HTTP downloads down one of three routes: a response body without content encoding is
 * reported at once from its transaction record, while an encoded body or an archive is stored in
 * the working folder and handed to a background task. The noexcept entry points run their route
 * inside Guarded, and both background routes end in Submit. The stored file belongs to a ScopeFile
 * that moves into the executor, so a route that returns early gives the file up on the way out.
 */
#include "download/download_scanner.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_wildcard_list.h"
#include "download/archived_file_scan_executor.h"
#include "download/body_to_scope_file.h"
#include "download/bzip2_name_tail.h"
#include "download/compressed_content_scan_executor.h"
#include "download/scan_info_of_message.h"
#include "download/scan_task.h"
#include "http/compression.h"
#include "http/content_encoding.h"
#include "http/sniff.h"
#include "scan/folder_ops.h"
#include "scan/random_folder_path.h"
#include "support/trace.h"
#include "support/xrpx_error.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("download/download_scanner");

namespace Vantle {
namespace {

constexpr char kExecutableWildcard[] = "*.exe";

// The sniffed type of the body's first bytes, in memory or in a file.
int32_t SniffBody(const CHttpScanDataBase& a_message) {
  const std::string head = a_message.ReadBodyHead(static_cast<uint32_t>(kSniffMaxBytes));
  return SniffContentType(reinterpret_cast<const uint8_t*>(head.data()), static_cast<int32_t>(head.size()));
}

std::string NewStoredName() { return NarrowPath(CreateRandomFolderPath()); }

}  // namespace

// Ends every exception here, since one that left a noexcept caller would terminate the process.
// XrpxError comes first because its code is what the host is told; the other two are only traced.
// A call uses up three trace numbers, a_traceNumber to a_traceNumber + 2, so callers must leave
// that room: 1 covers 1 to 3, 5 covers 5 to 7, 12 covers 12 to 14.
template <typename Route>
void CDownloadScanner::Guarded(uint16_t a_traceNumber, Route&& a_route) noexcept {
  try {
    a_route();
  } catch (const XrpxError& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber, error.code(), error.what());
    m_host.ReportError(m_kind, XRSM_COMPONENT_DOWNLOAD_SCAN, error.code());
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber + 1, error.what());
  } catch (...) {
    XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber + 2);
  }
}

void CDownloadScanner::ScanCompressedContent(CHttpScanDataBase& a_message) noexcept {
  if (a_message.GetDirection() != XRSM_DIRECTION_RESPONSE) return;
  Guarded(1, [&] {
    const int32_t encoding = a_message.GetContentEncoding();
    if (encoding != ContentEncoding::kNone) {
      // Calls the route itself, not StartCompressedContentScan, so a failure is traced under this
      // method's numbers.
      RunCompressedRoute(a_message, encoding);
    } else {
      ReportDirectly(a_message);
    }
  });
}

void CDownloadScanner::ReportDirectly(const CHttpScanDataBase& a_message) {
  const XrsmTransactionRecord* record = a_message.GetRecord();
  if (record == nullptr) return;
  DownloadFileRecord report{};
  report.time = TransactionSeconds(record->transactionTime);
  report.processId = record->processId;
  report.threadId = record->threadId;
  report.listCount = record->listCount;
  report.list = record->list;
  report.typeCode = record->typeBits;
  a_message.CopyDigestBlock(report.sha1);
  report.size = static_cast<uint32_t>(static_cast<uint64_t>(a_message.GetBodySize()));
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 4, report.size);
  m_services.ReportDirectDownload(report, a_message.GetUrl());
}

void CDownloadScanner::StartCompressedContentScan(CHttpScanDataBase& a_message, int32_t a_encoding) noexcept {
  Guarded(5, [&] { RunCompressedRoute(a_message, a_encoding); });
}

void CDownloadScanner::RunCompressedRoute(CHttpScanDataBase& a_message, int32_t a_encoding) {
  // The whole size is compared: a body past 4 GiB must not pass for its
  // low 32 bits, and one whose file cannot be sized (-1) is not stored.
  const int64_t bodySize = a_message.GetBodySize();
  const uint64_t limit = m_services.GetDownloadLimits().maxCompressedContentSize;
  // The sign is tested before the cast, which would turn -1 into the largest unsigned value. A
  // body of exactly the limit is accepted.
  if (bodySize < 0 || static_cast<uint64_t>(bodySize) > limit) {
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 8, bodySize, limit);
    return;
  }
  ScopeFile stored = HttpScanDataBodyToScopeFile(a_message, m_services.GetWorkingFolder(), NewStoredName());

  // Braces are needed: with parentheses this line would declare a function. The probe is given
  // only the path; the file stays with stored, which must outlive the match below.
  CCompression probe{std::string()};
  probe.SetSourcePath(stored.GetFilePath());
  if (!probe.MatchDecodedContent(Compression::PEFileTypePredicator())) {
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 9, stored.GetFilePath());
    return;
  }
  auto executor = std::make_shared<CompressedContentScanExecutor>(std::move(stored), a_encoding,
                                                                  MakeFileScanInfo(a_message, m_kind));
  Submit(executor, 10);
}

void CDownloadScanner::StartArchivedFileScan(CHttpScanDataBase& a_message) noexcept {
  Guarded(12, [&] { RunArchiveRoute(a_message); });
}

void CDownloadScanner::RunArchiveRoute(CHttpScanDataBase& a_message) {
  const DownloadLimits limits = m_services.GetDownloadLimits();
  // A limit of zero items switches the route off before anything is written to disk.
  if (limits.maxArchiveItems == 0) {
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 15);
    return;
  }
  std::string name = NewStoredName();
  // Without the URL's tail the item in a bzip2 file would carry the bare random name, and "*.exe"
  // would not select it. Other types keep the random name as it is. A missing or refused tail ends
  // the route before the body is stored.
  if (SniffBody(a_message) == SniffedType::kBzip2) {
    // The single item inside is named after the stored file: it must end
    // in ".exe" once ".bz2" is gone.
    std::string tail;
    const std::string url = a_message.GetUrl();
    const NameTailStatus status = TakeBzip2NameTail(url, tail);
    if (status != NameTailStatus::kFound) {
      XRSM_TRACE(Trace::kManager, Trace::kInformation, 16, static_cast<int32_t>(status), url);
      return;
    }
    name += tail;
  }
  // The separator matters beyond this call: the executor appends its random extraction folder
  // directly to this string.
  const std::string folder = AppendPathSeparator(m_services.GetWorkingFolder());
  ScopeFile stored = HttpScanDataBodyToScopeFile(a_message, folder, name);

  std::vector<Archive::ArchiveItemInfo> items =
      Archive::GetArchiveContainsFileListByWildcard(stored.GetFilePath(), kExecutableWildcard, limits.maxArchiveItems,
                                                    limits.maxScanFileSize);
  // Counted before the erase, so the trace shows both how many items were listed and how many
  // remain.
  const size_t listed = items.size();
  // A folder is no file to report (and taking its size would end the task
  // before the files after it); a file above the limit is never extracted.
  std::erase_if(items, [&](const Archive::ArchiveItemInfo& a_item) {
    return a_item.isFolder || a_item.size > limits.maxScanFileSize;
  });
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 17, static_cast<uint64_t>(listed),
             static_cast<uint64_t>(items.size()));
  if (items.empty()) return;

  // Each item is at most maxScanFileSize bytes, and there are at most
  // maxArchiveItems of them: the extraction as a whole never writes more.
  const uint64_t maxExtractedBytes = static_cast<uint64_t>(limits.maxScanFileSize) * limits.maxArchiveItems;
  auto executor =
      std::make_shared<ArchivedFileScanExecutor>(folder, std::move(stored), std::move(items),
                                                 MakeFileScanInfo(a_message, m_kind), limits.maxScanFileSize,
                                                 maxExtractedBytes);
  Submit(executor, 18);
}

// Hands an executor to the task list. a_traceNumber marks success and the number after it a
// refusal, so callers reserve two. A refusal is only traced, not thrown: the route ends normally,
// and the stored file goes with the last reference to the executor.
void CDownloadScanner::Submit(const std::shared_ptr<FileSHA1Calculator>& a_executor, uint16_t a_traceNumber) {
  // The observer must be attached before the task is submitted, because the task may run and
  // notify on its own thread before SubmitTask returns.
  a_executor->Attach(m_services.GetSha1Observer());
  if (m_services.SubmitTask(MakeScanTask(a_executor))) {
    XRSM_TRACE(Trace::kManager, Trace::kVerbose, a_traceNumber, static_cast<const void*>(a_executor.get()));
    return;
  }
  XRSM_TRACE(Trace::kManager, Trace::kError, a_traceNumber + 1, static_cast<const void*>(a_executor.get()));
}

}  // namespace Vantle

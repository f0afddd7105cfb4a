// The facts of one scanned file: what a scan executor fills in and hands to
// its observers, and what becomes one DownloadFileRecord for the host.
#pragma once

#include <cstdint>
#include <string>

namespace Vantle {

struct FileScanInfo {
  // Transaction time in seconds since 1970-01-01 UTC (0 for an unset time).
  uint32_t time = 0;
  // Client process and thread of the transaction, passed through.
  uint32_t processId = 0;
  uint32_t threadId = 0;
  // The record's list; executors always report 0 and null.
  uint64_t listCount = 0;
  void* const* list = nullptr;
  // Type bits of the transaction, passed through.
  uint32_t typeCode = 0;
  // The transaction URL, narrow.
  std::string url;
  // SHA-1 of the file's content; zero until computed.
  uint8_t digest[20] = {};
  // Body size at creation; afterwards the size of the file whose digest was
  // computed; -1 when decoding failed.
  int64_t size = 0;
  // 0, or -14 when decoding failed.
  int32_t errorCode = 0;
  // The scan context's kind, used for error reports.
  int32_t kind = 0;
};

}  // namespace Vantle

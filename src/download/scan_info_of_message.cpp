/*
 * Fills the facts that a download's reports carry from the message under scan, turning the
 * platform's file time into Unix seconds on the way.
 */
#include "download/scan_info_of_message.h"

#include "platform/clock.h"

namespace Vantle {

uint32_t TransactionSeconds(uint64_t a_fileTime) noexcept {
  if (a_fileTime <= Platform::kFileTimeUnixEpoch) return 0;
  // Parts of a second are dropped: a time 1.5 seconds past the epoch gives 1.
  return static_cast<uint32_t>((a_fileTime - Platform::kFileTimeUnixEpoch) / Platform::kFileTimeTicksPerSecond);
}

FileScanInfo MakeFileScanInfo(const CHttpScanDataBase& a_message, int32_t a_kind) {
  FileScanInfo info;
  // Without a transaction record, time and threadId keep their defaults.
  if (const XrsmTransactionRecord* record = a_message.GetRecord()) {
    info.time = TransactionSeconds(record->transactionTime);
    info.threadId = record->threadId;
  }
  info.processId = a_message.GetProcessId();
  info.typeCode = a_message.GetTypeBits();
  info.url = a_message.GetUrl();
  info.size = a_message.GetBodySize();
  info.kind = a_kind;
  return info;
}

}  // namespace Vantle

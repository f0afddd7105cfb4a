// The gate in front of the content check: whether a body is of a kind worth
// sending to the host's content-check component (512), the completed-body
// check of a response, and the monitor-only test that suppresses the flows'
// actions for transactions the host marked.
//
// The sniffed type of a body and the size verdict of a ZIP or gzip body are
// kept in the transaction record (contentCheckState, cachedContentType), so
// later scan events of the same transaction reuse them. One transaction is
// handled by one scan call at a time, so the record needs no lock; the only
// process-wide state is the start request's once-flag (CContentCheckStart).
//
// The gate lies below the checks: it does not run the content check itself
// but takes it as a callable, and it takes the context's switches as plain
// values.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "http/scan_data.h"
#include "support/host.h"
#include "xrsm/abi.h"

namespace Vantle {

// ZIP and gzip bodies larger than this are not checked; exactly this size is.
inline constexpr uint64_t kContentCheckSizeLimit = 3145728;

// The request that tells the content-check component, once per process and
// before the first completed body is checked, that completed bodies follow.
// Its answer is only traced.
class CContentCheckStart {
 public:
  CContentCheckStart() = default;
  virtual ~CContentCheckStart() = default;
  CContentCheckStart(const CContentCheckStart&) = delete;
  CContentCheckStart& operator=(const CContentCheckStart&) = delete;

  // Sends the request on the first call only; concurrent first callers
  // wait until the one that sends it is done.
  void SendOnce(const Host& a_host, XrsmHandle a_handle);

  // The one instance of the process.
  static CContentCheckStart& ForProcess() noexcept;

 private:
  std::once_flag m_once;
};

// What the completed-body check needs of the scan context, as plain values.
struct ContentGateSwitches {
  Host host;
  XrsmHandle contentCheckHandle = 0;  // the context's component 512 handle
  bool contentCheckOn = false;        // the component 512 switch
  uint32_t options = 0;               // bit 0 (XRSM_URLF_OPTION_MONITOR_ONLY): the monitor-only switch
  // Where the start request is sent once; null means the process's own.
  CContentCheckStart* start = nullptr;
};

// Runs the content check on a message and answers its flow result.
using ContentCheckRunner = std::function<int32_t(CHttpScanDataBase&)>;

// True when the message holds a record whose transaction carries the
// monitor-only mark and the monitor-only switch (bit 0 of a_options) is on.
// A null message answers false.
bool IsMonitorOnly(const CHttpScanDataBase* a_message, uint32_t a_options);

// Whether the message's body qualifies for the content check. Loads a File
// body into memory first; a body that cannot be loaded does not qualify.
bool ShouldCheckContent(CHttpScanDataBase& a_message, bool a_binaryTypeOn);

// The completed-body phase of a response: 0 when the body is not checked,
// the failing ScanStatus when it cannot be loaded, else the result of
// a_runContentCheck.
int32_t CheckCompletedBody(CHttpScanDataBase& a_message, const ContentGateSwitches& a_switches,
                           const ContentCheckRunner& a_runContentCheck);

}  // namespace Vantle

#include "download/compressed_content_scan_executor.h"

#include <cstdint>
#include <utility>

#include "support/trace.h"

XRSM_TRACE_UNIT("download/compressed_content_scan_executor");

namespace Vantle {

CompressedContentScanExecutor::CompressedContentScanExecutor(ScopeFile a_storedBody, int32_t a_encoding,
                                                             FileScanInfo a_info)
    : m_compression(std::string()),
      m_encoding(a_encoding),
      m_info(std::move(a_info)),
      m_storedBody(std::move(a_storedBody)) {
  m_compression.SetSourcePath(m_storedBody.GetFilePath());
}

void CompressedContentScanExecutor::Calculate() {
  uint64_t length = 0;
  const int32_t result = m_compression.DecodeAndDigest(m_encoding, m_info.digest, &length);
  m_info.errorCode = result;
  if (result != 0) {
    m_info.size = -1;
  } else {
    // A decoded length past what a signed size holds cannot be reported as
    // such; it stays above every size limit.
    m_info.size = length > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(length);
  }
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 1, result, m_info.size);
  Notify();
}

}  // namespace Vantle

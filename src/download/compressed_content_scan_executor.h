// The background half of the compressed-content route: decodes a stored
// gzip body whole, computes the SHA-1 and size of the decoded bytes, and
// announces them once.
//
// Owns the stored body: the file is deleted when the executor is destroyed,
// which is when its task's entry leaves the task list, not when Calculate
// returns. Calculate runs on the task's thread only.
#pragma once

#include <cstdint>

#include "http/compression.h"
#include "scan/file_scan_info.h"
#include "scan/file_sha1_calculator.h"
#include "scan/scope_file.h"

namespace Vantle {

class CompressedContentScanExecutor final : public FileSHA1Calculator {
 public:
  // a_info carries the download's facts, its size the body size.
  CompressedContentScanExecutor(ScopeFile a_storedBody, int32_t a_encoding, FileScanInfo a_info);
  ~CompressedContentScanExecutor() override = default;

  // Decodes and digests, then notifies: size and digest of the decoded
  // bytes, or errorCode -14 and size -1 when decoding failed.
  void Calculate() override;
  FileScanInfo& GetScanInfo() override { return m_info; }

 private:
  CCompression m_compression;
  int32_t m_encoding;
  FileScanInfo m_info;
  ScopeFile m_storedBody;
};

}  // namespace Vantle

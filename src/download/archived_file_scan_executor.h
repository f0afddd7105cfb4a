// The background half of the archive route: extracts the selected items of
// a stored archive into a fresh folder, computes size and SHA-1 of each
// extracted file, and announces each in turn.
//
// Owns the stored archive until Calculate runs; Calculate takes it over, so
// the archive and the extraction folder are gone when Calculate returns,
// whatever happens. Calculate runs on the task's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_types.h"
#include "scan/file_scan_info.h"
#include "scan/file_sha1_calculator.h"
#include "scan/scope_file.h"

namespace Vantle {

class ArchivedFileScanExecutor final : public FileSHA1Calculator {
 public:
  // a_workingFolder ends in a separator; a_items are listed items of the
  // archive, in listing order. No extracted file holds more than
  // a_maxItemBytes bytes, and all of them together no more than
  // a_maxExtractedBytes.
  ArchivedFileScanExecutor(std::string a_workingFolder, ScopeFile a_storedArchive,
                           std::vector<Archive::ArchiveItemInfo> a_items, FileScanInfo a_info, uint64_t a_maxItemBytes,
                           uint64_t a_maxExtractedBytes);
  ~ArchivedFileScanExecutor() override = default;

  // Extracts exactly the listed items and notifies once per file extracted
  // intact, in extraction order, with that file's size and digest. Throws
  // what creating the folder, extracting and hashing throw; the files
  // announced before stay announced.
  void Calculate() override;
  FileScanInfo& GetScanInfo() override { return m_info; }

 private:
  std::string m_workingFolder;
  std::vector<Archive::ArchiveItemInfo> m_items;
  FileScanInfo m_info;
  ScopeFile m_storedArchive;
  uint64_t m_maxItemBytes;
  uint64_t m_maxExtractedBytes;
};

}  // namespace Vantle

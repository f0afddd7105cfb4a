// A unit of work that computes the digest of one or more files and notifies
// its observers once per file, with the file's facts in GetScanInfo().
#pragma once

#include "scan/file_scan_info.h"
#include "scan/observer.h"

namespace Vantle {

class FileSHA1Calculator : public Subject {
 public:
  ~FileSHA1Calculator() override = default;

  // Does the work and calls Notify for each file digested.
  virtual void Calculate() = 0;
  // The facts observers read during a notification.
  virtual FileScanInfo& GetScanInfo() = 0;
};

}  // namespace Vantle

// What the download pipeline takes from the process around it: the working
// folder, the download limits, task admission, the SHA-1 observer and the
// posting of a direct report. The scan manager implements it; the pipeline
// knows nothing above this interface.
//
// Called from the host's scan threads, several at once, and (for nothing
// but the observer path) from task threads: every operation is safe to call
// concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scan/file_sha1_observer.h"
#include "tasking/task_wrapper.h"
#include "xrsm/download.h"

namespace Vantle {

// The limits of settings block 3 that the pipeline applies.
struct DownloadLimits {
  uint32_t maxScanFileSize = 0;           // larger items are not extracted, larger results not reported
  uint64_t maxCompressedContentSize = 0;  // larger gzip bodies are not stored
  uint32_t maxArchiveItems = 0;           // most items listed per archive; 0 turns the archive route off
};

class CDownloadServices {
 public:
  virtual ~CDownloadServices() = default;

  // The working folder, ending in a separator; empty without a host.
  virtual std::string GetWorkingFolder() const = 0;
  virtual DownloadLimits GetDownloadLimits() const = 0;
  // Admits and starts a background task; false when refused, and the task
  // is then destroyed before this returns. A thread that cannot be started
  // throws std::system_error.
  virtual bool SubmitTask(std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> a_task) = 0;
  // The observer that turns announced digests into reports; null before
  // start-up.
  virtual std::shared_ptr<FileSHA1Observer> GetSha1Observer() const = 0;
  // Posts a report made without a file. a_record is complete but for its
  // two texts, which are a_url and the origin URL of a_url; both are set
  // for the call only.
  virtual void ReportDirectDownload(DownloadFileRecord& a_record, const std::string& a_url) = 0;
};

}  // namespace Vantle

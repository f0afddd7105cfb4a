/*
 * Wraps an executor as a background task that calls Calculate once. An exception ends in a trace,
 * because one leaving the noexcept call operator would terminate the process.
 */
#include "download/scan_task.h"

#include <exception>

#include "support/trace.h"

XRSM_TRACE_UNIT("download/scan_task");

namespace Vantle {

void ScanTask::operator()() noexcept {
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 1, static_cast<const void*>(m_executor.get()));
  try {
    // With an empty executor the task only traces.
    if (m_executor) m_executor->Calculate();
    XRSM_TRACE(Trace::kManager, Trace::kVerbose, 2, static_cast<const void*>(m_executor.get()));
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 3, error.what());
  } catch (...) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 4);
  }
}

std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> MakeScanTask(std::shared_ptr<FileSHA1Calculator> a_executor) {
  return Tasking::TaskWrapper::MakeTask(ScanTask(std::move(a_executor)));
}

}  // namespace Vantle

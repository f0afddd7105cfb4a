#include "tasking/thread_executor.h"

#include <exception>
#include <system_error>

#include "support/trace.h"

XRSM_TRACE_UNIT("tasking/thread_executor")

namespace Vantle::Tasking {
namespace {

int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The thread body: run the task once, then destroy it on this thread. An
// exception must not leave a thread body (it would end the host process).
void RunAndDestroy(std::unique_ptr<TaskWrapper::TaskImplBase> a_task) noexcept {
  try {
    a_task->Run();
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, error.what());
  } catch (...) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2);
  }
  try {
    a_task.reset();
  } catch (...) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 3);
  }
}

}  // namespace

ThreadExecutorImpl::ThreadExecutorImpl(std::unique_ptr<TaskWrapper::TaskImplBase> a_task)
    : m_thread(RunAndDestroy, std::move(a_task)), m_startNanoseconds(MonotonicNanoseconds()) {}

ThreadExecutorImpl::~ThreadExecutorImpl() {
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) {
    // Joining itself would deadlock; the thread is about to end anyway.
    XRSM_TRACE(Trace::kManager, Trace::kError, 4);
    m_thread.detach();
    return;
  }
  try {
    m_thread.join();
  } catch (const std::system_error& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 5, error.code().value(), error.what());
    if (m_thread.joinable()) m_thread.detach();
  }
}

int64_t ThreadExecutorImpl::GetElapsedMilliseconds() const {
  return (MonotonicNanoseconds() - m_startNanoseconds) / 1000000;
}

}  // namespace Vantle::Tasking

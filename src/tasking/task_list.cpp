/*
 * Keeps running background tasks as entries of executor and future, guarded by one mutex. Submit
 * purges finished entries, checks the limit and launches the task while holding the lock.
 * ShutdownWait raises the stopping flag, then purges repeatedly until the list is empty.
 * Destroying an entry joins its thread.
 */
#include "tasking/task_list.h"

#include <chrono>
#include <exception>
#include <future>
#include <thread>

#include "support/trace.h"

XRSM_TRACE_UNIT("tasking/task_list")

namespace Vantle::Tasking {
namespace {

constexpr std::chrono::milliseconds kShutdownPollInterval{50};

// An invalid future or a failing query counts as finished, so such an entry cannot keep
// ShutdownWait looping.
bool IsFinished(const TaskEntry& a_entry) noexcept {
  try {
    if (!a_entry.done.valid()) return true;
    return a_entry.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1, error.what());
    return true;
  } catch (...) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2);
    return true;
  }
}

}  // namespace

TaskList::~TaskList() { ShutdownWait(); }

bool TaskList::Submit(std::unique_ptr<TaskWrapper::TaskImplBase> a_task, uint32_t a_limit) {
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 3, a_limit);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Checked under the mutex: a Submit that locks before ShutdownWait either sees the flag or has
  // listed its task before the wait looks.
  if (m_stopping.load()) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 4);
    return false;
  }
  PurgeLocked();
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 5, static_cast<uint64_t>(m_tasks.size()));
  // With a limit of 2 and two unfinished tasks, 2 >= 2 refuses; a limit of 0 refuses every task.
  if (m_tasks.size() >= a_limit) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 6, static_cast<uint64_t>(m_tasks.size()), a_limit);
    return false;
  }
  auto wrapper = std::make_shared<TaskWrapper>(std::move(a_task));
  std::packaged_task<void()> packaged([wrapper] { (*wrapper)(); });
  ThreadExecutorFactoryImpl<0> factory;
  m_tasks.push_back(LaunchPackagedTask(std::move(packaged), factory));
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 7, static_cast<uint64_t>(m_tasks.size()));
  return true;
}

void TaskList::ShutdownWait() {
  m_stopping.store(true);
  std::lock_guard<std::mutex> lock(m_mutex);
  while (!m_tasks.empty()) {
    PurgeLocked();
    if (m_tasks.empty()) break;
    std::this_thread::sleep_for(kShutdownPollInterval);
  }
}

size_t TaskList::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_tasks.size();
}

void TaskList::PurgeLocked() {
  std::vector<TaskEntry> kept;
  kept.reserve(m_tasks.size());
  for (TaskEntry& entry : m_tasks) {
    if (!IsFinished(entry)) kept.push_back(std::move(entry));
  }
  // The finished entries still in m_tasks join their threads here.
  m_tasks.swap(kept);
}

}  // namespace Vantle::Tasking

/*
 * Turns a packaged task into a list entry: its future is taken first, then the task moves into an
 * invoker that the factory starts.
 */
#include "tasking/task_launch.h"

#include <stdexcept>

#include "support/trace.h"

XRSM_TRACE_UNIT("tasking/task_launch")

namespace Vantle::Tasking {

TaskEntry LaunchPackagedTask(std::packaged_task<void()> a_task, ThreadExecutorFactory& a_factory) {
  if (!a_task.valid()) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 1);
    throw std::logic_error("task is invalid state");
  }
  TaskEntry entry;
  try {
    // Must precede the move below, which empties a_task; a future already taken raises
    // future_error here.
    entry.done = a_task.get_future();
  } catch (const std::future_error& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, error.code().value());
    throw std::logic_error("task is invalid state");
  }
  entry.executor = a_factory.Create(TaskWrapper::MakeTask(PackagedTaskInvoker(std::move(a_task))));
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 3, static_cast<const void*>(entry.executor.get()));
  return entry;
}

}  // namespace Vantle::Tasking

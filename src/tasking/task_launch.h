// Starting a packaged task on an executor: the task list keeps the
// executor and the packaged task's completion signal as one entry.
#pragma once

#include <future>
#include <memory>

#include "tasking/thread_executor.h"

namespace Vantle::Tasking {

// The callable of the packaged-task wrapper task: invokes the packaged task
// once. Invoking it sets the completion signal, also when the function
// throws (the exception is kept in the signal).
class PackagedTaskInvoker {
 public:
  explicit PackagedTaskInvoker(std::packaged_task<void()> a_task) noexcept : m_task(std::move(a_task)) {}
  PackagedTaskInvoker(PackagedTaskInvoker&&) noexcept = default;
  PackagedTaskInvoker& operator=(PackagedTaskInvoker&&) noexcept = default;

  // Raises the standard future errors for a task without state or one that
  // was already run.
  void operator()() { m_task(); }

 private:
  std::packaged_task<void()> m_task;
};

struct TaskEntry {
  std::unique_ptr<ThreadExecutor> executor;
  std::future<void> done;
};

// Checks the task, takes its completion signal and starts it with the
// factory. Throws std::logic_error "task is invalid state" for a task
// without state or whose signal was already taken; thread creation
// failures pass on as std::system_error.
TaskEntry LaunchPackagedTask(std::packaged_task<void()> a_task, ThreadExecutorFactory& a_factory);

}  // namespace Vantle::Tasking

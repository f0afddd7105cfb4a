// The bounded list of admitted background tasks: admission under a limit,
// purge of finished tasks, refusal once stopping, and the shutdown wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tasking/task_launch.h"
#include "tasking/task_wrapper.h"

namespace Vantle::Tasking {

class TaskList {
 public:
  TaskList() = default;
  TaskList(const TaskList&) = delete;
  TaskList& operator=(const TaskList&) = delete;
  // Waits for every task still listed.
  ~TaskList();

  // Admits and starts the task when not stopping and fewer than a_limit
  // unfinished tasks are listed; purges the finished ones first. A refused
  // task is destroyed here. Thread creation failures pass on.
  bool Submit(std::unique_ptr<TaskWrapper::TaskImplBase> a_task, uint32_t a_limit);

  // Sets the stopping flag, then waits, holding the list, until every
  // admitted task has finished and its thread is joined.
  void ShutdownWait();

  // Admission starts again after a shutdown (a host that initialises the
  // module anew in the same process).
  void Restart() noexcept { m_stopping.store(false); }

  bool IsStopping() const noexcept { return m_stopping.load(); }
  // Listed entries, finished or not (no purge).
  size_t Count() const;

 private:
  // With m_mutex held: drops the finished entries, joining their threads.
  void PurgeLocked();

  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  std::vector<TaskEntry> m_tasks;
};

}  // namespace Vantle::Tasking

// One thread per background task: the executor owns the thread and joins it
// when destroyed; the factory starts a task on a fresh executor.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "tasking/task_wrapper.h"

namespace Vantle::Tasking {

class ThreadExecutor {
 public:
  virtual ~ThreadExecutor() = default;
  // Whole milliseconds since the thread was started.
  virtual int64_t GetElapsedMilliseconds() const = 0;
};

class ThreadExecutorImpl : public ThreadExecutor {
 public:
  // Starts a thread that runs the task once and then destroys it.
  explicit ThreadExecutorImpl(std::unique_ptr<TaskWrapper::TaskImplBase> a_task);
  ThreadExecutorImpl(const ThreadExecutorImpl&) = delete;
  ThreadExecutorImpl& operator=(const ThreadExecutorImpl&) = delete;
  // Joins the thread. Never throws: a join that cannot happen is traced.
  ~ThreadExecutorImpl() override;

  int64_t GetElapsedMilliseconds() const override;

 private:
  std::thread m_thread;
  int64_t m_startNanoseconds = 0;
};

}  // namespace Vantle::Tasking

namespace Vantle {

class ThreadExecutorFactory {
 public:
  virtual ~ThreadExecutorFactory() = default;
  virtual std::unique_ptr<Tasking::ThreadExecutor> Create(
      std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> a_task) = 0;
};

template <int N>
class ThreadExecutorFactoryImpl;

// Creates one thread per task; stateless, built on the stack where needed.
template <>
class ThreadExecutorFactoryImpl<0> : public ThreadExecutorFactory {
 public:
  std::unique_ptr<Tasking::ThreadExecutor> Create(std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> a_task) override {
    return std::make_unique<Tasking::ThreadExecutorImpl>(std::move(a_task));
  }
};

}  // namespace Vantle

// A background task as the executor runs it: a type-erased callable behind
// a small virtual interface, owned by one TaskWrapper.
#pragma once

#include <memory>
#include <utility>

namespace Vantle::Tasking {

class TaskWrapper {
 public:
  class TaskImplBase {
   public:
    virtual ~TaskImplBase() = default;
    virtual void Run() = 0;
  };

  // Holds a callable by value; Run calls it.
  template <typename F>
  class TaskImplBaseConcrete : public TaskImplBase {
   public:
    explicit TaskImplBaseConcrete(F a_callable) : m_callable(std::move(a_callable)) {}
    void Run() override { m_callable(); }

   private:
    F m_callable;
  };

  template <typename F>
  static std::unique_ptr<TaskImplBase> MakeTask(F a_callable) {
    return std::make_unique<TaskImplBaseConcrete<F>>(std::move(a_callable));
  }

  explicit TaskWrapper(std::unique_ptr<TaskImplBase> a_impl) noexcept : m_impl(std::move(a_impl)) {}
  TaskWrapper(const TaskWrapper&) = delete;
  TaskWrapper& operator=(const TaskWrapper&) = delete;

  // Runs the task; a wrapper without a task does nothing.
  void operator()() {
    if (m_impl) m_impl->Run();
  }

 private:
  std::unique_ptr<TaskImplBase> m_impl;
};

}  // namespace Vantle::Tasking

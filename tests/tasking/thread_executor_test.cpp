/*
 * Checks that an executor runs one task on its own thread and joins that thread when destroyed,
 * and that LaunchPackagedTask adds a completion signal to it. The factory takes a task and returns
 * its executor; resetting the executor is the point after which the tests may look at what the
 * task did. Exceptions from a task end up in a trace record, read here through a capture.
 */
#include "tasking/thread_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/trace_capture.h"
#include "tasking/task_launch.h"

namespace Vantle::Tasking {
namespace {

TEST(ThreadExecutorTest, DestructorJoinsTheThread) {
  std::promise<void> gate;
  auto open = gate.get_future().share();
  std::atomic<bool> finished{false};
  ThreadExecutorFactoryImpl<0> factory;
  auto executor = factory.Create(TaskWrapper::MakeTask([open, &finished] {
    open.wait();
    finished = true;
  }));
  EXPECT_GE(executor->GetElapsedMilliseconds(), 0);
  // Must come before the reset: the destructor waits for the thread, and the thread waits for this
  // gate.
  gate.set_value();
  executor.reset();
  EXPECT_TRUE(finished.load());
}

TEST(ThreadExecutorTest, TaskIsDestroyedOnItsThreadAfterRunning) {
  auto token = std::make_shared<int>(1);
  // The task takes over the only strong reference, so an expired watch after the reset means the
  // task itself has been destroyed.
  std::weak_ptr<int> watch = token;
  std::atomic<bool> ran{false};
  ThreadExecutorFactoryImpl<0> factory;
  auto executor = factory.Create(TaskWrapper::MakeTask([token = std::move(token), &ran] { ran = true; }));
  executor.reset();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(watch.expired());
}

// The exception stays on the task's thread: it is traced with its text,
// the task is still destroyed there, and the executor joins the thread.
TEST(ThreadExecutorTest, ThrowingTaskDoesNotEndTheProcess) {
  // Installed before the task starts, since the record is written from the task's thread.
  Trace::ScopedTraceCapture capture(Trace::kManager, Trace::kError);
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  ThreadExecutorFactoryImpl<0> factory;
  auto executor =
      factory.Create(TaskWrapper::MakeTask([token = std::move(token)] { throw std::runtime_error("boom"); }));
  // Joins the thread, so the record has been written and the task destroyed before either is
  // looked at.
  executor.reset();
  EXPECT_TRUE(watch.expired()) << "the task that threw was destroyed";
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].unit, "tasking/thread_executor");
  EXPECT_EQ(records[0].number, 1);
  ASSERT_EQ(records[0].args.size(), 1u);
  EXPECT_EQ(records[0].args[0].AsNarrow(), "boom");
}

TEST(TaskLaunchTest, RunsThePackagedTaskAndSignalsCompletion) {
  std::atomic<bool> ran{false};
  ThreadExecutorFactoryImpl<0> factory;
  TaskEntry entry = LaunchPackagedTask(std::packaged_task<void()>([&ran] { ran = true; }), factory);
  ASSERT_TRUE(entry.done.valid());
  // Waits until the packaged task has run, and would rethrow an exception from it. The executor is
  // still there at this point and is joined separately below.
  entry.done.get();
  EXPECT_TRUE(ran.load());
  entry.executor.reset();
}

TEST(TaskLaunchTest, RejectsATaskInInvalidState) {
  ThreadExecutorFactoryImpl<0> factory;
  struct Case {
    const char* name;
    std::packaged_task<void()> task;
  };
  // Taking the future here uses up the one get_future call a packaged_task allows, so the launch
  // can no longer obtain its signal.
  std::packaged_task<void()> taken([] {});
  auto takenFuture = taken.get_future();
  Case cases[] = {{"without state", std::packaged_task<void()>()}, {"signal already taken", std::move(taken)}};
  for (Case& row : cases) {
    try {
      LaunchPackagedTask(std::move(row.task), factory);
      ADD_FAILURE() << row.name << ": no exception";
    } catch (const std::logic_error& error) {
      // The text is compared because the exception type alone proves little: std::future_error,
      // which the library throws for both states, is also a std::logic_error.
      EXPECT_EQ(std::string(error.what()), "task is invalid state") << row.name;
    }
  }
}

}  // namespace
}  // namespace Vantle::Tasking

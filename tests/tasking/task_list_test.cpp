/*
 * Checks how TaskList admits tasks up to a limit, removes finished ones and shuts down. Submit
 * takes a task and the limit for that call, and returns false when the list is full or stopping.
 * ShutdownWait refuses new work, waits for the running tasks and leaves the list empty until
 * Restart. Gate holds tasks inside their bodies, so the tests decide when a slot is taken and when
 * it may become free.
 */
#include "tasking/task_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Vantle::Tasking {
namespace {

using namespace std::chrono_literals;

// A task body that blocks until the test opens its gate.
class Gate {
 public:
  // The future is shared so that each task can hold its own copy and one Open releases all of
  // them.
  Gate() : m_open(m_promise.get_future().share()) {}
  // May be called once per gate: a second set_value on the same promise throws.
  void Open() { m_promise.set_value(); }
  // The task holds a copy of the future, not a reference to the gate. The counter is only pointed
  // to, so it must outlive the task; it is raised after the wait, so a value of 1 proves the body
  // went past the gate.
  std::unique_ptr<TaskWrapper::TaskImplBase> BlockingTask(std::atomic<int>* finished = nullptr) {
    return TaskWrapper::MakeTask([open = m_open, finished] {
      open.wait();
      if (finished != nullptr) finished->fetch_add(1);
    });
  }

 private:
  // Must stay declared before m_open, whose initialiser takes its future from this promise;
  // members are initialised in the order of declaration.
  std::promise<void> m_promise;
  std::shared_future<void> m_open;
};

std::unique_ptr<TaskWrapper::TaskImplBase> NoopTask() {
  return TaskWrapper::MakeTask([] {});
}

// Submits until admitted: a finished task becomes purgeable only once its
// thread has set the completion signal, a moment after its body returned.
bool SubmitUntilAdmitted(TaskList& a_list, uint32_t a_limit) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Builds a new task for each attempt, since a refused one has been given away and destroyed.
    if (a_list.Submit(NoopTask(), a_limit)) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(TaskListTest, RefusesAtTheLimitAndAdmitsAfterOneFinished) {
  TaskList list;
  constexpr uint32_t kLimit = 3;
  std::vector<std::unique_ptr<Gate>> gates;
  for (uint32_t i = 0; i < kLimit; ++i) {
    gates.push_back(std::make_unique<Gate>());
    ASSERT_TRUE(list.Submit(gates.back()->BlockingTask(), kLimit)) << "task " << i;
  }
  EXPECT_FALSE(list.Submit(NoopTask(), kLimit));
  EXPECT_EQ(list.Count(), kLimit);

  // Opens the middle gate, so the slot must come free although the task submitted before it is
  // still running.
  gates[1]->Open();
  EXPECT_TRUE(SubmitUntilAdmitted(list, kLimit));
  EXPECT_EQ(list.Count(), kLimit);

  for (auto& gate : gates) {
    // The gate at index 1 is already open, and opening it again would throw. The others must open
    // before ShutdownWait, which would otherwise not return.
    if (gate.get() != gates[1].get()) gate->Open();
  }
  list.ShutdownWait();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(TaskListTest, LimitZeroAdmitsNothing) {
  TaskList list;
  EXPECT_FALSE(list.Submit(NoopTask(), 0));
  EXPECT_EQ(list.Count(), 0u);
}

TEST(TaskListTest, RefusedTaskIsDestroyedAndNeverRuns) {
  TaskList list;
  // A stopped list refuses whatever the limit is, so the 10 below is not the reason for the
  // refusal.
  list.ShutdownWait();
  // The token is moved into the task, which becomes its only owner; watch therefore expires
  // exactly when the task is destroyed.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool ran = false;
  EXPECT_FALSE(list.Submit(TaskWrapper::MakeTask([token = std::move(token), &ran] { ran = true; }), 10));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

TEST(TaskListTest, ShutdownWaitReturnsAtOnceWhenEmpty) {
  TaskList list;
  list.ShutdownWait();
  EXPECT_TRUE(list.IsStopping());
  EXPECT_FALSE(list.Submit(NoopTask(), 10));
}

TEST(TaskListTest, ShutdownWaitWaitsForARunningTask) {
  TaskList list;
  Gate gate;
  std::atomic<int> finished{0};
  ASSERT_TRUE(list.Submit(gate.BlockingTask(&finished), 10));

  // ShutdownWait blocks its caller, so it runs on another thread while this one keeps control of
  // the gate.
  auto waiting = std::async(std::launch::async, [&list] { list.ShutdownWait(); });
  // Not a synchronisation: the wait cannot return while the gate is shut.
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  gate.Open();
  waiting.get();
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(TaskListTest, SubmissionDuringTheShutdownWaitIsRefused) {
  TaskList list;
  Gate gate;
  ASSERT_TRUE(list.Submit(gate.BlockingTask(), 10));
  auto waiting = std::async(std::launch::async, [&list] { list.ShutdownWait(); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!list.IsStopping() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(list.IsStopping());

  std::atomic<bool> ran{false};
  // This submission may run before or after the gate opens. Either way the list is already
  // stopping, so the result must be a refusal.
  auto submitting = std::async(
      std::launch::async, [&list, &ran] { return list.Submit(TaskWrapper::MakeTask([&ran] { ran = true; }), 10); });
  gate.Open();
  waiting.get();
  EXPECT_FALSE(submitting.get());
  EXPECT_FALSE(ran.load());
}

TEST(TaskListTest, RestartAdmitsAgainAfterShutdown) {
  TaskList list;
  list.ShutdownWait();
  list.Restart();
  EXPECT_TRUE(list.Submit(NoopTask(), 10));
  list.ShutdownWait();
}

// ShutdownWait must return here, which it can do only if a body that ends with an exception still
// signals completion.
TEST(TaskListTest, ThrowingTaskCompletesAndIsJoined) {
  TaskList list;
  std::atomic<bool> started{false};
  ASSERT_TRUE(list.Submit(TaskWrapper::MakeTask([&started] {
                            started = true;
                            throw std::runtime_error("task body failed");
                          }),
                          10));
  list.ShutdownWait();
  EXPECT_TRUE(started.load());
  EXPECT_EQ(list.Count(), 0u);
}

// The task, and what it holds, lives until its entry is purged, not merely
// until its body returns.
TEST(TaskListTest, FinishedTaskIsKeptUntilPurged) {
  TaskList list;
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  // Signals from inside the body, which comes earlier than the list's own completion signal; the
  // token must still be alive at that point.
  std::promise<void> bodyDone;
  auto bodyDoneFuture = bodyDone.get_future();
  ASSERT_TRUE(list.Submit(TaskWrapper::MakeTask([token = std::move(token), &bodyDone] { bodyDone.set_value(); }), 10));
  bodyDoneFuture.wait();
  EXPECT_FALSE(watch.expired());
  // The next submission purges the finished entry.
  EXPECT_TRUE(SubmitUntilAdmitted(list, 1));
  EXPECT_TRUE(watch.expired());
  list.ShutdownWait();
}

TEST(TaskListTest, ConcurrentSubmissionsNeverExceedTheLimit) {
  TaskList list;
  // Eight threads make four attempts each, 32 in all, and the shut gate keeps every admitted task
  // running. No slot comes free, so exactly 5 may succeed, and a check of the limit apart from the
  // insertion could let more in.
  constexpr uint32_t kLimit = 5;
  Gate gate;
  std::atomic<int> admitted{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 8; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        if (list.Submit(gate.BlockingTask(), kLimit)) admitted.fetch_add(1);
      }
    });
  }
  for (auto& submitter : submitters) submitter.join();
  EXPECT_EQ(admitted.load(), static_cast<int>(kLimit));
  gate.Open();
  list.ShutdownWait();
}

}  // namespace
}  // namespace Vantle::Tasking

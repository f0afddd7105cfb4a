// A host that calls back into the module from inside one of its slots:
// on the same thread, or from another host thread that the slot waits for
// (as a host does whose slot takes a lock another of its threads holds
// while calling the module). Both must work: the module calls no slot
// while holding a lock of its own that the other caller needs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "context_test_support.h"
#include "hostkit/settings.h"
#include "module_test.h"

namespace xrsm::hosttest {
namespace {

using namespace std::chrono_literals;

// Long enough for any machine; a call that waits for a lock the slot's
// caller holds would never finish.
constexpr auto kReentryDeadline = 20s;
constexpr XrsmContext kUnknownContext = 0xBAD0;

// The ReportError slot the test installs: the fake host's own, then the
// test's re-entry.
void (*g_fakeReportError)(int32_t, int32_t, int32_t) = nullptr;
std::function<void()> g_onReportError;

// One re-entry per arming: errors the re-entering call reports end here.
void ReentrantReportError(int32_t a_kind, int32_t a_component, int32_t a_code) {
  g_fakeReportError(a_kind, a_component, a_code);
  const std::function<void()> reentry = std::exchange(g_onReportError, nullptr);
  if (reentry) reentry();
}

class ReentrantHost : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    g_fakeReportError = fake.Table()->ReportError;
    fake.Table()->ReportError = &ReentrantReportError;
  }
  void TearDown() override {
    for (XrsmContext context : TakeReentered()) module().XrsmFreeContext(context);
    ModuleTest::TearDown();
    g_onReportError = nullptr;
  }

 public:
  // XrsmCreateContext from inside a slot, on the slot's thread.
  void CreateHere() {
    std::promise<XrsmContext> created;
    created.set_value(module().XrsmCreateContext(&kDestinationContext));
    std::lock_guard lock(m_mutex);
    m_reentries.push_back({std::thread(), created.get_future()});
  }

  // XrsmCreateContext from another host thread, which the slot waits for.
  // A call that does not finish in time is counted and collected after the
  // slot has returned.
  void CreateOnAnotherThread() {
    std::packaged_task<XrsmContext()> task([this] { return module().XrsmCreateContext(&kDestinationContext); });
    Reentry reentry{std::thread(), task.get_future()};
    reentry.caller = std::thread(std::move(task));
    const bool finished = reentry.created.wait_for(kReentryDeadline) == std::future_status::ready;
    std::lock_guard lock(m_mutex);
    if (!finished) ++m_waitsTimedOut;
    m_reentries.push_back(std::move(reentry));
  }

  // The contexts the re-entering calls created, once they have all ended.
  std::vector<XrsmContext> TakeReentered() {
    std::vector<Reentry> reentries;
    {
      std::lock_guard lock(m_mutex);
      reentries.swap(m_reentries);
    }
    std::vector<XrsmContext> contexts;
    for (Reentry& reentry : reentries) {
      if (reentry.caller.joinable()) reentry.caller.join();
      contexts.push_back(reentry.created.get());
    }
    return contexts;
  }
  int WaitsTimedOut() {
    std::lock_guard lock(m_mutex);
    return m_waitsTimedOut;
  }

 private:
  struct Reentry {
    std::thread caller;  // not joinable for a call made on the slot's thread
    std::future<XrsmContext> created;
  };

  std::mutex m_mutex;
  std::vector<Reentry> m_reentries;
  int m_waitsTimedOut = 0;
};

TEST_F(ReentrantHost, ReportErrorMayCreateAContext) {
  struct Row {
    const char* name;
    void (ReentrantHost::*reenter)();
  };
  const Row rows[] = {
      {"on the slot's thread", &ReentrantHost::CreateHere},
      {"from another host thread the slot waits for", &ReentrantHost::CreateOnAnotherThread},
  };
  ASSERT_EQ(Init(), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_onReportError = [this, &row] { (this->*row.reenter)(); };
    fake.ClearCalls();
    // Freeing a handle the module never gave out is reported to the host.
    FreeContext(kUnknownContext);
    EXPECT_EQ(WaitsTimedOut(), 0) << "the re-entering call waited for the module's lock";
    const std::vector<XrsmContext> reentered = TakeReentered();
    ASSERT_EQ(reentered.size(), 1u);
    EXPECT_NE(reentered[0], 0u);
    EXPECT_EQ(fake.CallsWith("ReportError", {XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_E_INVALID}).size(), 1u);

    // The context made inside the slot is a working one.
    HeldTransaction transaction({});
    EXPECT_EQ(module().XrsmScan(reentered[0], &transaction.event()), XRSM_FLOW_PASS);
    FreeContext(reentered[0]);
  }
}

TEST_F(ReentrantHost, ContentCheckEndMayCreateAContextWhilePooling) {
  hostkit::ModuleSettings settings;
  settings.contentCheckOn = true;
  ASSERT_EQ(Init(settings), 0);
  const XrsmContext pooled = CreateContext(XrsmContextRecord{XRSM_KIND_CONTEXT, XRSM_CONTEXT_CONTENT_CHECK, 0});
  ASSERT_NE(pooled, 0u);
  fake.SetAnswerHandler(XRSM_COMPONENT_CONTENT_CHECK, [this](const fakehost::HostCall&) {
    CreateOnAnotherThread();
    return fakehost::ComponentAnswer{};
  });

  // Pooling ends the context's content check: the component is called.
  FreeContext(pooled);
  fake.SetAnswerHandler(XRSM_COMPONENT_CONTENT_CHECK, nullptr);
  EXPECT_EQ(WaitsTimedOut(), 0) << "the re-entering call waited for the module's lock";
  const std::vector<XrsmContext> reentered = TakeReentered();
  ASSERT_EQ(reentered.size(), 1u);
  EXPECT_NE(reentered[0], 0u);
  EXPECT_NE(reentered[0], pooled) << "a context is handed out only once its reset has ended";
  EXPECT_EQ(fake.Count("ReportError"), 0u);

  // The freed context reached the pool: the next creation takes it.
  EXPECT_EQ(CreateContext(kDestinationContext), pooled);
  FreeContext(reentered[0]);
}

}  // namespace
}  // namespace xrsm::hosttest

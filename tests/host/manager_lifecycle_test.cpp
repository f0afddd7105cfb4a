// The scan manager's life through the built library: start-up failures,
// the failure codes of the exports, re-initialisation, and XrsmExit waiting
// for the contexts the host still holds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "context_test_support.h"
#include "hostkit/settings.h"
#include "module_test.h"

namespace xrsm::hosttest {
namespace {

using namespace std::chrono_literals;

// Drives the module's exports from start to exit and checks both what they return and what they
// report to the fake host. Tests that go through Init, CreateContext and FreeContext leave the
// clean-up to the fixture, which remembers what is still open; tests that call XrsmInit directly
// have to pair it with XrsmExit themselves. Calls are counted from the last ClearCalls, so its
// place decides which steps an expectation covers.
class ManagerLifecycle : public ModuleTest {
 protected:
  // Counts only reports that match the kind, the module's own component and the code together.
  // Paired with the total count of ReportError it also shows that no other report was made.
  size_t Reports(int32_t a_kind, int32_t a_code) const {
    return fake.CallsWith("ReportError", {a_kind, XRSM_MODULE_COMPONENT, a_code}).size();
  }
};

TEST_F(ManagerLifecycle, StartUpFailsWithTheCodeOfItsFailingBlock) {
  struct Row {
    const char* name;
    hostkit::BlockAddress failed;
    int32_t code;
  };
  const Row rows[] = {{"block 0", hostkit::kMainBlock, -31}, {"block 9527", hostkit::kScannedStatusBlock, -32}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.ServeSettings({});
    // The failure is set after the settings are served, and XrsmInit is called directly because
    // the fixture's Init would serve them once more.
    fake.FailBlock(row.failed, row.code);
    fake.ClearCalls();
    EXPECT_EQ(module().XrsmInit(fake.Table()), row.code);
    EXPECT_EQ(Reports(XRSM_KIND_PROCESS, row.code), 1u);
    // A failed start-up still needs its exit. The fixture does not know of this start, so the row
    // ends it itself before the next one begins.
    EXPECT_EQ(module().XrsmExit(0), 0);
  }
}

// Every failing export answers its failure value and reports the code.
TEST_F(ManagerLifecycle, EveryFailurePathReportsItsCode) {
  ASSERT_EQ(Init(), 0);
  const XrsmContext live = CreateContext(kPlainContext);
  ASSERT_NE(live, 0u);
  HeldTransaction transaction({});
  struct Row {
    const char* name;
    std::function<int64_t()> call;
    int64_t answer;
    int32_t reported;
  };
  // Each call is wrapped in a lambda so that it runs inside the loop, after the calls are cleared,
  // and its result is widened to one common type. The returned value and the reported code are
  // separate: a scan of an unknown handle returns -1 but reports -3.
  const Row rows[] = {
      {"create without a record", [&] { return static_cast<int64_t>(module().XrsmCreateContext(nullptr)); }, 0, -3},
      {"create with kind 4",
       [&] {
         return static_cast<int64_t>(CreateContext(XrsmContextRecord{4, 0, 0}));
       },
       0, -3},
      {"create whose set-up fails (content check off)",
       [&] {
         return static_cast<int64_t>(CreateContext(XrsmContextRecord{3, XRSM_CONTEXT_CONTENT_CHECK, 0}));
       },
       0, -1},
      {"scan of a handle never created", [&] { return int64_t{module().XrsmScan(live + 8, &transaction.event())}; }, -1,
       -3},
      {"scan without an event", [&] { return int64_t{module().XrsmScan(live, nullptr)}; }, -1, -3},
      {"free of a handle never created",
       [&] {
         // The export returns nothing, so the 0 below only fills the column and the report is the
         // real check.
         module().XrsmFreeContext(live + 8);
         return int64_t{0};
       },
       0, -3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.ClearCalls();
    EXPECT_EQ(row.call(), row.answer);
    EXPECT_EQ(fake.Count("ReportError"), 1u);
    EXPECT_EQ(Reports(XRSM_KIND_PROCESS, row.reported), 1u);
  }
  // The live context is untouched by all of it.
  fake.ClearCalls();
  EXPECT_EQ(module().XrsmScan(live, &transaction.event()), 0);
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

TEST_F(ManagerLifecycle, StartsAgainAfterExit) {
  ASSERT_EQ(Init(), 0);
  // Freed while the module runs, the context goes to the pool. The exit then has a pooled context
  // to destroy, which the empty list of open handles confirms.
  FreeContext(CreateContext(kDestinationContext));
  ASSERT_EQ(Exit(), 0);
  EXPECT_TRUE(fake.OpenHandles().empty());

  fake.ClearCalls();
  ASSERT_EQ(Init(), 0);
  const XrsmContext context = CreateContext(kDestinationContext);
  ASSERT_NE(context, 0u);
  // The context drained at exit is not handed out again: a fresh set-up.
  EXPECT_EQ(fake.Count("OpenComponent"), 1u);
  HeldTransaction transaction({});
  EXPECT_EQ(module().XrsmScan(context, &transaction.event()), 0);
  FreeContext(context);
}

TEST_F(ManagerLifecycle, ExitWaitsUntilTheHostFreesItsLastContext) {
  ASSERT_EQ(Init(), 0);
  const XrsmContext held = CreateContext(kDestinationContext);
  ASSERT_NE(held, 0u);
  // The async policy matters: a deferred call would not start until get(), and wait_for would not
  // answer timeout. The two threads share the fixture without a lock because Exit writes only
  // m_initialised and FreeContext only m_contexts.
  auto exiting = std::async(std::launch::async, [this] { return Exit(); });
  // Not a synchronisation: the exit cannot end while the context is held.
  EXPECT_EQ(exiting.wait_for(150ms), std::future_status::timeout);
  EXPECT_EQ(fake.Count("CloseComponent"), 0u);
  // get() blocks this thread until the exit is over, so the free that lets it finish comes from
  // another one.
  std::thread host([this, held] { FreeContext(held); });
  EXPECT_EQ(exiting.get(), 0);
  host.join();
  // A context freed during the exit is destroyed, not pooled.
  EXPECT_EQ(fake.Count("CloseComponent"), 1u);
  EXPECT_TRUE(fake.OpenHandles().empty());
}

TEST_F(ManagerLifecycle, RegistersWithThePlatformOnceAndUnregistersAtExit) {
  ASSERT_EQ(Init(), 0);
  FreeContext(CreateContext(kPlainContext));
  FreeContext(CreateContext(kDestinationContext));
  FreeContext(CreateContext(XrsmContextRecord{3, XRSM_CONTEXT_URL_FILTER, 0}));
  // One registration serves the module from start to exit, however many contexts are created and
  // freed in between.
  EXPECT_EQ(fake.Count("RegisterClient"), 1u);
  EXPECT_EQ(fake.Count("UnregisterClient"), 0u);
  ASSERT_EQ(Exit(), 0);
  EXPECT_EQ(fake.Count("UnregisterClient"), 1u);
}

TEST_F(ManagerLifecycle, WithoutAPlatformNothingIsRegistered) {
  fake.RemovePlatformTable();
  ASSERT_EQ(Init(), 0);
  const XrsmContext context = CreateContext(kPlainContext);
  EXPECT_NE(context, 0u);
  FreeContext(context);
  ASSERT_EQ(Exit(), 0);
  EXPECT_EQ(fake.Count("RegisterClient"), 0u);
  EXPECT_EQ(fake.Count("UnregisterClient"), 0u);
}

// With no start there are no contexts to wait for, so the exit returns at once with success.
TEST_F(ManagerLifecycle, ExitWithoutStartReturns) { EXPECT_EQ(module().XrsmExit(0), 0); }

}  // namespace
}  // namespace xrsm::hosttest

// The process-wide HostInterface table and the forwarding of its slots to
// the active FakeHost.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "fakehost/fake_host.h"

namespace xrsm::fakehost {

namespace {

// Guards g_active and g_inFlight together: a call picks up the host and counts itself under one
// lock, so Deactivate finds it either counted or not yet begun.
std::mutex g_activeMutex;
std::condition_variable g_idle;
FakeHost* g_active = nullptr;
uint64_t g_inFlight = 0;
// Atomic because OrphanCallCount reads it without the lock.
std::atomic<uint64_t> g_orphanCalls{0};

// Holds the active host for the length of one slot call, so that
// Deactivate can wait for calls in progress.
class ActiveCall {
 public:
  ActiveCall() {
    std::lock_guard lock(g_activeMutex);
    m_host = g_active;
    if (m_host != nullptr) {
      ++g_inFlight;
    } else {
      g_orphanCalls.fetch_add(1, std::memory_order_relaxed);
    }
  }
  ~ActiveCall() {
    // An orphan was not counted in; counting it out would wrap the unsigned g_inFlight.
    if (m_host == nullptr) return;
    std::lock_guard lock(g_activeMutex);
    if (--g_inFlight == 0) g_idle.notify_all();
  }
  ActiveCall(const ActiveCall&) = delete;
  ActiveCall& operator=(const ActiveCall&) = delete;

  FakeHost* host() const noexcept { return m_host; }

 private:
  FakeHost* m_host = nullptr;
};

// What a slot answers without an active host: nothing happens, nothing
// is handed out, and int results say "failed".
template <class Result>
Result OrphanResult() {
  if constexpr (std::is_void_v<Result>) {
    return;
  } else if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else if constexpr (std::is_same_v<Result, int32_t>) {
    return -1;
  } else {
    // An exact int32_t took the branch above; a uint32_t or bool ends here as 0 or false.
    return Result{};
  }
}

// A plain function pointer has no room for an object, so the method is a template argument and the
// host is looked up at each call.
template <class Result, class... Args>
struct Forwarder {
  template <Result (FakeHost::*Method)(Args...)>
  static Result Call(Args... a_args) {
    // Lives until the method has returned, but holds the mutex only in its constructor and
    // destructor, so slots can run in parallel or nest.
    ActiveCall call;
    if (call.host() == nullptr) return OrphanResult<Result>();
    return (call.host()->*Method)(a_args...);
  }
};

// Declared for decltype only, without a body: it deduces the types from a method, so int32_t
// (FakeHost::*)(uint64_t) gives Forwarder<int32_t, uint64_t>. A const or overloaded method does
// not deduce.
template <class Result, class... Args>
Forwarder<Result, Args...> ForwarderOf(Result (FakeHost::*)(Args...));

// Ties a slot to the method of the same name with On in front: Free goes to FakeHost::OnFree.
#define XRSM_FAKE_SLOT(name) &decltype(ForwarderOf(&FakeHost::On##name))::template Call<&FakeHost::On##name>

HostInterface FullTable() {
  HostInterface table{};
  table.ReportError = XRSM_FAKE_SLOT(ReportError);
  table.GetDataFolder = XRSM_FAKE_SLOT(GetDataFolder);
  table.QueryConfig = XRSM_FAKE_SLOT(QueryConfig);
  table.StoreConfig = XRSM_FAKE_SLOT(StoreConfig);
  table.QueryConfigEx = XRSM_FAKE_SLOT(QueryConfigEx);
  table.Allocate = XRSM_FAKE_SLOT(Allocate);
  table.Free = XRSM_FAKE_SLOT(Free);
  table.PostRecord = XRSM_FAKE_SLOT(PostRecord);
  table.PostKindRecord = XRSM_FAKE_SLOT(PostKindRecord);
  table.PostDigest = XRSM_FAKE_SLOT(PostDigest);
  table.PostNotice = XRSM_FAKE_SLOT(PostNotice);
  table.PostLogLine = XRSM_FAKE_SLOT(PostLogLine);
  table.OpenComponent = XRSM_FAKE_SLOT(OpenComponent);
  table.CloseComponent = XRSM_FAKE_SLOT(CloseComponent);
  table.CallComponent = XRSM_FAKE_SLOT(CallComponent);
  table.FreeOutput = XRSM_FAKE_SLOT(FreeOutput);
  table.IsConfigChanged = XRSM_FAKE_SLOT(IsConfigChanged);
  table.SubmitFeedback = XRSM_FAKE_SLOT(SubmitFeedback);
  table.ComputeFileSha1 = XRSM_FAKE_SLOT(ComputeFileSha1);
  table.GetProcessPath = XRSM_FAKE_SLOT(GetProcessPath);
  table.CanHashFile = XRSM_FAKE_SLOT(CanHashFile);
  table.IsFeatureOn = XRSM_FAKE_SLOT(IsFeatureOn);
  table.IsFeedbackQueued = XRSM_FAKE_SLOT(IsFeedbackQueued);
  table.IsSummarySendOn = XRSM_FAKE_SLOT(IsSummarySendOn);
  table.GetFeedbackSettings = XRSM_FAKE_SLOT(GetFeedbackSettings);
  table.IsProcessExcluded = XRSM_FAKE_SLOT(IsProcessExcluded);
  table.GetSiteRules = XRSM_FAKE_SLOT(GetSiteRules);
  table.IsSiteExcluded = XRSM_FAKE_SLOT(IsSiteExcluded);
  table.WantsMonitoring = XRSM_FAKE_SLOT(WantsMonitoring);
  table.ReportTransaction = XRSM_FAKE_SLOT(ReportTransaction);
  table.SubmitFeedbackEx = XRSM_FAKE_SLOT(SubmitFeedbackEx);
  table.RegisterClient = XRSM_FAKE_SLOT(RegisterClient);
  table.UnregisterClient = XRSM_FAKE_SLOT(UnregisterClient);
  table.OpenPlatformHandle = XRSM_FAKE_SLOT(OpenPlatformHandle);
  table.ClosePlatformHandle = XRSM_FAKE_SLOT(ClosePlatformHandle);
  table.PlatformControl = XRSM_FAKE_SLOT(PlatformControl);
  return table;
}

#undef XRSM_FAKE_SLOT

void* TestAllocate(uint64_t a_size) {
  ActiveCall call;
  return call.host() != nullptr ? call.host()->HostAllocate(a_size) : nullptr;
}

void TestFree(void* a_block) {
  ActiveCall call;
  if (call.host() != nullptr) call.host()->HostFree(a_block);
}

// Never destroyed: a module may keep the pointer past any test.
HostInterface g_table = FullTable();

}  // namespace

void FakeHost::Activate() {
  std::lock_guard lock(g_activeMutex);
  // Returns before the refill, so slots taken out by RemovePlatformTable stay out when the active
  // host is activated again.
  if (g_active == this) return;
  if (g_active != nullptr) {
    std::fprintf(stderr, "FakeHost::Activate: another FakeHost is active\n");
    std::abort();
  }
  // Refilled in place: pointers from Table stay valid, and slots nulled during an earlier
  // activation come back.
  g_table = FullTable();
  g_active = this;
}

void FakeHost::Deactivate() {
  std::unique_lock lock(g_activeMutex);
  if (g_active != this) return;
  // Cleared before the wait, so new calls become orphans and the count can only fall. The wait
  // gives up the mutex for ActiveCall's destructor to take. A slot call must not deactivate its
  // own host: it would wait for itself.
  g_active = nullptr;
  g_idle.wait(lock, [] { return g_inFlight == 0; });
}

bool FakeHost::IsActive() const {
  std::lock_guard lock(g_activeMutex);
  return g_active == this;
}

HostInterface* FakeHost::Table() const noexcept { return &g_table; }

void FakeHost::RemovePlatformTable() {
  // These slots stay null until an Activate refills the table, so call this after activation.
  g_table.RegisterClient = nullptr;
  g_table.UnregisterClient = nullptr;
  g_table.OpenPlatformHandle = nullptr;
  g_table.ClosePlatformHandle = nullptr;
  g_table.PlatformControl = nullptr;
}

// Holds no host: both functions look up the active one at each call.
hostkit::HostMemory FakeHost::TestMemory() { return {&TestAllocate, &TestFree}; }

uint64_t FakeHost::OrphanCallCount() { return g_orphanCalls.load(std::memory_order_relaxed); }

}  // namespace xrsm::fakehost

/*
 * Owns the one scanning runtime of the process: host services, the loaded module, the log, the
 * worker and the table of pending transactions. Acquire creates it on first use or reloads its
 * policy when a newer round arrives, and Begin then makes one transaction per call. Each
 * transaction is entered in a ledger, whose mutex and closed flag keep Begin and Stop from
 * crossing. Stop takes things down in order: worker, pending table, live transactions, then the
 * module.
 */
#include "scan_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <system_error>

namespace xrsm::ecap {
namespace {

// libxrsm.so beside this library.
std::filesystem::path ModuleBesideAdapter() {
  // Looks up the address of a function in this library, which yields the library's own path rather
  // than the program's. If that fails, only the bare file name is left.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleBesideAdapter), &info) == 0 || info.dli_fname == nullptr) {
    return "libxrsm.so";
  }
  return std::filesystem::path(info.dli_fname).parent_path() / "libxrsm.so";
}

// Removes what an earlier run left in the folder (held bodies only).
void EmptyBodyFolder(const std::filesystem::path& a_folder) {
  std::error_code error;
  std::filesystem::create_directories(a_folder, error);
  for (std::filesystem::directory_iterator it(a_folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("body-")) std::filesystem::remove(it->path(), error);
  }
}

std::mutex g_runtimeMutex;
// Held here so that the runtime ends when the library unloads, whatever
// Squid does with the service objects it keeps.
std::shared_ptr<ScanRuntime> g_runtime;

void ReleaseRuntime() {
  // Swapped out under the lock but destroyed after it, so that when this is the last reference,
  // Stop runs without g_runtimeMutex held.
  std::shared_ptr<ScanRuntime> last;
  {
    std::lock_guard lock(g_runtimeMutex);
    last.swap(g_runtime);
  }
}

// Defined after g_runtime and its mutex, so it is destroyed before them and can still use both.
struct RuntimeReleaser {
  ~RuntimeReleaser() { ReleaseRuntime(); }
} g_releaser;

// The loaded module's own static objects end at process exit before this
// library's do (it was loaded later); an exit handler registered after it
// loaded runs before them, so the module still stands when it is stopped.
void StopAtExit() { ReleaseRuntime(); }

}  // namespace

ScanRuntime::ScanRuntime(AdapterOptions a_options)
    : m_options(std::move(a_options)),
      m_pid(::getpid()),
      m_pending(m_options.maxPending, std::chrono::seconds(m_options.pendingSeconds)) {
  const auto started = std::chrono::steady_clock::now();
  if (m_options.modulePath.empty()) m_options.modulePath = ModuleBesideAdapter();
  std::filesystem::create_directories(m_options.runtimeFolder);
  m_bodyFolder = m_options.runtimeFolder / "bodies";
  // Runs before the module starts, so no body of this run can be among those removed.
  EmptyBodyFolder(m_bodyFolder);

  services::ServicesOptions serviceOptions;
  serviceOptions.policyFolder = m_options.policyFolder;
  serviceOptions.runtimeFolder = m_options.runtimeFolder;
  // The services must exist before the module, since XrsmInit is given their table.
  m_services = std::make_unique<services::HostServices>(serviceOptions);
  m_log = std::make_unique<AdapterLog>(m_services->LogFolder() / "adapter.jsonl");
  m_addresses = AddressBook::Load(m_options.hostsFile);

  m_module = std::make_unique<hostkit::ModuleLibrary>(m_options.modulePath.string());
  const int32_t code = m_module->exports().XrsmInit(m_services->Table());
  if (code != XRSM_OK) {
    // The destructor does not run when a constructor throws, so Stop will not be called; a module
    // that failed to start gets no XrsmExit.
    m_module.reset();
    throw std::runtime_error("XrsmInit of " + m_options.modulePath.string() + " returned " + std::to_string(code));
  }
  m_moduleStarted = true;
  // A static local, so the handler is registered once even if a later runtime is built in the same
  // process.
  static const bool registered = std::atexit(StopAtExit) == 0;
  (void)registered;
  m_worker = std::make_unique<BackgroundWorker>(1000);

  std::random_device random;
  m_idSalt = (uint64_t{random()} << 32) ^ random();

  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  services::JsonObject fields;
  fields.Text("module", m_options.modulePath.string())
      .Text("policy", m_services->PolicyFolder().string())
      .Unsigned("hostNames", m_addresses.size())
      .Unsigned("milliseconds", static_cast<uint64_t>(millis))
      .Unsigned("pid", static_cast<uint64_t>(m_pid));
  m_log->Write("start", fields);
  SayToHost("xrsm: scanning with " + m_options.modulePath.string() + " and the policy " +
                m_services->PolicyFolder().string() + " (" + std::to_string(millis) + " ms)",
            true);
}

ScanRuntime::~ScanRuntime() { Stop(); }

void ScanRuntime::Stop() noexcept {
  if (::getpid() != m_pid) return;  // a forked child: the parent's to stop
  try {
    // The worker goes first, so that no background job runs while the module is being taken down.
    if (m_worker) m_worker->Stop();
    m_pending.Clear();
    size_t ended = 0;
    {
      std::lock_guard lock(m_ledger->mutex);
      // Transactions still in the ledger are ended while the module is up, because XrsmExit comes
      // next. Setting closed under the same lock makes a later Begin give its context back instead
      // of adding to the ledger.
      for (ClientTransaction* transaction : m_ledger->live) {
        transaction->EndLocked();
        ++ended;
      }
      m_ledger->live.clear();
      m_ledger->closed = true;
    }
    if (m_moduleStarted) m_module->exports().XrsmExit(0);
    m_moduleStarted = false;
    m_module.reset();
    if (m_services && m_log) {
      // Read after XrsmExit, so what the module frees on its way out is already in the figures.
      const services::BlockBalance blocks = m_services->Blocks();
      services::JsonObject fields;
      fields.Unsigned("liveBlocks", blocks.liveBlocks)
          .Unsigned("liveBytes", blocks.liveBytes)
          .Unsigned("allocations", blocks.allocations)
          .Unsigned("frees", blocks.frees)
          .Unsigned("badFrees", blocks.badFrees)
          .Unsigned("openHandles", m_services->OpenHandles())
          .Unsigned("outstandingOutputs", m_services->OutstandingOutputs())
          .Unsigned("transactionsEndedAtStop", ended)
          .Unsigned("contextFailures", m_failedContexts.load());
      m_log->Write("stop", fields);
    }
  } catch (...) {
  }
}

hostkit::HostMemory ScanRuntime::memory() const noexcept {
  const HostInterface* table = m_services->Table();
  return hostkit::HostMemory{table->Allocate, table->Free};
}

bool ScanRuntime::downloadScanning() const {
  return (m_services->OfferedComponents() & XRSM_CONTEXT_DOWNLOAD_SCAN) != 0;
}

void ScanRuntime::Reload() {
  const services::ReloadOutcome outcome = m_services->Reload();
  // The host names are read again even when the new policy was not applied.
  m_addresses = AddressBook::Load(m_options.hostsFile);
  services::JsonObject fields;
  fields.Bool("applied", outcome.applied).Unsigned("generation", m_services->PolicyGeneration());
  if (!outcome.applied) fields.Text("problem", outcome.problem);
  m_log->Write("reload", fields);
  if (!outcome.applied) SayToHost("xrsm: the policy was not reloaded: " + outcome.problem, true);
}

// 32 hex digits: the salt chosen at start, then a counter. The 256th id of a counter that starts
// at 0 ends in 00000000000000ff. The counter keeps ids apart within a runtime, the salt between
// runs.
std::string ScanRuntime::NextId() {
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(m_idSalt),
                static_cast<unsigned long long>(m_nextId.fetch_add(1)));
  return text;
}

// Returns null when no context or record can be had or the runtime has stopped; whatever was
// obtained by then is given back first.
std::shared_ptr<ClientTransaction> ScanRuntime::Begin() {
  m_pending.Sweep();
  const hostkit::HostMemory host = memory();
  const XrsmContextRecord request = m_services->PrepareContext();
  const XrsmContext context = m_module->exports().XrsmCreateContext(&request);
  if (context == 0) {
    // fetch_add returns the count before this failure, so the 1st, 1001st and 2001st are logged
    // and a lasting fault does not flood the log.
    if (m_failedContexts.fetch_add(1) % 1000 == 0) {
      m_log->Problem("no context", "XrsmCreateContext gave none; messages pass unscanned");
    }
    return nullptr;
  }
  XrsmTransactionRecord* record = hostkit::BuildRecord(host, hostkit::RecordFields{}, nullptr);
  if (record == nullptr) {
    m_module->exports().XrsmFreeContext(context);
    return nullptr;
  }
  // Held from the test of closed to the insert, so Stop cannot close the ledger in between and
  // miss this transaction.
  std::lock_guard lock(m_ledger->mutex);
  if (m_ledger->closed) {
    m_module->exports().XrsmFreeContext(context);
    hostkit::FreeRecord(host, record);
    return nullptr;
  }
  auto transaction =
      std::make_shared<ClientTransaction>(m_ledger, m_module->exports(), host, context, record, NextId());
  m_ledger->live.insert(transaction.get());
  return transaction;
}

// The options count only when the runtime is created; later calls get the existing one. Failures
// come back as null with the text in a_problem, if given, and a failed creation leaves g_runtime
// empty, so the next call tries again.
std::shared_ptr<ScanRuntime> ScanRuntime::Acquire(const AdapterOptions& a_options, uint64_t a_round,
                                                  std::string* a_problem) {
  std::lock_guard lock(g_runtimeMutex);
  try {
    if (g_runtime) {
      // The round is stored before reloading, so several callers with the same round cause one
      // reload: with 2 stored, the first call with 3 reloads and the next only returns the
      // runtime.
      if (a_round > g_runtime->m_round) {
        g_runtime->m_round = a_round;
        g_runtime->Reload();
      }
      return g_runtime;
    }
    g_runtime = std::make_shared<ScanRuntime>(a_options);
    return g_runtime;
  } catch (const std::exception& e) {
    if (a_problem != nullptr) *a_problem = e.what();
  } catch (...) {
    if (a_problem != nullptr) *a_problem = "an unknown failure";
  }
  return nullptr;
}

// Null until Acquire has succeeded, and again after ReleaseRuntime.
std::shared_ptr<ScanRuntime> ScanRuntime::Current() {
  std::lock_guard lock(g_runtimeMutex);
  return g_runtime;
}

}  // namespace xrsm::ecap

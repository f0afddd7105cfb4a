// The adapter's process-wide half: the host services over the policy
// folder, the loaded module started on their table, the address book, the
// transactions awaiting their responses and the background worker. Both
// eCAP services (request and response) share the one runtime; Squid's
// first configure call starts it, later ones (squid -k reconfigure, which
// is what SIGHUP does) reload the policy.
//
// It ends when the library unloads (the proxy exits): the worker stops,
// every transaction still alive is ended, the module exits and the account
// of host blocks, handles and component outputs is written to adapter.jsonl.
// Only the process that started it stops it (a forked child never does).
//
// Begin and the pending table may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "adapter_log.h"
#include "adapter_options.h"
#include "address_book.h"
#include "background_worker.h"
#include "client_transaction.h"
#include "host/host_services.h"
#include "hostkit/loader.h"
#include "pending_table.h"

namespace xrsm::ecap {

class ScanRuntime {
 public:
  // Throws std::runtime_error (or the services' PolicyError) naming what
  // could not start: the policy, the module, its start-up code.
  explicit ScanRuntime(AdapterOptions a_options);
  ~ScanRuntime();
  ScanRuntime(const ScanRuntime&) = delete;
  ScanRuntime& operator=(const ScanRuntime&) = delete;

  // Reloads the policy now; a broken one keeps the old in force and is
  // logged.
  void Reload();

  // A new transaction with its context and record; null (logged) when the
  // module gives no context.
  std::shared_ptr<ClientTransaction> Begin();

  PendingTable& pending() noexcept { return m_pending; }
  BackgroundWorker& worker() noexcept { return *m_worker; }
  services::HostServices& services() noexcept { return *m_services; }
  const AdapterOptions& options() const noexcept { return m_options; }
  const AddressBook& addresses() const noexcept { return m_addresses; }
  const std::filesystem::path& bodyFolder() const noexcept { return m_bodyFolder; }
  AdapterLog& log() noexcept { return *m_log; }
  hostkit::HostMemory memory() const noexcept;
  // Whether the policy in force switches download scanning on.
  bool downloadScanning() const;

  // The one runtime of the process, started by the first caller with its
  // options; null when starting failed, with the reason in *a_problem.
  // a_round counts the caller's configure calls: the first caller of a new
  // round (Squid reconfiguring) reloads the policy, the others of the same
  // round find it done.
  static std::shared_ptr<ScanRuntime> Acquire(const AdapterOptions& a_options, uint64_t a_round,
                                              std::string* a_problem);
  static std::shared_ptr<ScanRuntime> Current();

 private:
  std::string NextId();
  void Stop() noexcept;

  AdapterOptions m_options;
  pid_t m_pid;
  std::filesystem::path m_bodyFolder;
  std::unique_ptr<services::HostServices> m_services;
  std::unique_ptr<AdapterLog> m_log;
  std::unique_ptr<hostkit::ModuleLibrary> m_module;
  bool m_moduleStarted = false;
  AddressBook m_addresses;
  std::shared_ptr<TransactionLedger> m_ledger = std::make_shared<TransactionLedger>();
  PendingTable m_pending;
  std::unique_ptr<BackgroundWorker> m_worker;
  uint64_t m_idSalt = 0;
  std::atomic<uint64_t> m_nextId{1};
  std::atomic<uint64_t> m_failedContexts{0};
  uint64_t m_round = 1;
};

}  // namespace xrsm::ecap

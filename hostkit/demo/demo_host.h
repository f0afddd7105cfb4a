// The demo's host: the host services (host/host_services.h) over a policy
// folder, behind a table that prints every call the module makes as one
// line before handing it on, so a proxy developer sees what a host is asked
// and when, and what the services answered. Everything the services write
// (logs, the approved lists, the module's data folder) goes into a fresh
// runtime folder under the system's temporary folder, removed at the end.
//
// The slots are plain C functions without a user pointer, as in a real host
// table, so they find the one live DemoHost through a process-wide pointer:
// at most one DemoHost exists at a time (as at most one HostServices does).
// The module may call from its own threads; one lock keeps the lines apart.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "hostkit/message.h"
#include "hostkit/temp_folder.h"
#include "xrsm/host_interface.h"

namespace xrsm::demo {

// What a status code the module returns or reports means.
const char* StatusMeaning(int32_t a_code);

class DemoHost {
 public:
  // Starts the services over a_policyFolder. Throws std::runtime_error when
  // the runtime folder cannot be made or a DemoHost exists, and the
  // services' PolicyError (naming the file and line) for a broken policy.
  explicit DemoHost(const std::filesystem::path& a_policyFolder);
  // The services stop first, then the runtime folder goes.
  ~DemoHost();
  DemoHost(const DemoHost&) = delete;
  DemoHost& operator=(const DemoHost&) = delete;

  // The table for XrsmInit: the services' slots, each printed.
  const HostInterface* table() const noexcept { return &m_table; }
  services::HostServices& services() noexcept { return *m_services; }
  // The services' own memory, for the records and pieces the host builds.
  hostkit::HostMemory Memory() const;
  std::filesystem::path RuntimeFolder() const { return m_runtime.path(); }
  // The slots the services leave null, which the module must never call.
  std::vector<const char*> NotOffered() const;

  // Rating requests the URL filter answered so far.
  size_t RatingCount() const;
  // The lines of one of the services' logs ("feedback.jsonl", ...).
  std::vector<std::string> LogLines(const std::string& a_file) const;
  // The URLs of an approved list as the services keep it in their state folder.
  std::vector<std::string> ApprovedList(uint32_t a_selector) const;

  // From now on every slot call is a fault: the module has been stopped.
  void MarkModuleStopped();
  // Everything the module did wrong or left behind: handles still open,
  // answers never released, host blocks never freed or freed badly, errors
  // the module reported, faulty slot calls, calls after the stop.
  std::vector<std::string> Problems() const;

 private:
  friend struct TracedSlots;

  hostkit::TempFolder m_runtime{"xrsm-demo-"};
  std::unique_ptr<services::HostServices> m_services;
  const HostInterface* m_inner = nullptr;  // the services' own table
  HostInterface m_table{};

  mutable std::mutex m_mutex;  // one line at a time; guards what follows
  size_t m_ratings = 0;
  std::vector<std::string> m_faults;
  bool m_stopped = false;
};

}  // namespace xrsm::demo

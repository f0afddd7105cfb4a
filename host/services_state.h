// The state behind HostServices, shared by its public operations and the
// C slot functions (host_slots.cpp): the policy in force, the logs, the
// approved lists, the component handles, the memory account and the change
// marks. One per HostServices; the slots find it through Current().
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "host/approved_lists.h"
#include "host/block_account.h"
#include "host/change_tracker.h"
#include "host/components.h"
#include "host/feedback_decoder.h"
#include "host/host_services.h"
#include "host/log_folder.h"
#include "host/policy.h"
#include "host/record_log.h"

namespace xrsm::services {

class HostServices::Impl {
 public:
  explicit Impl(ServicesOptions a_options);
  ~Impl();

  // The live instance the slots serve, or null.
  static Impl* Current() noexcept;

  std::shared_ptr<const Policy> CurrentPolicy() const;
  // Applies a requested reload, or one the file times call for.
  void ApplyPendingReload();
  ReloadOutcome Reload();
  XrsmContextRecord ContextRecord(uint32_t a_components);
  // Fills a settings query from the policy in force.
  int32_t ServeBlock(hostkit::ConfigSlot a_slot, int32_t a_kind, int32_t a_component, int32_t a_block, void* a_buffer,
                     uint64_t* a_size);
  // Notes a fault of the module's use of a slot in errors.jsonl.
  void SlotFault(const char* a_slot, const std::string& a_problem) noexcept;

  ServicesOptions options;
  std::filesystem::path policyFolder;
  std::filesystem::path logFolder;
  std::filesystem::path stateFolder;
  std::filesystem::path dataFolder;
  std::filesystem::path scratchFolder;
  std::string dataFolderText;

  // Qualified: inside HostServices the bare name is the member function.
  std::unique_ptr<xrsm::services::LogFolder> logs;
  std::unique_ptr<ApprovedLists> approved;
  std::unique_ptr<Components> components;
  FeedbackDecoder feedback;
  std::unique_ptr<RecordLog> records;
  BlockAccount blocks;
  ChangeTracker changes;
  HostInterface table{};

  std::atomic<bool> reloadRequested{false};
  std::atomic<bool> platformOffered{false};
  std::atomic<uint64_t> nextPlatformHandle{0x9a0001};

 private:
  void Start();
  std::chrono::steady_clock::time_point Now() const;

  mutable std::mutex m_policyMutex;  // guards m_policy
  std::shared_ptr<const Policy> m_policy;
  std::mutex m_reloadMutex;          // one reload at a time
  std::chrono::steady_clock::time_point m_lastLook;
};

// The slot functions' table, filled by host_slots.cpp.
void FillSlotTable(HostInterface& a_table, bool a_withPlatform);

}  // namespace xrsm::services

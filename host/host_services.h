// Host services: every slot of the module's HostInterface served from a
// policy folder, for any proxy that loads libxrsm.so.
//
//   HostServices services({policyFolder, runtimeFolder});
//   module.XrsmInit(services.Table());
//   XrsmContextRecord record = services.PrepareContext();   // per context
//   XrsmContext context = module.XrsmCreateContext(&record);
//   ...                                                      // on SIGHUP:
//   services.RequestReload();                                // signal-safe
//
// The policy folder holds the module's settings (module.conf) and what the
// components answer with; its README explains every file. What the
// services write goes under the runtime folder: the JSON Lines logs, the
// approved lists, the module's data folder and the content engine's scratch
// files.
//
// The slots are plain C functions without a user pointer, as the module
// calls them, so they reach the one live HostServices through a
// process-wide pointer: at most one exists at a time. It must outlive the
// module's use of the table (XrsmExit returns before it goes). Every slot
// may be called from any thread, and none throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/block_account.h"
#include "host/policy_error.h"
#include "xrsm/host_interface.h"
#include "xrsm/transaction.h"

namespace xrsm::services {

struct ServicesOptions {
  // The policy folder; empty means DefaultPolicyFolder().
  std::filesystem::path policyFolder;
  // Where logs, state and scratch files go; created when missing. Required.
  std::filesystem::path runtimeFolder;
  // The clock the file-time look at the policy goes by; empty: the steady
  // clock. Tests set it.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

struct ReloadOutcome {
  bool applied = false;   // a new policy is in force
  std::string problem;    // why not, when not: the file, line and fault
};

struct FileScanResult {
  enum class Kind { kClean, kInfected, kError, kNotAsked };
  Kind kind = Kind::kNotAsked;
  std::string detail;  // the signature found, or what went wrong
  std::string sha1;    // 40 hexadecimal digits, when the file could be read
  std::string listed;  // the SHA-1 list's label, when the digest is listed
};

class HostServices {
 public:
  // The example policy of the source tree (examples/policy).
  static std::filesystem::path DefaultPolicyFolder();

  // Loads the policy. Throws PolicyError naming the file and line of the
  // first fault, std::runtime_error when the runtime folder cannot be
  // used, and std::logic_error while another HostServices exists.
  explicit HostServices(ServicesOptions a_options);
  ~HostServices();
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  // The table for XrsmInit; valid as long as this object.
  const HostInterface* Table() const noexcept;

  // Asks for a reload at the next context creation (PrepareContext or the
  // module's IsConfigChanged). Only sets a flag: safe in a signal handler.
  void RequestReload() noexcept;
  // Reloads now, on the calling thread. A broken policy changes nothing
  // and is logged in errors.jsonl; the outcome says why.
  ReloadOutcome Reload();

  // The record for XrsmCreateContext: kind 3, the components (default: the
  // ones the policy offers) and the reload word, set once after a reload
  // changed the module blocks that only a full re-read takes in. Applies
  // a pending reload first.
  XrsmContextRecord PrepareContext();
  XrsmContextRecord PrepareContext(uint32_t a_components);
  // The context bits (XrsmContextComponentBit) the policy switches on.
  uint32_t OfferedComponents() const;

  // Whether the policy asks the proxy to hand stored download files to
  // ScanDownloadFile (scan_download_files in services.conf).
  bool ScansDownloadFiles() const;
  // Scans a stored download file with the content engine and checks its
  // SHA-1 against the SHA-1 list; logged in downloads.jsonl. kNotAsked when
  // the policy does not ask for it. Reads the file; never changes it.
  FileScanResult ScanDownloadFile(const std::filesystem::path& a_file, std::string_view a_url);

  // The memory slots' account: every block the module allocated and freed.
  BlockBalance Blocks() const noexcept;
  size_t OpenHandles() const;
  size_t OutstandingOutputs() const;

  const std::filesystem::path& PolicyFolder() const noexcept;
  std::filesystem::path LogFolder() const;
  std::filesystem::path DataFolder() const;
  // Counts the policies put in force: 1 after construction.
  uint64_t PolicyGeneration() const;

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace xrsm::services

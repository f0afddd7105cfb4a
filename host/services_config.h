// services.conf: what the host services do beyond the module's settings
// blocks. Flat "key = value" lines; every key is optional and the defaults
// are those of a proxy without client processes: nothing excluded, no
// monitoring, no feedback, no scanning platform.
//
// Folders for what the services write (logs, state, the module's data
// folder, the content engine's scratch files) are relative to the runtime
// folder the proxy gives; they are fixed when the services start, a change
// on reload applies at the next start. Inputs (signature databases, the
// SHA-1 list) are relative to the policy folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace xrsm::services {

struct ServicesConfig {
  // What the services write, under the runtime folder.
  std::string logFolder = "logs";
  std::string stateFolder = "state";
  std::string dataFolder = "data";
  std::string scratchFolder = "tmp";
  // Seconds between looks at the policy files' times; 0: only on request.
  uint32_t reloadCheckSeconds = 0;

  // The folder of the category lists, one folder per category (relative to
  // the policy folder, or absolute).
  std::string categoryLists = "lists";

  // Content check and download scanning.
  std::vector<std::string> contentDatabases;  // folders or files, for libclamav
  bool contentCheckRefuses = true;            // false: a finding is reported, not refused
  std::string downloadSha1List;               // empty: none
  bool scanDownloadFiles = false;             // the proxy hands stored download files to ScanDownloadFile

  // Posted content: at most this many bytes of a posted text are searched.
  uint64_t postedScanBytes = 1u << 20;

  // Clients, sites and monitoring.
  std::vector<std::string> excludedProcesses;  // ASCII lower case
  std::vector<std::string> excludedSites;      // normalised domains
  bool siteRulesAct = false;
  bool monitoring = false;

  // Feedback.
  bool feedback = false;         // feature 2: refusal feedback
  bool processFeedback = false;  // feature 4: refusal feedback with the client's process
  bool feedbackQueue = false;
  bool feedbackSummary = false;
  uint32_t feedbackMaxEntries = 100;
  uint32_t feedbackIntervalSeconds = 60;

  // The scanning platform's five slots; not offered by default.
  bool scanningPlatform = false;
  uint32_t platformProcessVerdict = 0;

  // Throws PolicyError.
  static ServicesConfig Load(const std::filesystem::path& a_path, const std::string& a_shownName);
};

}  // namespace xrsm::services

/*
 * Turns the flat text of services.conf into a ServicesConfig. Load parses the text and Read takes
 * the known keys one by one from a single SectionReader, writing a field only when its key is
 * present, so the struct's initialisers serve as the defaults. A bad value goes to Fail, which
 * ends the load with a PolicyError, so callers get a whole configuration or none.
 */
#include "host/services_config.h"

#include "host/policy_error.h"
#include "host/policy_text.h"
#include "host/url_parts.h"

namespace xrsm::services {

namespace {

// A folder name for what the services write: relative, inside the runtime
// folder, so a policy cannot point the logs at another part of the system.
std::string FolderValue(const SectionReader& a_reader, const PolicyEntry& a_entry) {
  // The path is only taken apart for the checks; the text is returned as written and is still
  // relative, for the caller to join to the runtime folder.
  const std::filesystem::path path(a_entry.value);
  // An empty path is not absolute, so it needs its own test; joined later, it would name the
  // runtime folder itself.
  if (a_entry.value.empty() || path.is_absolute()) {
    a_reader.Fail(a_entry.line, a_entry.key + " names a folder inside the runtime folder, not '" + a_entry.value + "'");
  }
  // The test goes by path component: "a/../b" is refused although it would end up inside, while a
  // folder called "..old" passes.
  for (const auto& part : path) {
    if (part == "..") a_reader.Fail(a_entry.line, a_entry.key + " may not leave the runtime folder");
  }
  return a_entry.value;
}

ServicesConfig Read(const PolicyText& a_text) {
  ServicesConfig config;
  for (const PolicySection& section : a_text.sections()) {
    // Settings that follow no header sit in a section with an empty name, so that is the only
    // section accepted here.
    if (!section.name.empty()) a_text.Fail(section.line, "services.conf has no sections");
  }
  // Stands in for a file without settings, where front() on the empty list would be undefined.
  // Nothing is found in it, so the defaults stay.
  static const PolicySection kEmpty;
  const PolicySection& section = a_text.sections().empty() ? kEmpty : a_text.sections().front();
  SectionReader reader(a_text, section);
  const auto folder = [&](const char* a_key, std::string& a_out) {
    if (const auto entry = reader.Take(a_key)) a_out = FolderValue(reader, *entry);
  };
  const auto flag = [&](const char* a_key, bool& a_out) {
    if (const auto entry = reader.Take(a_key)) a_out = SwitchValue(reader, *entry);
  };
  // The cast loses nothing as long as a_max bounds the number; the maxima passed below all fit 32
  // bits.
  const auto word = [&](const char* a_key, uint32_t& a_out, uint32_t a_max) {
    if (const auto entry = reader.Take(a_key)) a_out = static_cast<uint32_t>(NumberValue(reader, *entry, a_max));
  };
  folder("log_folder", config.logFolder);
  folder("state_folder", config.stateFolder);
  folder("data_folder", config.dataFolder);
  folder("scratch_folder", config.scratchFolder);
  word("reload_check_seconds", config.reloadCheckSeconds, 86400);

  // An input folder, so it skips FolderValue: it may be absolute, and only an empty value is
  // refused.
  if (const auto entry = reader.Take("category_lists")) {
    if (entry->value.empty()) reader.Fail(entry->line, "category_lists names no folder");
    config.categoryLists = entry->value;
  }
  if (const auto entry = reader.Take("content_databases")) config.contentDatabases = ListValue(reader, *entry);
  // Both words are spelled out, so a misspelt one stops the load and does not quietly count as
  // "report".
  if (const auto entry = reader.Take("content_check_answer")) {
    if (entry->value != "refuse" && entry->value != "report") {
      reader.Fail(entry->line, "content_check_answer expects refuse or report, not '" + entry->value + "'");
    }
    config.contentCheckRefuses = entry->value == "refuse";
  }
  if (const auto entry = reader.Take("download_sha1_list")) config.downloadSha1List = entry->value;
  flag("scan_download_files", config.scanDownloadFiles);
  // The field has 64 bits, so it needs neither the word helper nor its cast. The ceiling is 2^30 =
  // 1073741824 bytes.
  if (const auto entry = reader.Take("posted_scan_bytes")) {
    config.postedScanBytes = NumberValue(reader, *entry, uint64_t{1} << 30);
  }

  // Stored in ASCII lower case, so a process name must be lowered the same way before it is
  // compared.
  if (const auto entry = reader.Take("excluded_processes")) {
    for (const std::string& name : ListValue(reader, *entry)) config.excludedProcesses.push_back(AsciiLower(name));
  }
  if (const auto entry = reader.Take("excluded_sites")) {
    for (const std::string& site : ListValue(reader, *entry)) {
      // One bad site fails the load. The list is a single value, so the error carries the line of
      // the key.
      const DomainEntry domain = NormaliseDomainEntry(site);
      if (!domain.problem.empty()) reader.Fail(entry->line, domain.problem);
      config.excludedSites.push_back(domain.name);
    }
  }
  flag("site_rules_act", config.siteRulesAct);
  flag("monitoring", config.monitoring);

  flag("feedback", config.feedback);
  flag("process_feedback", config.processFeedback);
  flag("feedback_queue", config.feedbackQueue);
  flag("feedback_summary", config.feedbackSummary);
  word("feedback_max_entries", config.feedbackMaxEntries, 100000);
  word("feedback_interval_seconds", config.feedbackIntervalSeconds, 86400);

  flag("scanning_platform", config.scanningPlatform);
  word("platform_process_verdict", config.platformProcessVerdict, UINT32_MAX);
  // Comes after the last Take; a new key has to be taken above this line.
  reader.Finish();
  return config;
}

}  // namespace

ServicesConfig ServicesConfig::Load(const std::filesystem::path& a_path, const std::string& a_shownName) {
  return Read(PolicyText::Load(a_path, a_shownName));
}

}  // namespace xrsm::services

// The demo's host: a complete HostInterface that serves a set of settings
// blocks, rates URLs by a few fixed rules (demo_url_filter.h), keeps the URL
// filter's approved list in memory, decodes the feedback records it is sent
// (hostkit/feedback_reader.h), answers every other slot plainly and prints
// each call the module makes as one line, so a proxy developer sees what a
// host is asked and when.
//
// The slots are plain C functions without a user pointer, as in a real host
// table, so they find the one live DemoHost through a process-wide pointer:
// at most one DemoHost exists at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostkit/settings.h"
#include "hostkit/temp_folder.h"
#include "xrsm/host_interface.h"
#include "xrsm/url_filter.h"

namespace xrsm::demo {

// What a status code the module returns or reports means.
const char* StatusMeaning(int32_t a_code);

class DemoHost {
 public:
  // Creates a fresh data folder under the system's temporary folder.
  // Throws std::runtime_error when it cannot, or when a DemoHost exists.
  explicit DemoHost(std::vector<hostkit::SettingsBlock> a_blocks);
  // The data folder goes with whatever the module left in it.
  ~DemoHost();
  DemoHost(const DemoHost&) = delete;
  DemoHost& operator=(const DemoHost&) = delete;

  const HostInterface* table() const noexcept { return &m_table; }
  const std::string& DataFolder() const noexcept { return m_dataFolder.path(); }
  // The slots left null, which the module must never call.
  static const std::vector<const char*>& NotOffered();

  // Rating requests answered so far.
  size_t RatingCount() const;
  // Feedback records received that read as URL-filter records.
  size_t FeedbackRecordCount() const;
  // The URL each store of the approved list added, in order.
  std::vector<std::string> ApprovedUrls() const;

  // From now on every slot call is a fault: the module has been stopped.
  void MarkModuleStopped();
  // Everything the module did wrong or left behind: handles still open,
  // answers never freed, bad handles, reported errors, calls after the stop.
  std::vector<std::string> Problems() const;

 private:
  friend struct Slots;

  HostInterface m_table{};
  std::vector<hostkit::SettingsBlock> m_blocks;
  hostkit::TempFolder m_dataFolder{"xrsm-demo-"};

  mutable std::mutex m_mutex;                   // the module may call from its own threads
  std::map<XrsmHandle, int32_t> m_openHandles;  // handle -> component
  XrsmHandle m_nextHandle = 0xC001;
  size_t m_outputsHeld = 0;
  // The URL filter's answers handed out and not yet given back.
  std::map<const void*, std::unique_ptr<UrlRating>> m_ratingAnswers;
  std::vector<uint8_t> m_approvedList;  // the last list stored; empty until then
  std::vector<std::string> m_approvedUrls;
  size_t m_ratings = 0;
  size_t m_feedbackRecords = 0;
  std::vector<std::string> m_faults;
  bool m_stopped = false;
};

}  // namespace xrsm::demo

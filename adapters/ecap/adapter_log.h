// The adapter's own log: one JSON object a line in adapter.jsonl of the
// host services' log folder (start, reloads, problems, and at the stop the
// account of host blocks, handles and contexts), and the same problems in
// the proxy's own log through the eCAP host's debug stream.
//
// Any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "host/json_line.h"

namespace xrsm::ecap {

class AdapterLog {
 public:
  explicit AdapterLog(std::filesystem::path a_file);
  void Write(std::string_view a_event, services::JsonObject a_fields) noexcept;
  // A problem: written here and said in the proxy's log.
  void Problem(std::string_view a_what, std::string_view a_detail) noexcept;
  const std::filesystem::path& file() const noexcept { return m_file; }

 private:
  std::filesystem::path m_file;
  std::mutex m_mutex;
};

// Says a line in the proxy's log (critical lines always show there).
void SayToHost(std::string_view a_text, bool a_critical) noexcept;

}  // namespace xrsm::ecap

/*
 * Gives each test its own copy of a policy folder under a temporary root and runs a HostServices
 * over it. Start copies the folder and then builds the services from Options; Restart builds them
 * anew over the same folders, so only what reached the disk carries over. Ask, LogLines and the
 * slot table go through m_services, so they need services that are running. Records and HasField
 * then pick out log lines by plain text search.
 */
#include "services_fixture.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <sstream>

namespace xrsm::servicestest {

std::filesystem::path TestPolicy(const std::string& a_name) {
  return std::filesystem::path(XRSM_TEST_DATA) / "hostservices" / a_name;
}

std::filesystem::path ExamplePolicy() { return std::filesystem::path(XRSM_SOURCE_DIR) / "examples" / "policy"; }

void ServicesTest::SetUp() { ASSERT_FALSE(m_root.path().empty()); }

void ServicesTest::TearDown() {
  // Null after Stop() or when nothing was started. The balance checks are then skipped, so a test
  // with deliberate bad frees must stop the services itself.
  if (m_services == nullptr) return;
  EXPECT_EQ(m_services->OpenHandles(), 0u) << "component handles left open";
  EXPECT_EQ(m_services->OutstandingOutputs(), 0u) << "answers never released";
  const services::BlockBalance balance = m_services->Blocks();
  EXPECT_EQ(balance.liveBlocks, 0u) << "host blocks never freed";
  EXPECT_EQ(balance.badFrees, 0u) << "frees of blocks not live";
  m_services.reset();
}

void ServicesTest::CopyPolicy(const std::filesystem::path& a_source) {
  m_policy = std::filesystem::path(m_root.path()) / "policy";
  // No overwrite option is given, so copying onto files that already exist throws. A test that
  // starts a second policy must remove the first copy beforehand.
  std::filesystem::copy(a_source, m_policy, std::filesystem::copy_options::recursive);
}

services::ServicesOptions ServicesTest::Options() const {
  // The lambda reads clockNow through this at each call, so moving clockNow on reaches services
  // already running.
  return {m_policy, runtime(), [this] { return clockNow; }};
}

void ServicesTest::Start(const std::filesystem::path& a_source) {
  CopyPolicy(a_source);
  m_services = std::make_unique<services::HostServices>(Options());
}

void ServicesTest::Restart() {
  // Destroyed first, because the assignment below would otherwise build the new services while the
  // old ones still held the same folders.
  m_services.reset();
  m_services = std::make_unique<services::HostServices>(Options());
}

void ServicesTest::WritePolicyFile(const std::string& a_name, const std::string& a_text) {
  const std::filesystem::path path = m_policy / a_name;
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::file_time_type before{};
  std::error_code error;
  if (std::filesystem::exists(path, error)) before = std::filesystem::last_write_time(path, error);
  {
    // The inner block closes the stream before the file time is read; a later flush could change
    // the time again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << a_text;
  }
  // Two edits within one clock tick must still look different.
  const auto after = std::filesystem::last_write_time(path, error);
  if (after <= before) std::filesystem::last_write_time(path, before + std::chrono::seconds(1), error);
}

void ServicesTest::RemovePolicyFile(const std::string& a_name) { std::filesystem::remove(m_policy / a_name); }

std::vector<std::string> ServicesTest::LogLines(services::LogKind a_kind) const {
  std::vector<std::string> lines;
  // A log that was never written opens as a failed stream and gives an empty list, not an error.
  std::ifstream in(m_services->LogFolder() / [&] {
    switch (a_kind) {
      case services::LogKind::kTransactions:
        return "transactions.jsonl";
      case services::LogKind::kUrlFilter:
        return "url-filter.jsonl";
      case services::LogKind::kDownloads:
        return "downloads.jsonl";
      case services::LogKind::kErrors:
        return "errors.jsonl";
      case services::LogKind::kFeedback:
        return "feedback.jsonl";
      case services::LogKind::kChecks:
        return "checks.jsonl";
    }
    return "";
  }());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<uint8_t> ServicesTest::Ask(int32_t a_component, int32_t a_type, const void* a_record, uint32_t a_size,
                                       int32_t* a_result) {
  const XrsmHandle handle = table().OpenComponent(XRSM_KIND_CONTEXT, a_component);
  EXPECT_NE(handle, 0u) << "component " << a_component;
  ComponentRequest request{};
  request.type = a_type;
  request.version = XRSM_REQUEST_VERSION;
  request.size = a_size;
  request.record = a_record;
  ComponentOutput output{};
  const int32_t result = table().CallComponent(handle, &request, &output);
  if (a_result != nullptr) *a_result = result;
  std::vector<uint8_t> answer;
  if (output.data != nullptr) {
    // Copied before FreeOutput ends the answer's life. Pointers inside the copied record are not
    // followed, so they are stale once Ask returns.
    answer.assign(static_cast<const uint8_t*>(output.data), static_cast<const uint8_t*>(output.data) + output.size);
  }
  table().FreeOutput(handle, &output);
  table().CloseComponent(handle);
  return answer;
}

bool HasField(const std::string& a_line, const std::string& a_key, const std::string& a_value) {
  const std::string field = "\"" + a_key + "\":" + a_value;
  for (size_t at = a_line.find(field); at != std::string::npos; at = a_line.find(field, at + 1)) {
    const size_t end = at + field.size();
    // The value must end here: with key "count" and value 1, "count":12 is passed over because a 2
    // follows, while "count":1} matches.
    if (end < a_line.size() && (a_line[end] == ',' || a_line[end] == '}')) return true;
  }
  return false;
}

std::vector<std::string> Records(const std::vector<std::string>& a_lines, const std::string& a_record) {
  std::vector<std::string> found;
  for (const std::string& line : a_lines) {
    if (HasField(line, "record", "\"" + a_record + "\"")) found.push_back(line);
  }
  return found;
}

}  // namespace xrsm::servicestest

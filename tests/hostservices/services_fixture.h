// The fixture of the host services tests: a private copy of a policy folder
// that a test may edit, a runtime folder, the services over them, and
// helpers that call the slots as the module does and read the logs back.
//
// TearDown checks what every test must leave behind: no open component
// handle, no answer FreeOutput never released, no live host block and no
// bad free.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/log_folder.h"
#include "hostkit/temp_folder.h"
#include "xrsm/xrsm.h"

namespace xrsm::servicestest {

// The policies kept for the tests, and the example policy.
std::filesystem::path TestPolicy(const std::string& a_name);
std::filesystem::path ExamplePolicy();

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Copies a policy folder into the test's own folder (policy()), so the
  // test can edit it, and starts the services over the copy.
  void Start(const std::filesystem::path& a_source = TestPolicy("policy"));
  // Copies without starting, for tests that expect the start to fail.
  void CopyPolicy(const std::filesystem::path& a_source);
  services::ServicesOptions Options() const;
  // The clock the services' file-time look goes by; tests move it on.
  std::chrono::steady_clock::time_point clockNow{};
  void Stop() { m_services.reset(); }
  // Stops and starts the services again over the same copy and runtime folder.
  void Restart();

  services::HostServices& services() { return *m_services; }
  const HostInterface& table() { return *m_services->Table(); }
  const std::filesystem::path& policy() const { return m_policy; }
  std::string runtime() const { return m_root.path() + "/run"; }

  // Writes (or replaces) a file of the policy copy; its time is moved on,
  // so a look at the file times sees the change even within one tick.
  void WritePolicyFile(const std::string& a_name, const std::string& a_text);
  void RemovePolicyFile(const std::string& a_name);

  // The lines of one log, each a JSON text.
  std::vector<std::string> LogLines(services::LogKind a_kind) const;

  // One component call, as the module makes it: open, call, copy the
  // answer, release it, close. The result code of CallComponent goes to
  // *a_result when given.
  std::vector<uint8_t> Ask(int32_t a_component, int32_t a_type, const void* a_record, uint32_t a_size,
                           int32_t* a_result = nullptr);

 private:
  hostkit::TempFolder m_root{"xrsm-services-"};
  std::filesystem::path m_policy;
  std::unique_ptr<services::HostServices> m_services;
};

// True when a_line holds "a_key":a_value with a_value given as JSON text
// ("\"text\"", "12", "true").
bool HasField(const std::string& a_line, const std::string& a_key, const std::string& a_value);
// The lines that hold "record":"a_record".
std::vector<std::string> Records(const std::vector<std::string>& a_lines, const std::string& a_record);

}  // namespace xrsm::servicestest

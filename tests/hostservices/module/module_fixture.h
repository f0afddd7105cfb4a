// The fixture of the host tests that drive the real libxrsm.so through the
// host services over a copy of the example policy, as a proxy drives it:
// the library loaded, XrsmInit with the services' table, contexts opened
// with the components the policy offers, transactions scanned phase by
// phase in the services' own host memory, and a clean stop. TearDown (with
// the services fixture's) checks that every context, handle, answer and
// host block came back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/loader.h"
#include "hostkit/message.h"
#include "services_fixture.h"

namespace xrsm::servicestest {

// One transaction through its scan events. The record is the host's; the
// module gives it back after every event and keeps its marks in it, so the
// host turns the same record from request to response and sets each phase.
class ScannedTransaction {
 public:
  ScannedTransaction(const hostkit::HostMemory& a_memory, const std::string& a_url, std::string_view a_request,
                     const char* a_address = nullptr);
  ~ScannedTransaction();
  ScannedTransaction(const ScannedTransaction&) = delete;
  ScannedTransaction& operator=(const ScannedTransaction&) = delete;

  // Scans the message in the phase given (the module's marks stay).
  int32_t Scan(const hostkit::ModuleExports& a_module, XrsmContext a_context, uint32_t a_phase,
               uint32_t a_extraFlags = 0);
  // Swaps the message for another: the response, or the request with its body.
  void SetMessage(std::string_view a_text, int32_t a_direction);

  std::string Text() const { return hostkit::ReadMessageText(m_record->pieces); }
  std::optional<std::string> Body() const { return hostkit::ReadBody(m_record->pieces); }
  // The start line and headers, without their line ends.
  std::vector<std::string> Lines() const;
  XrsmTransactionRecord& record() { return *m_record; }

 private:
  hostkit::HostMemory m_memory;
  XrsmTransactionRecord* m_record = nullptr;
};

class ModuleServicesTest : public ServicesTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  const hostkit::ModuleExports& module() const { return m_library->exports(); }
  int32_t Init();
  // Frees the fixture's contexts and the module's pool, then XrsmExit.
  void Exit();
  // XrsmExit, then the services stopped and started again over the same
  // folders, then XrsmInit: a proxy restarted in one process.
  void RestartAll();
  // A context with the components the policy offers; freed at TearDown.
  XrsmContext Context();

  std::vector<std::string> ModuleErrors() { return Records(LogLines(services::LogKind::kErrors), "module-error"); }
  hostkit::HostMemory Memory() { return {table().Allocate, table().Free}; }

  // Scans the header phase of one request in a fresh context; the flow
  // result, and the message the module gave back as text.
  struct Scanned {
    int32_t result = XRSM_FLOW_FAILED;
    std::string message;
  };
  Scanned ScanRequest(const std::string& a_url, const std::string& a_host, const char* a_address = nullptr,
                      uint32_t a_flags = 0);

  // The text of a file of the policy copy, and the copy edited: a_from
  // replaced by a_to (which must be there), then the services reloaded.
  std::string PolicyFile(const std::string& a_name) const;
  void EditPolicy(const std::string& a_name, const std::string& a_from, const std::string& a_to);

 private:
  std::unique_ptr<hostkit::ModuleLibrary> m_library;
  bool m_initialised = false;
  std::vector<XrsmContext> m_contexts;
};

// A request's text: the request line with the URL's path, the Host header
// and a_headers (each ending in CR LF), then the empty line and a_body.
std::string RequestText(const std::string& a_method, const std::string& a_url, const std::string& a_headers = "",
                        const std::string& a_body = "");
// What a browser makes of a link written into a page.
std::string UnescapeHtml(std::string a_text);
// The text of a_page between a_open and the next a_close; nullopt without them.
std::optional<std::string> Between(const std::string& a_page, std::string_view a_open, std::string_view a_close);

}  // namespace xrsm::servicestest

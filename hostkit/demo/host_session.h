// One whole host session against the loaded module, in the steps a proxy
// takes: start the host services over the demo policy, start the module,
// open a context for a connection, scan one transaction (request, then
// response headers and body) and the transactions that show one behaviour
// each, free the context, stop the module, and account for every host
// block and handle. Every answer comes from the host services. Each step
// is one demo section; a step that cannot run because an earlier one failed
// says so.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "hostkit/demo/demo_host.h"
#include "hostkit/loader.h"
#include "hostkit/settings.h"
#include "xrsm/exports.h"

namespace xrsm::demo {

class HostSession {
 public:
  HostSession(std::filesystem::path a_policyFolder, std::filesystem::path a_templateFolder);
  ~HostSession();

  // Shows the policy's module.conf as the settings blocks it encodes.
  bool LoadSettings(const hostkit::ModuleLibrary& a_library);
  bool StartHost(const hostkit::ModuleLibrary& a_library);
  bool Init(const hostkit::ModuleLibrary& a_library);
  bool CreateContext(const hostkit::ModuleLibrary& a_library);
  bool ScanRequest(const hostkit::ModuleLibrary& a_library);
  bool ScanResponseHeaders(const hostkit::ModuleLibrary& a_library);
  bool ScanResponseBody(const hostkit::ModuleLibrary& a_library);
  // A request the URL filter refuses: the module answers it with a page.
  bool ScanRefusedRequest(const hostkit::ModuleLibrary& a_library);
  // The same URL refused again: the feedback queue counts the repeat
  // instead of sending another record.
  bool ScanRepeatedRefusal(const hostkit::ModuleLibrary& a_library);
  // A refused page's approval link followed with the challenge's answer:
  // the request passes without a rating and the services keep its URL in
  // their approved list.
  bool FollowApprovalLink(const hostkit::ModuleLibrary& a_library);
  // The approved URL asked for again: the services let it pass unrated.
  bool ScanApprovedRequest(const hostkit::ModuleLibrary& a_library);
  // A rating the URL filter answers later: the request goes on at once and
  // the answer is applied in the transaction's connection phase.
  bool ScanPendingRating(const hostkit::ModuleLibrary& a_library);
  // Two redirects before a download: the module remembers where the chain
  // began, and its report of the download names it.
  bool ScanRedirectChain(const hostkit::ModuleLibrary& a_library);
  // Frees the context and stops the module, whatever came before.
  bool Stop(const hostkit::ModuleLibrary& a_library);
  // The feedback records the services received, as they decoded them.
  bool ShowFeedback(const hostkit::ModuleLibrary& a_library);
  // Frees the host's own record and checks that nothing is left over.
  bool Account(const hostkit::ModuleLibrary& a_library);

 private:
  bool Scan(const hostkit::ModuleLibrary& a_library, const char* a_phase);
  // The refused URL whose approval link the demo follows.
  static std::string ApprovedUrl();
  size_t FeedbackRecords() const;
  // Scans a_record (which the module may replace) and prints what changed;
  // the flow result goes to a_result.
  bool ScanRecord(const hostkit::ModuleLibrary& a_library, const char* a_phase, XrsmTransactionRecord*& a_record,
                  int32_t* a_result = nullptr);

  std::filesystem::path m_policyFolder;
  std::filesystem::path m_templateFolder;
  std::optional<hostkit::ModuleSettings> m_settings;
  std::unique_ptr<DemoHost> m_host;
  bool m_initialised = false;
  XrsmContext m_context = 0;
  XrsmTransactionRecord* m_record = nullptr;  // one transaction, request then response
};

}  // namespace xrsm::demo

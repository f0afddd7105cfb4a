// The component slots: OpenComponent, CloseComponent, CallComponent and
// FreeOutput for the URL filter (4), posted content (8), the destination
// check (128), the content check (512) and header rewriting (1024).
//
// A handle keeps the policy that was in force when it was opened, so a
// context answers by one policy for its whole life and an edited policy
// reaches the contexts created after the reload. Every request is checked
// (type, version, record size, pointers) before it is read; a bad one gets
// -3 and an entry in the error log. Every answer is one block recorded
// with its handle (ComponentOutputs), so FreeOutput releases it exactly
// once.
//
// Any thread may call any slot; one handle's calls may come from several
// threads, the content check's piece memory is guarded per handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/component_outputs.h"
#include "xrsm/components.h"
#include "xrsm/host_interface.h"

namespace xrsm::services {

class ApprovedLists;
class LogFolder;
class Policy;

class Components {
 public:
  Components(LogFolder& a_logs, ApprovedLists& a_approved) : m_logs(a_logs), m_approved(a_approved) {}

  // 0 for a component the services do not serve.
  XrsmHandle Open(int32_t a_kind, int32_t a_component, std::shared_ptr<const Policy> a_policy);
  void Close(XrsmHandle a_handle);
  int32_t Call(XrsmHandle a_handle, const ComponentRequest* a_request, ComponentOutput* a_output);
  void FreeOutput(XrsmHandle a_handle, ComponentOutput* a_output);

  size_t OpenHandles() const;
  size_t OutstandingOutputs() const noexcept { return m_outputs.Outstanding(); }

 private:
  struct Handle {
    XrsmHandle id = 0;
    int32_t kind = 0;
    int32_t component = 0;
    std::shared_ptr<const Policy> policy;
    std::mutex mutex;      // guards the content check's memory below
    std::string lastUrl;   // the last URL piece, to name a finding in a response body
    // The last body the engine found clean (up to kRememberedCleanBytes): a
    // held message is checked in its body phase and again, the same bytes,
    // when its body is complete, and the engine's verdict on the same bytes
    // does not change.
    std::string lastClean;
  };
  static constexpr size_t kRememberedCleanBytes = 256 * 1024;

  std::shared_ptr<Handle> Find(XrsmHandle a_handle) const;
  int32_t Refuse(const Handle& a_handle, const std::string& a_problem);
  int32_t RateUrl(Handle& a_handle, const ComponentRequest& a_request, ComponentOutput& a_output);
  int32_t CheckDestination(Handle& a_handle, const ComponentRequest& a_request, ComponentOutput& a_output);
  int32_t CheckPostedContent(Handle& a_handle, const ComponentRequest& a_request, ComponentOutput& a_output);
  int32_t CheckContent(Handle& a_handle, const ComponentRequest& a_request);
  int32_t RewriteHeaders(Handle& a_handle, const ComponentRequest& a_request, ComponentOutput& a_output);

  LogFolder& m_logs;
  ApprovedLists& m_approved;
  ComponentOutputs m_outputs;
  mutable std::mutex m_mutex;  // guards the handle map
  std::unordered_map<XrsmHandle, std::shared_ptr<Handle>> m_handles;
  std::atomic<XrsmHandle> m_nextHandle{0x5e0001};
};

}  // namespace xrsm::services

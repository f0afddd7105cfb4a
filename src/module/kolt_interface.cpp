/*
 * Keeps one client object and the result of its registration for the whole process. The free
 * functions hold the mutex while they create, call and destroy that object; its own methods take
 * no lock.
 */
#include "module/kolt_interface.h"

#include <memory>
#include <mutex>
#include <new>

#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("module/kolt_interface");

namespace Vantle {
namespace {

// Context set-up runs on many host threads at once, so creation and
// teardown of the one object happen under this lock.
struct ProcessRegistration {
  std::mutex mutex;
  // Non-null once registration has been attempted, even if it failed; result then holds the
  // answer.
  std::unique_ptr<CKoltInterface> client;
  int32_t result = 0;
};

ProcessRegistration& Registration() noexcept {
  // Built on first use, which C++ makes safe when several threads arrive together.
  static ProcessRegistration registration;
  return registration;
}

}  // namespace

XrsmPlatformClient CKoltInterface::ClientRecord() noexcept {
  XrsmPlatformClient record{};
  record.clientId = XRSM_PLATFORM_CLIENT_ID;
  return record;
}

int32_t CKoltInterface::Register() noexcept {
  if (!m_host.IsPlatformAvailable()) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 1);
    return XRSM_E_FAILED;
  }
  const XrsmPlatformClient record = ClientRecord();
  const int32_t result = m_host.table()->RegisterClient(&record, XRSM_PLATFORM_REGISTER_ONE);
  if (result < 0) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 2, result);
    return XRSM_E_PLATFORM;
  }
  // Set only after the platform has accepted, so Unregister skips a refused client. Any result
  // from 0 up counts as accepted and is answered as XRSM_OK.
  m_registered = 1;
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 3, result);
  return XRSM_OK;
}

void CKoltInterface::Unregister() noexcept {
  if (m_registered == 0) return;
  // Never call through a slot the host has cleared since registering.
  if (m_host.IsPlatformAvailable()) {
    const XrsmPlatformClient record = ClientRecord();
    const int32_t result = m_host.table()->UnregisterClient(&record, XRSM_PLATFORM_REGISTER_ONE);
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 4, result);
  }
  // Cleared even when the platform is no longer available, so a second call does nothing.
  m_registered = 0;
}

int32_t RegisterWithPlatform(const Host& a_host) noexcept {
  ProcessRegistration& registration = Registration();
  std::lock_guard lock(registration.mutex);
  if (registration.client != nullptr) return registration.result;
  registration.client.reset(new (std::nothrow) CKoltInterface(a_host));
  // The slot stays empty here, so the next call tries again, unlike after a refusal.
  if (registration.client == nullptr) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 5);
    return XRSM_E_NO_MEMORY;
  }
  registration.result = registration.client->Register();
  return registration.result;
}

void UnregisterFromPlatform() noexcept {
  ProcessRegistration& registration = Registration();
  std::lock_guard lock(registration.mutex);
  if (registration.client == nullptr) return;
  // Must come before the reset: the destructor does not unregister.
  registration.client->Unregister();
  registration.client.reset();
  registration.result = 0;
}

}  // namespace Vantle

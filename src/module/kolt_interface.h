// The module's registration with the host's scanning platform: one client
// record (XRSM_PLATFORM_CLIENT_ID) registered once per process, at the first context
// set-up that finds the platform offered, and unregistered when the module
// exits.
#pragma once

#include <cstdint>

#include "support/host.h"
#include "xrsm/host_interface.h"

namespace Vantle {

class CKoltInterface {
 public:
  explicit CKoltInterface(const Host& a_host) noexcept : m_host(a_host) {}
  CKoltInterface(const CKoltInterface&) = delete;
  CKoltInterface& operator=(const CKoltInterface&) = delete;
  virtual ~CKoltInterface() = default;

  // 0 once registered; -1 when the host does not offer the platform; -45
  // (traced) when the platform refuses the client.
  int32_t Register() noexcept;
  // Withdraws a successful registration, once.
  void Unregister() noexcept;
  bool IsRegistered() const noexcept { return m_registered != 0; }

  // The record both calls pass: the client id, the rest zero.
  static XrsmPlatformClient ClientRecord() noexcept;

 private:
  Host m_host;
  uint32_t m_registered = 0;
};

// The process-wide registration. The first call creates the one
// CKoltInterface and registers it; later calls, from any thread, answer
// that first result without calling the platform again: a refused
// registration is not retried.
int32_t RegisterWithPlatform(const Host& a_host) noexcept;

// Unregisters when registered, then destroys the process-wide object, so
// that a later start registers afresh.
void UnregisterFromPlatform() noexcept;

}  // namespace Vantle

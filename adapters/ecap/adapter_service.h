// The two eCAP services Squid loads from libxrsm_ecap.so: one for request
// modification (reqmod_precache) and one for response modification
// (respmod_precache). Both run on the one scan runtime; the options of
// their ecap_service lines (see AdapterOptions) start it, and a later
// configure round (squid -k reconfigure, SIGHUP) reloads the policy.
#pragma once

#include <libecap/adapter/service.h>

#include <cstdint>
#include <memory>
#include <string>

#include "adapter_options.h"
#include "scan_xaction.h"

namespace xrsm::ecap {

class ScanRuntime;

class AdapterService : public libecap::adapter::Service {
 public:
  explicit AdapterService(Direction a_direction) : m_direction(a_direction) {}

  std::string uri() const override;
  std::string tag() const override;
  void describe(std::ostream& a_out) const override;

  // Throw std::runtime_error when the options are wrong or the runtime
  // cannot start: Squid then names the problem and, for an essential
  // service, does not start.
  void configure(const libecap::Options& a_config) override;
  void reconfigure(const libecap::Options& a_config) override;

  void start() override {}
  void stop() override {}
  void retire() override;

  bool wantsUrl(const char*) const override { return true; }
  MadeXactionPointer makeXaction(libecap::host::Xaction* a_host) override;

  static constexpr const char* kRequestUri = "ecap://xrsm.invalid/scan/request";
  static constexpr const char* kResponseUri = "ecap://xrsm.invalid/scan/response";

 private:
  Direction m_direction;
  uint64_t m_round = 0;
  std::weak_ptr<ScanRuntime> m_runtime;
};

}  // namespace xrsm::ecap

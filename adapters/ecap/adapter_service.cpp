/*
 * Registers one request service and one response service with libecap when the library is loaded,
 * and connects both to a ScanRuntime. Configuring collects the options, parses them and acquires
 * the runtime; each transaction then gets a ScanXaction that shares ownership of it. The service
 * itself holds only a weak pointer, so it never keeps the runtime alive. Making a transaction
 * therefore fails with an exception before a successful configure, after retire, or once the
 * runtime is gone.
 */
#include "adapter_service.h"

#include <libecap/common/area.h>
#include <libecap/common/autoconf.h>
#include <libecap/common/name.h>
#include <libecap/common/named_values.h>
#include <libecap/common/options.h>
#include <libecap/common/registry.h>

#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "scan_runtime.h"

namespace xrsm::ecap {
namespace {

class OptionCollector : public libecap::NamedValueVisitor {
 public:
  void visit(const libecap::Name& a_name, const libecap::Area& a_value) override {
    // An area without data has a null start, which must not reach the string constructor, so it
    // becomes an empty value.
    pairs.emplace_back(a_name.image(), a_value.start == nullptr ? std::string() : std::string(a_value.start, a_value.size));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
};

}  // namespace

std::string AdapterService::uri() const {
  return m_direction == Direction::kRequest ? kRequestUri : kResponseUri;
}

std::string AdapterService::tag() const { return "xrsm-ecap-1"; }

void AdapterService::describe(std::ostream& a_out) const {
  a_out << "xrsm " << (m_direction == Direction::kRequest ? "request" : "response") << " scanning";
}

void AdapterService::configure(const libecap::Options& a_config) {
  OptionCollector collector;
  a_config.visitEachOption(collector);
  const AdapterOptions options = AdapterOptions::FromPairs(collector.pairs);
  std::string problem;
  // The round is counted before the call, so the first configure passes 1 and each later one a
  // higher number, even after a failed attempt.
  std::shared_ptr<ScanRuntime> runtime = ScanRuntime::Acquire(options, ++m_round, &problem);
  if (!runtime) {
    SayToHost("xrsm: cannot start: " + problem, true);
    throw std::runtime_error("xrsm cannot start: " + problem);
  }
  // Reached only on success; a failed configure throws earlier and leaves the previous pointer in
  // place.
  m_runtime = runtime;
}

void AdapterService::reconfigure(const libecap::Options& a_config) { configure(a_config); }

void AdapterService::retire() { m_runtime.reset(); }

AdapterService::MadeXactionPointer AdapterService::makeXaction(libecap::host::Xaction* a_host) {
  std::shared_ptr<ScanRuntime> runtime = m_runtime.lock();
  if (!runtime) throw std::runtime_error("xrsm is not running");
  return MadeXactionPointer(new ScanXaction(a_host, m_direction, std::move(runtime)));
}

// Squid finds the services when it loads the library.
static const bool kRegistered =
    libecap::RegisterVersionedService(new AdapterService(Direction::kRequest), LIBECAP_VERSION) &&
    libecap::RegisterVersionedService(new AdapterService(Direction::kResponse), LIBECAP_VERSION);

}  // namespace xrsm::ecap

// An eCAP adapter that scans nothing: each transaction hands Squid back its
// virgin message at once. Squid loaded with it measures what adaptation
// itself costs Squid (two eCAP transactions for each client transaction),
// the floor under any adapter's figure beside Squid alone.
#include <libecap/common/autoconf.h>
#include <libecap/adapter/service.h>
#include <libecap/adapter/xaction.h>
#include <libecap/common/area.h>
#include <libecap/common/name.h>
#include <libecap/common/named_values.h>
#include <libecap/common/options.h>
#include <libecap/common/registry.h>
#include <libecap/host/xaction.h>

#include <ostream>
#include <string>

namespace {

class PassXaction final : public libecap::adapter::Xaction {
 public:
  explicit PassXaction(libecap::host::Xaction* a_host) : m_host(a_host) {}

  void start() override {
    libecap::host::Xaction* host = m_host;
    m_host = nullptr;  // Squid may end the transaction inside useVirgin
    host->useVirgin();
  }
  void stop() override { m_host = nullptr; }
  void abDiscard() override {}
  void abMake() override {}
  void abMakeMore() override {}
  void abStopMaking() override {}
  libecap::Area abContent(libecap::size_type, libecap::size_type) override { return {}; }
  void abContentShift(libecap::size_type) override {}
  void noteVbContentDone(bool) override {}
  void noteVbContentAvailable() override {}
  const libecap::Area option(const libecap::Name&) const override { return {}; }
  void visitEachOption(libecap::NamedValueVisitor&) const override {}

 private:
  libecap::host::Xaction* m_host;
};

class PassService final : public libecap::adapter::Service {
 public:
  explicit PassService(std::string a_mode) : m_mode(std::move(a_mode)) {}

  std::string uri() const override { return "ecap://xrsm.invalid/pass/" + m_mode; }
  std::string tag() const override { return "1"; }
  void describe(std::ostream& a_out) const override { a_out << "pass-through " << m_mode << " service"; }
  void configure(const libecap::Options&) override {}
  void reconfigure(const libecap::Options&) override {}
  bool wantsUrl(const char*) const override { return true; }
  MadeXactionPointer makeXaction(libecap::host::Xaction* a_host) override {
    return MadeXactionPointer(new PassXaction(a_host));
  }

 private:
  std::string m_mode;
};

const bool g_registered = libecap::RegisterVersionedService(new PassService("request")) &&
                          libecap::RegisterVersionedService(new PassService("response"));

}  // namespace

// The real libxrsm.so driven through the host services over the example
// policy, as a proxy drives it: start-up with the policy's settings,
// contexts opened with the components the policy offers, a policy edit that
// reaches new contexts through IsConfigChanged, and a clean stop with every
// block, handle and answer given back.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "hostkit/loader.h"
#include "services_fixture.h"

namespace xrsm::servicestest {
namespace {

class ModuleServicesTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    std::string error;
    m_library = hostkit::ModuleLibrary::TryLoad(XRSM_MODULE_PATH, &error);
    ASSERT_NE(m_library, nullptr) << error;
    Start(ExamplePolicy());
  }

  void TearDown() override {
    if (m_initialised) {
      module().XrsmFreeContext(XRSM_DRAIN_CONTEXTS);
      EXPECT_EQ(module().XrsmExit(0), XRSM_OK);
    }
    m_library.reset();
    ServicesTest::TearDown();
  }

  const hostkit::ModuleExports& module() const { return m_library->exports(); }

  int32_t Init() {
    m_initialised = true;
    return module().XrsmInit(services().Table());
  }

  std::vector<std::string> ModuleErrors() { return Records(LogLines(services::LogKind::kErrors), "module-error"); }

 private:
  std::unique_ptr<hostkit::ModuleLibrary> m_library;
  bool m_initialised = false;
};

TEST_F(ModuleServicesTest, StartsWithThePolicyAndOpensTheComponentsItOffers) {
  ASSERT_EQ(Init(), XRSM_OK);

  const XrsmContextRecord record = services().PrepareContext();
  EXPECT_EQ(record.components, static_cast<uint32_t>(XRSM_CONTEXT_URL_FILTER | XRSM_CONTEXT_POSTED_CONTENT |
                                                     XRSM_CONTEXT_DESTINATION | XRSM_CONTEXT_DOWNLOAD_SCAN |
                                                     XRSM_CONTEXT_CONTENT_CHECK | XRSM_CONTEXT_HEADER_REWRITE));
  const XrsmContext first = module().XrsmCreateContext(&record);
  ASSERT_NE(first, 0u);
  // One handle per component the context consults; download scanning needs none.
  EXPECT_EQ(services().OpenHandles(), 5u);
  const XrsmContext second = module().XrsmCreateContext(&record);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(services().OpenHandles(), 10u);
  module().XrsmFreeContext(first);
  module().XrsmFreeContext(second);
  module().XrsmFreeContext(XRSM_DRAIN_CONTEXTS);
  EXPECT_EQ(services().OpenHandles(), 0u);
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

TEST_F(ModuleServicesTest, APolicyEditReachesTheNextContextThroughTheChangeMarks) {
  std::string conf;
  {
    std::ifstream in(policy() / "module.conf");
    conf.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto replace = [&](const std::string& a_from, const std::string& a_to) {
    const size_t at = conf.find(a_from);
    ASSERT_NE(at, std::string::npos) << a_from;
    conf.replace(at, a_from.size(), a_to);
  };
  replace("header_rewrite = on", "header_rewrite = off");
  WritePolicyFile("module.conf", conf);
  Restart();
  ASSERT_EQ(Init(), XRSM_OK);

  // The switch is off: a context that asks for header rewriting fails.
  XrsmContextRecord record = services().PrepareContext(XRSM_CONTEXT_HEADER_REWRITE);
  EXPECT_EQ(module().XrsmCreateContext(&record), 0u);

  replace("header_rewrite = off", "header_rewrite = on");
  WritePolicyFile("module.conf", conf);
  services().RequestReload();
  record = services().PrepareContext(XRSM_CONTEXT_HEADER_REWRITE);
  const XrsmContext context = module().XrsmCreateContext(&record);
  EXPECT_NE(context, 0u) << "the module re-read the switch the services marked as changed";
  EXPECT_EQ(services().OpenHandles(), 1u);
  module().XrsmFreeContext(context);
}

TEST_F(ModuleServicesTest, AFullRereadAfterAMainBlockEditStillStartsContexts) {
  ASSERT_EQ(Init(), XRSM_OK);
  std::string conf;
  {
    std::ifstream in(policy() / "module.conf");
    conf.assign(std::istreambuf_iterator<char>(in), {});
  }
  conf += "\n# edited\n";
  conf.replace(conf.find("history_max_entries = 200"), 25, "history_max_entries = 300");
  WritePolicyFile("module.conf", conf);
  services().RequestReload();
  const XrsmContextRecord record = services().PrepareContext();
  EXPECT_EQ(record.reload, 1);
  const XrsmContext context = module().XrsmCreateContext(&record);
  EXPECT_NE(context, 0u);
  module().XrsmFreeContext(context);
  EXPECT_EQ(ModuleErrors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace xrsm::servicestest

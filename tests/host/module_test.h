// The fixture for tests that drive the built libxrsm.so as a proxy does:
// the library is loaded with dlopen through the host kit's loader, the
// fake host stands behind the HostInterface, and each test gets a module
// of its own.
//
// Each test loads the library afresh in SetUp and unloads it in TearDown.
// Nothing in the module pins it (no RTLD_NODELETE, no unique symbols:
// protobuf and libarchive are linked in hidden), so dlclose really unloads
// it and the next test starts from the state the library has when a
// process first loads it (the ModuleUnloadsWhenClosed test checks this).
// Under ctest every test runs in a process of its own anyway.
//
// TearDown finishes the module's life in the order a host must: it frees
// the contexts the test created through CreateContext and did not free,
// calls XrsmExit when the test called XrsmInit and did not exit, and
// only then unloads the library and checks the fake host for faults.
#pragma once

#include <memory>
#include <set>

#include "fakehost/fake_host_test.h"
#include "hostkit/loader.h"
#include "hostkit/settings.h"

namespace xrsm::hosttest {

// The library under test (the build's libxrsm.so).
inline constexpr const char* kModulePath = XRSM_MODULE_PATH;

class ModuleTest : public fakehost::FakeHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  const hostkit::ModuleExports& module() const { return m_library->exports(); }
  hostkit::ModuleLibrary& library() const { return *m_library; }

  // Serves the settings and calls XrsmInit with the fake host's table.
  int32_t Init(const hostkit::ModuleSettings& a_settings = {});
  // XrsmExit, once; TearDown calls it when the test did not.
  int32_t Exit();
  // XrsmCreateContext, remembering the context so that TearDown frees it.
  XrsmContext CreateContext(const XrsmContextRecord& a_record);
  void FreeContext(XrsmContext a_context);

 private:
  std::unique_ptr<hostkit::ModuleLibrary> m_library;
  bool m_initialised = false;
  std::set<XrsmContext> m_contexts;
};

}  // namespace xrsm::hosttest

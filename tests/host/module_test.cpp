#include "module_test.h"

#include <string>

namespace xrsm::hosttest {

void ModuleTest::SetUp() {
  FakeHostTest::SetUp();
  std::string error;
  m_library = hostkit::ModuleLibrary::TryLoad(kModulePath, &error);
  ASSERT_NE(m_library, nullptr) << error;
}

void ModuleTest::TearDown() {
  if (m_library != nullptr) {
    for (XrsmContext context : m_contexts) module().XrsmFreeContext(context);
    m_contexts.clear();
    if (m_initialised) Exit();
    m_library.reset();
  }
  FakeHostTest::TearDown();
}

int32_t ModuleTest::Init(const hostkit::ModuleSettings& a_settings) {
  fake.ServeSettings(a_settings);
  // A failed start-up leaves what it started running, so TearDown calls
  // XrsmExit after any XrsmInit, as a careful host does before unloading.
  m_initialised = true;
  return module().XrsmInit(fake.Table());
}

int32_t ModuleTest::Exit() {
  m_initialised = false;
  return module().XrsmExit(0);
}

XrsmContext ModuleTest::CreateContext(const XrsmContextRecord& a_record) {
  const XrsmContext context = module().XrsmCreateContext(&a_record);
  if (context != 0) m_contexts.insert(context);
  return context;
}

void ModuleTest::FreeContext(XrsmContext a_context) {
  m_contexts.erase(a_context);
  module().XrsmFreeContext(a_context);
}

}  // namespace xrsm::hosttest

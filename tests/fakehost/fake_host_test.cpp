#include "fakehost/fake_host_test.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace xrsm::fakehost {

void FakeHostTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "xrsm-host-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot create a data folder from " << pattern;
  m_dataFolder = pattern;
  fake.SetDataFolder(m_dataFolder.string());
  fake.Activate();
}

void FakeHostTest::TearDown() {
  fake.Deactivate();
  if (m_checkAtTearDown) ExpectNoLeaks();
  if (!m_dataFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dataFolder, ignored);
  }
}

void FakeHostTest::ExpectNoLeaks() {
  for (const auto& problem : fake.Problems()) ADD_FAILURE() << "host fault: " << problem;
}

}  // namespace xrsm::fakehost

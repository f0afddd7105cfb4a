/*
 * Activates a fake host on a fresh folder for each test and checks its faults afterwards.
 */
#include "fakehost/fake_host_test.h"

namespace xrsm::fakehost {

void FakeHostTest::SetUp() {
  ASSERT_FALSE(m_dataFolder.path().empty())
      << "cannot create a data folder in "
      << std::filesystem::temp_directory_path();
  fake.SetDataFolder(m_dataFolder.path());
  fake.Activate();
}

void FakeHostTest::TearDown() {
  // Waits for slot calls in progress, so the check sees their faults too.
  fake.Deactivate();
  if (m_checkAtTearDown)
    ExpectNoLeaks();
}

void FakeHostTest::ExpectNoLeaks() {
  for (const auto &problem : fake.Problems())
    ADD_FAILURE() << "host fault: " << problem;
}

} // namespace xrsm::fakehost

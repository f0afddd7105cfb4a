// The GoogleTest fixture for tests that drive the module through the fake
// host: a fresh, active FakeHost per test, serving a temporary data
// folder, and a check at tear-down that fails the test on every fault the
// host saw (leaked or doubly freed host blocks, answers not given back
// exactly once, handles closed twice).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakehost/fake_host.h"
#include "hostkit/temp_folder.h"

namespace xrsm::fakehost {

// Whether any of the faults (FakeHost::Problems) contains a_text.
inline bool Mentions(const std::vector<std::string>& a_problems, const std::string& a_text) {
  for (const auto& problem : a_problems) {
    if (problem.find(a_text) != std::string::npos) return true;
  }
  return false;
}

class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Fails the test once per fault seen so far; TearDown calls it too.
  void ExpectNoLeaks();
  // The per-test data folder (exists during the test, removed afterwards).
  std::filesystem::path dataFolder() const { return m_dataFolder.path(); }

  FakeHost fake;
  // Tests that provoke host faults on purpose and inspect them clear this
  // (or call fake.ResetProblems()) so that TearDown does not fail.
  bool m_checkAtTearDown = true;

 private:
  hostkit::TempFolder m_dataFolder{"xrsm-host-"};
};

}  // namespace xrsm::fakehost

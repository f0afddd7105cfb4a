// Fixture for tests that hand the module host memory: every block comes from
// the tracking allocator, and each test ends by proving that no block was
// leaked and none was freed twice or without being allocated.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "hostkit/message.h"
#include "hostkit/temp_folder.h"
#include "hostkit/tracking_allocator.h"

namespace xrsm_test {

class HostMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { Tracker().Reset(); }
  void TearDown() override {
    EXPECT_EQ(Tracker().LiveBlocks(), 0u) << "host blocks leaked";
    EXPECT_EQ(Tracker().BadFrees(), 0u) << "host blocks freed twice or never allocated";
    Tracker().Reset();
  }

  static xrsm::hostkit::TrackingAllocator& Tracker() { return xrsm::hostkit::TrackingAllocator::Instance(); }
  static xrsm::hostkit::HostMemory Memory() { return xrsm::hostkit::TrackingAllocator::Memory(); }
};

// A private folder for the files of one test.
class TestFolder : public xrsm::hostkit::TempFolder {
 public:
  TestFolder() : TempFolder("xrsm-test-") {}
};

inline bool FileExists(const std::string& a_path) { return ::access(a_path.c_str(), F_OK) == 0; }

inline std::string ReadFileBytes(const std::string& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace xrsm_test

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

// A private folder for the files of one test, removed with everything in it.
class TestFolder {
 public:
  TestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xrsm-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TestFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string File(const std::string& a_name) const { return m_path + "/" + a_name; }
  std::string Write(const std::string& a_name, const std::string& a_bytes) const {
    const std::string path = File(a_name);
    std::ofstream(path, std::ios::binary) << a_bytes;
    return path;
  }

 private:
  std::string m_path;
};

inline bool FileExists(const std::string& a_path) { return ::access(a_path.c_str(), F_OK) == 0; }

inline std::string ReadFileBytes(const std::string& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace xrsm_test

/*
 * Checks where the module believes it is installed and which version it reports, taking the
 * expected values from the running program's path and from the project's build file.
 */
#include "support/module_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace Vantle {
namespace {

TEST(ModuleFolder, IsTheFolderOfTheFileHoldingTheModuleCode) {
  // Linked statically into this program, the module code lives in the
  // program's own file.
  char self[PATH_MAX] = {};
  ASSERT_NE(::realpath("/proc/self/exe", self), nullptr);
  std::string expected(self);
  // Erasing from just after the last slash keeps that slash, matching the form the module returns.
  expected.erase(expected.rfind('/') + 1);

  const std::string folder = GetModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  char resolved[PATH_MAX] = {};
  ASSERT_NE(::realpath(folder.c_str(), resolved), nullptr);
  // realpath drops the trailing slash, so it is added back before comparing.
  EXPECT_EQ(std::string(resolved) + "/", expected);
}

TEST(ModuleVersion, IsTheProjectVersionInTwoHalves) {
  std::ifstream file(std::string(XRSM_SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << file.rdbuf();
  const std::string content = text.str();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(content, match, std::regex(R"(project\(xrsm\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+))")))
      << "the project declares a four-part version";
  const auto part = [&](int n) { return static_cast<uint32_t>(std::stoul(match[n].str())); };

  // Nonzero start values show that both halves are written.
  uint32_t most = 0xDEADBEEF;
  uint32_t least = 0xDEADBEEF;
  ASSERT_TRUE(GetModuleVersion(&most, &least));
  EXPECT_EQ(most, part(1) << 16 | part(2));
  EXPECT_EQ(least, part(3) << 16 | part(4));

  uint32_t onlyMost = 0;
  EXPECT_TRUE(GetModuleVersion(&onlyMost, nullptr));
  EXPECT_EQ(onlyMost, most);
  EXPECT_TRUE(GetModuleVersion(nullptr, nullptr));
}

}  // namespace
}  // namespace Vantle

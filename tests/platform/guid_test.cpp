/*
 * Checks the layout of generated GUID texts and that 64 of them in a row all differ.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace Vantle::Platform {
namespace {

TEST(NewGuidText, IsARandomVersion4UuidInLowerCase) {
  // The fixed 4 is the version; 8, 9, a or b carries the variant bits.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto text = NewGuidText();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(std::regex_match(*text, shape)) << *text;
    seen.insert(*text);
  }
  EXPECT_EQ(seen.size(), 64u) << "names repeat";
}

}  // namespace
}  // namespace Vantle::Platform

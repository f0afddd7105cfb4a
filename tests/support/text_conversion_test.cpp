/*
 * Checks conversion from UTF-16 to UTF-8 and from code page bytes to UTF-16. Successful calls hand
 * the caller a terminated array to release with delete[]; failed ones set the output to null and
 * report a code through an optional pointer. The shared measure and convert sequence is also run
 * over a scripted converter, to produce failures that real text would not. Because the ANSI code
 * page is fixed at load time, the environment setting is tested by starting this same program
 * again with a changed environment.
 */
#include "support/text_conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "support/hex_text.h"

extern char** environ;

namespace Vantle {
namespace {

struct WideToUtf8Case {
  const char* name;
  std::u16string input;
  std::string expected;
};

TEST(WideToUtf8, ConvertsWithTerminator) {
  // A surrogate without its partner does not fail the conversion. It becomes U+FFFD, which is EF
  // BF BD in UTF-8, and the characters around it are kept.
  const WideToUtf8Case cases[] = {
      {"empty", u"", ""},
      {"ascii", u"abc", "abc"},
      {"latin", u"\u00E9", "\xC3\xA9"},
      {"outside any single-byte code page", u"\u20AC\u3042", "\xE2\x82\xAC\xE3\x81\x82"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"unpaired lead", std::u16string(u"\xD800x"), "\xEF\xBF\xBDx"},
      {"unpaired trail", std::u16string(u"a\xDC00"), "a\xEF\xBF\xBD"},
      {"lead at the end", std::u16string(u"a\xD800"), "a\xEF\xBF\xBD"},
  };
  for (const auto& row : cases) {
    // The starting pointer is never dereferenced; a value that is neither null nor valid shows
    // that the call really stored its own.
    char* output = reinterpret_cast<char*>(1);
    uint32_t error = 12345;
    ASSERT_TRUE(WideToUtf8(row.input.c_str(), &output, &error)) << row.name;
    // Ownership is taken right after the asserted success, so the array is released even if a
    // later assertion leaves the test.
    const std::unique_ptr<char[]> owned(output);
    ASSERT_NE(output, nullptr) << row.name;
    const std::string text(output);
    // Comparing hex makes a failure message show the exact bytes instead of unprintable text.
    EXPECT_EQ(HexText(text.data(), text.size()), HexText(row.expected.data(), row.expected.size())) << row.name;
    EXPECT_EQ(error, 12345u) << row.name << ": success leaves the error code alone";
  }
}

TEST(WideToUtf8, EmptyTextGivesJustTheTerminator) {
  char* output = nullptr;
  ASSERT_TRUE(WideToUtf8(u"", &output));
  const std::unique_ptr<char[]> owned(output);
  EXPECT_EQ(output[0], '\0');
}

TEST(TextConversion, NullArgumentsFailWithInvalidParameter) {
  char* narrow = reinterpret_cast<char*>(1);
  uint32_t error = 0;
  EXPECT_FALSE(WideToUtf8(nullptr, &narrow, &error));
  // The output is reset on failure too, so a caller cannot go on to use or free a stale pointer.
  EXPECT_EQ(narrow, nullptr);
  EXPECT_EQ(error, kConversionInvalidParameter);

  error = 0;
  EXPECT_FALSE(WideToUtf8(u"x", nullptr, &error));
  EXPECT_EQ(error, kConversionInvalidParameter);

  char16_t* wide = reinterpret_cast<char16_t*>(1);
  error = 0;
  EXPECT_FALSE(AnsiToWide(nullptr, &wide, &error));
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(error, kConversionInvalidParameter);

  EXPECT_FALSE(AnsiToWide(nullptr, &wide)) << "the error pointer is optional";
}

struct CodePageCase {
  const char* name;
  uint32_t codePage;
  std::string input;
  std::u16string expected;
};

TEST(CodePageToWide, MapsBytesAsTheCodePageDoes) {
  // The byte E9 appears under three code pages with three outcomes: a replacement character in
  // UTF-8, where it is an incomplete sequence, a Latin letter in 28591 and a Cyrillic one in
  // 28595.
  const CodePageCase cases[] = {
      {"utf-8 empty", 65001, "", u""},
      {"utf-8 text", 65001, "a\xC3\xA9\xE2\x82\xAC", u"a\u00E9\u20AC"},
      {"utf-8 stray byte", 65001, "\xE9", u"\uFFFD"},
      {"latin-1 keeps every byte", 28591, "\xE9\x80", u"\u00E9\u0080"},
      {"iso-8859-5 reads the same byte as cyrillic", 28595, "\xE9", u"\u0449"},
      {"shift-jis", 932, "\x82\xA0", u"\u3042"},
  };
  for (const auto& row : cases) {
    char16_t* output = nullptr;
    uint32_t error = 0;
    ASSERT_TRUE(CodePageToWide(row.codePage, row.input.c_str(), &output, &error)) << row.name << " error " << error;
    const std::unique_ptr<char16_t[]> owned(output);
    EXPECT_EQ(std::u16string(output), row.expected) << row.name;
  }
}

TEST(CodePageToWide, UnknownCodePageFails) {
  char16_t* output = reinterpret_cast<char16_t*>(1);
  uint32_t error = 0;
  EXPECT_FALSE(CodePageToWide(1252, "abc", &output, &error));
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(error, kConversionInvalidParameter);
}

TEST(TextConversion, DirectionsAreNotInverses) {
  // A character outside the single-byte code page survives WideToUtf8; the
  // UTF-8 bytes read back through that code page are its own characters.
  char* utf8 = nullptr;
  ASSERT_TRUE(WideToUtf8(u"\u20AC", &utf8));
  const std::unique_ptr<char[]> ownedUtf8(utf8);
  EXPECT_EQ(std::string(utf8), "\xE2\x82\xAC");
  char16_t* wide = nullptr;
  // Code page 28591 maps each byte to the code point of the same value, so the three UTF-8 bytes
  // of one character come back as three characters.
  ASSERT_TRUE(CodePageToWide(28591, utf8, &wide));
  const std::unique_ptr<char16_t[]> ownedWide(wide);
  EXPECT_EQ(std::u16string(wide), u"\u00E2\u0082\u00AC");
}

// The measure, allocate, convert and compare sequence, over passes that
// misbehave in the ways the platform's converters can.
struct ScriptedPass {
  size_t measured;
  size_t converted;
  int calls = 0;
};

size_t Scripted(const void* a_context, const char*, char16_t* a_output, size_t a_capacity) noexcept {
  auto* script = static_cast<ScriptedPass*>(const_cast<void*>(a_context));
  ++script->calls;
  // A null output marks the measuring pass. The returned size includes the terminator, so 4 stands
  // for three characters and the final zero.
  if (a_output == nullptr) return script->measured;
  for (size_t i = 0; i < a_capacity; ++i) a_output[i] = u'x';
  // This needs a capacity of at least 1. A measured size of 0 ends the sequence after the first
  // pass, so no converting call arrives with 0.
  a_output[a_capacity - 1] = 0;
  return script->converted;
}

TEST(ConvertTwoPass, ReportsEachFailureWithItsCode) {
  struct Row {
    const char* name;
    size_t measured;
    size_t converted;
    bool ok;
    uint32_t error;
    int calls;
  };
  // A second pass that disagrees with the first is treated as bad data, even when it wrote
  // something. In the last row, doubling the element count for two-byte units would wrap around to
  // 0, so the size has to be refused before allocating.
  const Row rows[] = {
      {"both passes agree", 4, 4, true, 0, 2},
      {"second pass shorter", 4, 3, false, kConversionInvalidData, 2},
      {"second pass failed", 4, 0, false, kConversionInvalidData, 2},
      {"measure failed", 0, 0, false, kConversionInvalidParameter, 1},
      {"measured length cannot be allocated", SIZE_MAX, 0, false, kConversionNoMemory, 1},
      {"measured bytes overflow", SIZE_MAX / 2 + 1, 0, false, kConversionNoMemory, 1},
  };
  for (const auto& row : rows) {
    ScriptedPass script{row.measured, row.converted};
    char16_t* output = reinterpret_cast<char16_t*>(1);
    uint32_t error = 0;
    const bool ok = TextConversion::ConvertTwoPass<char, char16_t>(&Scripted, &script, "in", &output, &error);
    // The pointer is adopted on success alone, because a failed call that left the start value in
    // place would otherwise lead to deleting an invalid address.
    const std::unique_ptr<char16_t[]> owned(ok ? output : nullptr);
    EXPECT_EQ(ok, row.ok) << row.name;
    EXPECT_EQ(error, row.error) << row.name;
    EXPECT_EQ(script.calls, row.calls) << row.name;
    if (ok) {
      EXPECT_EQ(std::u16string(output), u"xxx") << row.name;
    } else {
      EXPECT_EQ(output, nullptr) << row.name;
    }
  }
}

// The ANSI code page is fixed when the library loads, so the environment
// setting is checked in a child run of this program.
constexpr char kChildFilter[] = "--gtest_filter=AnsiCodePageChild.*";

TEST(AnsiToWide, DefaultCodePageIsUtf8) {
  // The default can be observed only when the variable was absent at program start.
  if (std::getenv("XRSM_ANSI_CODEPAGE") != nullptr) GTEST_SKIP() << "XRSM_ANSI_CODEPAGE is set";
  EXPECT_EQ(Platform::AnsiCodePage(), 65001u);
  char16_t* output = nullptr;
  ASSERT_TRUE(AnsiToWide("a\xC3\xA9", &output));
  const std::unique_ptr<char16_t[]> owned(output);
  EXPECT_EQ(std::u16string(output), u"a\u00E9");
}

TEST(AnsiCodePageChild, ReadsTheCodePageSetWhenTheProgramStarted) {
  const char* setting = std::getenv("XRSM_ANSI_CODEPAGE");
  // In an ordinary run this test skips itself; it does its work when the parent test below starts
  // the program with the setting in place.
  if (setting == nullptr || std::string(setting) != "28595") GTEST_SKIP() << "runs as a child of AnsiToWide tests";
  EXPECT_EQ(Platform::AnsiCodePage(), 28595u);
  char16_t* output = nullptr;
  ASSERT_TRUE(AnsiToWide("\xE9", &output));
  const std::unique_ptr<char16_t[]> owned(output);
  EXPECT_EQ(std::u16string(output), u"\u0449");
}

TEST(AnsiToWide, UsesTheCodePageTheEnvironmentNamesAtStart) {
  char log[] = "/tmp/xrsm-ansi-child-XXXXXX";
  const int logFile = ::mkstemp(log);
  ASSERT_GE(logFile, 0);
  ::close(logFile);

  // readlink does not write a terminator and returns the length, so the string is cut to that
  // length afterwards.
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  ASSERT_GT(length, 0);
  self.resize(static_cast<size_t>(length));

  // The wanted setting goes in first, and an inherited entry for the same variable is left out, so
  // the child sees a single value for it.
  std::vector<std::string> environment{"XRSM_ANSI_CODEPAGE=28595"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("XRSM_ANSI_CODEPAGE=", 0) != 0) environment.emplace_back(*entry);
  }
  // These pointers refer into the strings of environment, so that vector must not change until the
  // child has been spawned. The list ends with a null pointer, as the call requires.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string filter = kChildFilter;
  char* argv[] = {self.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to the log file so the parent can read the test report; standard error
  // stays shared with the parent.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log, O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number directly, with 0 for success. Without a child there would
  // be nothing to wait for, so the test stops here.
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  std::ifstream in(log);
  std::stringstream output;
  output << in.rdbuf();
  ::unlink(log);
  ASSERT_TRUE(WIFEXITED(status)) << output.str();
  EXPECT_EQ(WEXITSTATUS(status), 0) << output.str();
  // The exit status alone is not enough, because a run in which the test was skipped or the filter
  // matched nothing also exits with 0. The report must show one passed test and no skip.
  EXPECT_NE(output.str().find("[  PASSED  ] 1 test"), std::string::npos) << output.str();
  EXPECT_EQ(output.str().find("SKIPPED"), std::string::npos) << output.str();
}

}  // namespace
}  // namespace Vantle

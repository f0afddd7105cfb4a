// EscapeHtml follows the process's ANSI code page, which is fixed when the
// program starts: the double-byte case runs in a child run of this program
// started with XRSM_ANSI_CODEPAGE=936.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "urlfilter/notification_pages.h"

extern char** environ;

namespace Vantle {
namespace {

constexpr char kChildSetting[] = "XRSM_ANSI_CODEPAGE=936";
constexpr char kChildFilter[] = "--gtest_filter=EscapeHtmlDoubleByteChild.*";

// Both tests branch on this, so one binary serves as parent and as child. An unset variable gives
// a null pointer, which must be tested before strcmp.
bool RunsAsChild() {
  const char* setting = std::getenv("XRSM_ANSI_CODEPAGE");
  return setting != nullptr && std::strcmp(setting, "936") == 0;
}

TEST(EscapeHtmlDoubleByteChild, KeepsTheCharactersOfTheProcessCodePage) {
  if (!RunsAsChild()) GTEST_SKIP() << "runs as a child of EscapeHtmlAnsiCodePage";
  ASSERT_EQ(Platform::AnsiCodePage(), 936u);
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // In code page 936, 0x81 0x40 is one character whose second byte is also ASCII "@", so both
  // bytes stay. In the last row "<" (0x3C) cannot be a second byte, so 0x81 stands alone and "<"
  // is still escaped.
  const Row rows[] = {
      {"characters and markup", "\xD6\xD0\xCE\xC4 <b>", "\xD6\xD0\xCE\xC4&nbsp;&lt;b&gt;"},
      {"second byte in the ASCII range", "\x81\x40\"", "\x81\x40&quot;"},
      {"stray lead byte before markup", "\x81<script>'", "\x81&lt;script&gt;&#39;"},
  };
  for (const Row& row : rows) {
    std::string text = row.text;
    EscapeHtml(text);
    EXPECT_EQ(text, row.expected) << row.name;
  }
}

TEST(EscapeHtmlAnsiCodePage, DoubleByteCodePageSetAtStart) {
  if (RunsAsChild()) GTEST_SKIP() << "the child runs only the child test";
  char log[] = "/tmp/xrsm-escape-child-XXXXXX";
  const int logFile = ::mkstemp(log);
  ASSERT_GE(logFile, 0);
  ::close(logFile);

  std::string self(4096, '\0');
  // readlink writes no terminating NUL and returns the length, so the string is cut to that length
  // below.
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  ASSERT_GT(length, 0);
  self.resize(static_cast<size_t>(length));

  std::vector<std::string> environment{kChildSetting};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited setting is dropped, so that the child finds only the entry placed first.
    if (std::string(*entry).rfind("XRSM_ANSI_CODEPAGE=", 0) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not change until posix_spawn
  // has returned.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string filter = kChildFilter;
  char* argv[] = {self.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log, O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  std::ifstream in(log);
  std::stringstream output;
  output << in.rdbuf();
  ::unlink(log);
  // The log is already read and removed here, so a failing check leaves no file behind and can
  // still print the child's output.
  ASSERT_TRUE(WIFEXITED(status)) << output.str();
  EXPECT_EQ(WEXITSTATUS(status), 0) << output.str();
  // Exit status 0 is not enough: a run that skips its test or matches none also exits with 0.
  EXPECT_NE(output.str().find("[  PASSED  ] 1 test"), std::string::npos) << output.str();
  EXPECT_EQ(output.str().find("SKIPPED"), std::string::npos) << output.str();
}

}  // namespace
}  // namespace Vantle

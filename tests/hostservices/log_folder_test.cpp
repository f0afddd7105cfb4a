// Lines that wait in memory before the log folder's writer appends them
// still reach their files whole, in the order written, within the delay
// and at the latest when the folder closes or its files are reopened.
#include "host/log_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/temp_folder.h"

namespace xrsm::servicestest {
namespace {

using services::JsonObject;
using services::LogFolder;
using services::LogKind;

std::vector<std::string> Lines(const std::filesystem::path& a_path) {
  std::vector<std::string> lines;
  std::ifstream in(a_path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Numbered(size_t a_number) { return "{\"n\":" + std::to_string(a_number) + "}"; }

void WriteNumbered(LogFolder& a_logs, LogKind a_kind, size_t a_from, size_t a_count) {
  for (size_t i = a_from; i < a_from + a_count; ++i) a_logs.Write(a_kind, JsonObject().Unsigned("n", i));
}

void ExpectNumbered(const std::vector<std::string>& a_lines, size_t a_count, const std::string& a_what) {
  ASSERT_EQ(a_lines.size(), a_count) << a_what;
  for (size_t i = 0; i < a_count; ++i) EXPECT_EQ(a_lines[i], Numbered(i)) << a_what << ", line " << i;
}

TEST(LogFolderTest, WaitingLinesReachTheirFileWithinTheDelayInOrder) {
  hostkit::TempFolder temp;
  LogFolder logs(temp.path(), std::chrono::milliseconds(20));
  WriteNumbered(logs, LogKind::kTransactions, 0, 500);
  const std::filesystem::path path = logs.PathOf(LogKind::kTransactions);
  // Polled, not slept for: the writer runs every 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Lines(path).size() < 500 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ExpectNumbered(Lines(path), 500, "after the delay");
  EXPECT_EQ(logs.FailedWrites(), 0u);
}

TEST(LogFolderTest, EveryWaitingLineIsWrittenAtCloseFlushAndReopen) {
  struct Row {
    const char* name;
    void (*act)(LogFolder& a_logs, const std::filesystem::path& a_path);
  };
  // A delay no test waits for: only the folder's own writes can bring the lines.
  const Row rows[] = {
      {"closed", [](LogFolder&, const std::filesystem::path&) {}},
      {"flushed", [](LogFolder& a_logs, const std::filesystem::path&) { a_logs.Flush(); }},
      {"reopened after the file was moved away",
       [](LogFolder& a_logs, const std::filesystem::path& a_path) {
         std::filesystem::rename(a_path, a_path.string() + ".1");
         a_logs.Reopen();
       }},
  };
  for (const Row& row : rows) {
    hostkit::TempFolder temp;
    std::filesystem::path path;
    {
      LogFolder logs(temp.path(), std::chrono::milliseconds(1000));
      path = logs.PathOf(LogKind::kChecks);
      WriteNumbered(logs, LogKind::kChecks, 0, 300);
      row.act(logs, path);
    }
    const bool moved = std::filesystem::exists(path.string() + ".1");
    ExpectNumbered(Lines(moved ? path.string() + ".1" : path.string()), 300, row.name);
    if (moved) {
      EXPECT_TRUE(Lines(path).empty()) << row.name << ": the new file holds only lines written after";
    }
  }
}

TEST(LogFolderTest, ManyWaitingBytesAreWrittenWithoutWaitingForTheWriter) {
  hostkit::TempFolder temp;
  LogFolder logs(temp.path(), std::chrono::milliseconds(1000));
  const std::string text(4096, 'x');
  const size_t count = LogFolder::kMaxWaitingBytes / text.size() + 2;
  for (size_t i = 0; i < count; ++i) logs.Write(LogKind::kDownloads, JsonObject().Unsigned("n", i).Text("t", text));
  // Past the bound the writer that crossed it wrote what waited.
  const std::vector<std::string> lines = Lines(logs.PathOf(LogKind::kDownloads));
  ASSERT_FALSE(lines.empty());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "{\"n\":" + std::to_string(i) + ",\"t\":\"" + text + "\"}") << "line " << i;
  }
}

}  // namespace
}  // namespace xrsm::servicestest

// The working folder through the built library, against a hostile host: a
// working folder that is a link, and data folder answers that are no
// absolute path. Start-up never deletes anything outside the working
// folder: a canary file outside it always survives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "hostkit/settings.h"
#include "hostkit/temp_folder.h"
#include "module_test.h"

namespace xrsm::hosttest {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& a_path) {
  std::ifstream file(a_path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& a_path, const std::string& a_text) {
  fs::create_directories(a_path.parent_path());
  std::ofstream(a_path, std::ios::binary) << a_text;
}

// GetDataFolder answers a host may give that the fake host's own script
// cannot: an empty text, and 260 bytes with no end ("./" 130 times, which
// with "HFE/" behind it would name the current folder's HFE).
const char* AnswerEmptyText(char* a_buffer, uint32_t a_size) {
  if (a_size > 0) a_buffer[0] = '\0';
  return a_buffer;
}

const char* AnswerUnterminated(char* a_buffer, uint32_t a_size) {
  for (uint32_t index = 0; index + 1 < a_size; index += 2) std::memcpy(a_buffer + index, "./", 2);
  return a_buffer;
}

class WorkingFolder : public ModuleTest {
 protected:
  size_t InvalidDataFolderReports() const {
    return fake.CallsWith("ReportError", {XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_E_INVALID}).size();
  }
};

TEST_F(WorkingFolder, ALinkInItsPlaceIsReplacedAndWhatItPointsToSurvives) {
  hostkit::TempFolder outside("xrsm-outside-");
  const fs::path canary = fs::path(outside.path()) / "canary";
  const fs::path deepCanary = fs::path(outside.path()) / "sub" / "canary";
  WriteText(canary, "alive");
  WriteText(deepCanary, "alive too");
  ::chmod(canary.c_str(), 0444);
  const fs::path working = dataFolder() / "HFE";
  fs::create_directory_symlink(outside.path(), working);

  ASSERT_EQ(Init(), 0);
  EXPECT_EQ(ReadText(canary), "alive");
  EXPECT_EQ(ReadText(deepCanary), "alive too");
  const fs::file_status status = fs::symlink_status(working);
  EXPECT_TRUE(fs::is_directory(status)) << "the working folder is a real folder again";
  EXPECT_TRUE(fs::is_empty(working));
  EXPECT_EQ(InvalidDataFolderReports(), 0u);
}

TEST_F(WorkingFolder, ItsOwnContentIsEmptiedAtAnyDepth) {
  const fs::path working = dataFolder() / "HFE";
  fs::path deep = working;
  for (int level = 0; level < 300; ++level) deep /= "d";
  WriteText(deep / "file.bin", "x");
  WriteText(working / "top.bin", "y");
  fs::create_directory_symlink(dataFolder(), working / "loop");
  const fs::path canary = dataFolder() / "canary";
  WriteText(canary, "alive");

  ASSERT_EQ(Init(), 0);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(working)));
  EXPECT_TRUE(fs::is_empty(working));
  EXPECT_EQ(ReadText(canary), "alive");
}

// A data folder answer that is no absolute path gives no working folder: it
// is reported, start-up goes on, and nothing below the host's current
// folder is touched, where a relative working folder would have landed.
TEST_F(WorkingFolder, DataFoldersThatAreNoAbsolutePathAreRefused) {
  const struct {
    const char* name;
    std::string scripted;                  // the fake host's own answer: "" is null
    const char* (*slot)(char*, uint32_t);  // or a slot of the test's
  } cases[] = {
      {"null", "", nullptr},
      {"empty text", "", &AnswerEmptyText},
      {"relative", "host-data", nullptr},
      {"260 bytes without an end", "", &AnswerUnterminated},
  };
  const auto fakeSlot = fake.Table()->GetDataFolder;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    hostkit::TempFolder current("xrsm-current-");
    const fs::path here(current.path());
    WriteText(here / "HFE" / "canary", "alive");
    WriteText(here / "host-data" / "HFE" / "canary", "alive");
    const fs::path saved = fs::current_path();
    fs::current_path(here);
    fake.SetDataFolder(row.scripted);
    fake.Table()->GetDataFolder = row.slot != nullptr ? row.slot : fakeSlot;
    fake.ClearCalls();
    const int32_t started = Init();
    fs::current_path(saved);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(InvalidDataFolderReports(), 1u);
    EXPECT_EQ(ReadText(here / "HFE" / "canary"), "alive");
    EXPECT_EQ(ReadText(here / "host-data" / "HFE" / "canary"), "alive");
    EXPECT_EQ(Exit(), 0);
  }
  fake.Table()->GetDataFolder = fakeSlot;
}

}  // namespace
}  // namespace xrsm::hosttest

// Storing a response body as a file of the working folder.
#include "download/body_to_scope_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "download_fixture.h"
#include "support/xrpx_error.h"

namespace DownloadTest {
namespace {

namespace fs = std::filesystem;

using BodyToScopeFileTest = DownloadPipelineTest;

// Turns the outcome of a call into text that a table can hold: "XrpxError -8" for that type with
// code -8, the message for another runtime_error, and "" when the call returns normally. Handlers
// are tried in order, so the more specific one stands first. Other exceptions escape and fail the
// test.
std::string RuntimeErrorOf(const std::function<void()>& a_call) {
  try {
    a_call();
  } catch (const Vantle::XrpxError& error) {
    return std::string("XrpxError ") + std::to_string(error.code());
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST_F(BodyToScopeFileTest, BodyLandsInTheFolderAndGoesWithItsOwner) {
  auto message = Message(Response{"MZ body bytes"});
  {
    // The inner block sets the lifetime under test. The reading stream is declared later and so
    // closes before the owner goes.
    Vantle::ScopeFile stored = Vantle::HttpScanDataBodyToScopeFile(*message, WorkingFolder(), "stored-name");
    EXPECT_EQ(stored.GetFilePath(), WorkingFolder() + "stored-name");
    std::ifstream file(stored.GetFilePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "MZ body bytes");
  }
  // Only the file goes with its owner; the folder made for it stays.
  EXPECT_TRUE(fs::is_directory(WorkingFolder()));
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
}

TEST_F(BodyToScopeFileTest, RefusedArgumentsTouchNothing) {
  auto message = Message(Response{"body"});
  const std::string folder = WorkingFolder();
  const struct {
    const char* name;
    std::string folder;
    std::string fileName;
    const char* error;
  } rows[] = {
      {"empty folder", "", "name", "HttpScanDataBodyToScopeFile, a_decompressTempPath or a_fileName should not be empty"},
      {"empty name", folder, "", "HttpScanDataBodyToScopeFile, a_decompressTempPath or a_fileName should not be empty"},
      {"climbing name", folder, "../outside", "HttpScanDataBodyToScopeFile, a_fileName is no plain file name"},
      {"nested name", folder, "sub/name", "HttpScanDataBodyToScopeFile, a_fileName is no plain file name"},
      {"backslash name", folder, "a\\b", "HttpScanDataBodyToScopeFile, a_fileName is no plain file name"},
      {"dot dot", folder, "..", "HttpScanDataBodyToScopeFile, a_fileName is no plain file name"},
      {"dot", folder, ".", "HttpScanDataBodyToScopeFile, a_fileName is no plain file name"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RuntimeErrorOf([&] { Vantle::HttpScanDataBodyToScopeFile(*message, row.folder, row.fileName); }),
              row.error)
        << row.name;
    // This is the real working folder even in the row with an empty one. Its absence shows that
    // arguments are refused before a folder is made.
    EXPECT_FALSE(fs::exists(folder)) << row.name;
    // A name such as "../outside" would land here, beside the working folder.
    EXPECT_EQ(EntriesBesideWorkingFolder(), std::vector<std::string>()) << row.name;
  }
}

TEST_F(BodyToScopeFileTest, FolderThatCannotBeMadeIsAnError) {
  auto message = Message(Response{"body"});
  // The temporary stream closes at the end of this statement, so a plain file already occupies the
  // folder's path when the call runs.
  std::ofstream(dataFolder() / "HFE") << "a file where the folder belongs";
  EXPECT_EQ(RuntimeErrorOf([&] { Vantle::HttpScanDataBodyToScopeFile(*message, WorkingFolder(), "name"); }),
            "HttpScanDataBodyToScopeFile, CreateScopeDirectoryTree failed");
  fs::remove(dataFolder() / "HFE");
}

TEST_F(BodyToScopeFileTest, CloneFailuresPassOnWithTheirCode) {
  // A name longer than a file name may be: the file cannot be opened.
  auto message = Message(Response{"body"});
  EXPECT_EQ(RuntimeErrorOf([&] {
              // 300 letters without a separator pass the check for a plain name, so the failure
              // comes from opening the file and keeps its numeric code.
              Vantle::HttpScanDataBodyToScopeFile(*message, WorkingFolder(), std::string(300, 'n'));
            }),
            "XrpxError -8");
  EXPECT_EQ(WorkingFolderEntries(), std::vector<std::string>());
}

}  // namespace
}  // namespace DownloadTest

// The URL history file after each change: capacity, query cuts, the
// switch-off by an empty name, and write failures that keep the entries.
#include "urlfilter/url_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostkit/temp_folder.h"
#include "support/module_info.h"
#include "xrsm/constants.h"

namespace Vantle {
namespace {

// Binary mode keeps the \r\n endings as written. A file that can't be opened also gives an empty
// string, so an empty result alone doesn't prove that the file exists.
std::string FileBytes(const std::string& a_path) {
  std::ifstream in(a_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class UrlHistoryTest : public ::testing::Test {
 protected:
  // The slash is needed because the folder and the name are joined as they stand.
  std::string Folder() const { return m_folder.path() + "/"; }
  std::string File() const { return FileBytes(Folder() + "history.txt"); }
  xrsm::hostkit::TempFolder m_folder{"xrsm-history-"};
  // Declared after m_folder, so it is destroyed first, while the folder still exists.
  CUrlHistoryManager history;
};

TEST_F(UrlHistoryTest, FileHoldsTheLastEntriesOldestFirst) {
  struct Row {
    const char* name;
    // Signed, though the capacity is treated as unsigned: -1 acts as a huge limit, not as zero or
    // an error.
    int32_t maxEntries;
    std::vector<std::string> urls;
    std::string file;
  };
  const Row rows[] = {
      {"capacity 3, four URLs",
       3,
       {"http://a/1", "http://a/2", "http://a/3", "http://a/4"},
       "http://a/2\r\nhttp://a/3\r\nhttp://a/4\r\n"},
      {"queries cut",
       5,
       {"http://a/p?x=1", "http://a/p?x=2", "http://a/?", "?only"},
       "http://a/p\r\nhttp://a/p\r\nhttp://a/\r\n\r\n"},
      {"capacity 1", 1, {"http://a/1", "http://a/2"}, "http://a/2\r\n"},
      {"capacity 0 records nothing", 0, {"http://a/1", "http://a/2"}, ""},
      {"huge capacity from the unsigned setting", -1, {"http://a/1"}, "http://a/1\r\n"},
  };
  for (const Row& row : rows) {
    // One manager serves all the rows, so configuring must also drop the entries in memory.
    // Otherwise URLs of an earlier row would turn up in a later row's file.
    ASSERT_EQ(history.ConfigureInFolder(Folder(), "history.txt", row.maxEntries), XRSM_OK) << row.name;
    EXPECT_TRUE(std::filesystem::exists(Folder() + "history.txt")) << row.name;
    EXPECT_EQ(File(), "") << row.name << ": configuring truncates the file";
    for (const std::string& url : row.urls) EXPECT_EQ(history.Record(url), XRSM_OK) << row.name;
    EXPECT_EQ(File(), row.file) << row.name;
  }
}

TEST_F(UrlHistoryTest, CapacityZeroStillRewritesTheFileEmpty) {
  ASSERT_EQ(history.ConfigureInFolder(Folder(), "history.txt", 0), XRSM_OK);
  // The temporary stream closes at the end of the statement, so the text is on disk before Record
  // runs.
  std::ofstream(Folder() + "history.txt") << "written by someone else";
  EXPECT_EQ(history.Record("http://a/"), XRSM_OK);
  EXPECT_EQ(File(), "");
}

TEST_F(UrlHistoryTest, EmptyNameTurnsTheHistoryOff) {
  ASSERT_EQ(history.ConfigureInFolder(Folder(), "history.txt", 5), XRSM_OK);
  ASSERT_EQ(history.Record("http://a/1"), XRSM_OK);
  for (const char* name : {"", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(history.ConfigureInFolder(Folder(), name, 5), XRSM_OK);
    EXPECT_EQ(history.GetFilePath(), "");
    // Recording while the history is off reports success, so callers needn't ask first.
    EXPECT_EQ(history.Record("http://a/2"), XRSM_OK);
    EXPECT_EQ(File(), "http://a/1\r\n") << "the old file is left alone";
  }
  // Without a name no module folder is needed either.
  EXPECT_EQ(history.ConfigureInFolder("", "", 5), XRSM_OK);
}

TEST_F(UrlHistoryTest, NamedFileWithoutModuleFolderChangesNothing) {
  ASSERT_EQ(history.ConfigureInFolder(Folder(), "history.txt", 5), XRSM_OK);
  ASSERT_EQ(history.Record("http://a/1"), XRSM_OK);
  EXPECT_EQ(history.ConfigureInFolder("", "other.txt", 1), XRSM_E_FAILED);
  EXPECT_EQ(history.GetFilePath(), Folder() + "history.txt");
  ASSERT_EQ(history.Record("http://a/2"), XRSM_OK);
  EXPECT_EQ(File(), "http://a/1\r\nhttp://a/2\r\n");
}

TEST_F(UrlHistoryTest, WriteFailureKeepsTheEntryForTheNextWrite) {
  // A folder in the file's place makes every write fail.
  ASSERT_EQ(history.ConfigureInFolder(Folder(), "history.txt", 5), XRSM_OK);
  std::filesystem::remove(Folder() + "history.txt");
  std::filesystem::create_directory(Folder() + "history.txt");
  EXPECT_EQ(history.Record("http://a/1"), XRSM_E_FILE);
  std::filesystem::remove(Folder() + "history.txt");
  EXPECT_EQ(history.Record("http://a/2"), XRSM_OK);
  // The first URL stayed in memory although its write failed, and the next Record wrote the whole
  // list again.
  EXPECT_EQ(File(), "http://a/1\r\nhttp://a/2\r\n");
}

TEST_F(UrlHistoryTest, FileNameIsRelativeToTheModuleFolder) {
  // The module folder is shared, so the process id keeps parallel runs apart, and the file is
  // removed by hand at the end because no TempFolder covers it.
  const std::string name = "pages-history-" + std::to_string(::getpid()) + ".txt";
  const std::string path = GetModuleFolder() + name;
  ASSERT_EQ(history.Configure(name.c_str(), 2), XRSM_OK);
  EXPECT_EQ(history.GetFilePath(), path);
  EXPECT_EQ(history.Record("http://a/x?q"), XRSM_OK);
  EXPECT_EQ(FileBytes(path), "http://a/x\r\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace Vantle

/*
 * Checks the file length queries for narrow and wide paths against real files in a temporary
 * folder. Success returns the length in bytes; failure returns -1 and leaves one trace record,
 * which the tests count through a capture object.
 */
#include "support/file_size.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/codepage.h"
#include "support/trace_capture.h"

namespace Vantle {
namespace {

class FileSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array, and
    // it holds the real folder name afterwards.
    char pattern[] = "/tmp/xrsm-file-size-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  std::string Write(const std::string& a_name, const std::string& a_content) {
    const std::string path = m_folder + "/" + a_name;
    // The unnamed stream is closed at the end of this statement, so the content is flushed before
    // the caller asks for the size.
    std::ofstream(path, std::ios::binary) << a_content;
    return path;
  }

  std::string m_folder;
};

TEST_F(FileSizeTest, AnswersTheLengthOfAFile) {
  EXPECT_EQ(QueryFileSize(Write("empty", "").c_str()), 0);
  EXPECT_EQ(QueryFileSize(Write("five", "12345").c_str()), 5);
}

TEST_F(FileSizeTest, ReadOnlyFileCanBeSized) {
  const std::string path = Write("locked", "abc");
  // Mode 0400 leaves the owner read permission alone, so a query that asked for write access would
  // be refused for an ordinary user.
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  EXPECT_EQ(QueryFileSize(path.c_str()), 3);
}

TEST_F(FileSizeTest, WidePathIsSizedThroughItsUtf8Form) {
  Write("\xC3\xA9t\xC3\xA9.bin", "1234567");
  // Widening the folder name character by character works because it is plain ASCII. The accented
  // letters are two bytes each in the stored name but one unit each here.
  const std::u16string wide = u"" + std::u16string(m_folder.begin(), m_folder.end()) + u"/\u00E9t\u00E9.bin";
  EXPECT_EQ(QueryFileSizeW(wide.c_str()), 7);
}

TEST_F(FileSizeTest, FailuresAnswerMinusOneAndAreTraced) {
  Trace::ScopedTraceCapture capture(Trace::kUtilities, Trace::kError);
  const std::string missing = m_folder + "/missing";
  EXPECT_EQ(QueryFileSize(missing.c_str()), -1);
  EXPECT_EQ(capture.Records().size(), 1u);

  // Clearing before each case ties the following count to that one call.
  capture.Clear();
  EXPECT_EQ(QueryFileSize(m_folder.c_str()), -1) << "a folder has no file length";
  EXPECT_EQ(capture.Records().size(), 1u);

  capture.Clear();
  const std::u16string wideMissing(missing.begin(), missing.end());
  EXPECT_EQ(QueryFileSizeW(wideMissing.c_str()), -1);
  EXPECT_EQ(capture.Records().size(), 1u);

  capture.Clear();
  EXPECT_EQ(QueryFileSize(nullptr), -1);
  EXPECT_EQ(QueryFileSizeW(nullptr), -1);
  EXPECT_EQ(capture.Records().size(), 2u);
  for (const auto& record : capture.Records()) EXPECT_EQ(record.unit, "support/file_size");
}

TEST_F(FileSizeTest, MissingFileTraceNamesThePathAndTheSystemError) {
  Trace::ScopedTraceCapture capture(Trace::kUtilities, Trace::kError);
  const std::string missing = m_folder + "/missing";
  ASSERT_EQ(QueryFileSize(missing.c_str()), -1);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  // The count is asserted before indexing, because the lines below would otherwise read past the
  // end of the arguments.
  ASSERT_EQ(records[0].args.size(), 2u);
  EXPECT_EQ(records[0].args[0].AsNarrow(), missing);
  EXPECT_EQ(records[0].args[1].AsInt32(), ENOENT);
}

}  // namespace
}  // namespace Vantle

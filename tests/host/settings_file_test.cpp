// The settings text a proxy developer edits turns into exactly the blocks it
// says, and every mistake in it is refused with the line that holds it.
#include "hostkit/settings_file.h"

#include <gtest/gtest.h>

#include <string>

#include "hostkit/temp_folder.h"

namespace xrsm::hostkit {
namespace {

// Feeds settings text to ParseSettingsText and files to LoadSettingsFile, then compares the
// ModuleSettings that come back with what the text says. Refusals arrive as SettingsFileError,
// whose line, problem and full message are checked apart. Accepted settings also go through
// Blocks() in two tests, because a text can parse and still hold something the encoders would not
// take. The tests share no state, so each one parses its own text and they can run in any order.
TEST(SettingsFile, ValidTextFillsEveryBlockItNames) {
  // Mixes both line endings, a comment, an empty line and blanks around a key and its value. None
  // of these may leak into a value: the history file below must come out as "history.txt", without
  // the trailing blanks or the carriage return.
  const ModuleSettings settings = ParseSettingsText(
      "# comment\r\n"
      "\n"
      "  history_file = history.txt  \r\n"
      "excluded_extensions = gif, JPG,png\n"
      "max_scan_file_size = 0x100000\n"
      "max_archive_items = 7\n"
      "scanned_status_codes = 200, 206\n"
      "url_trace_capacity = -5\n"
      "url_filter = on\n"
      "download_scan = yes\n"
      "content_check_flags = 0xFF\n"
      "download_report_list = exe,msi\n"
      "group_pages = a.html<AB:CD>,b.html\n"
      "approval = on\n"
      "destination_page =\n");
  EXPECT_EQ(settings.main.historyFile, "history.txt");
  // Blanks after a comma are dropped but the case of an entry is kept: "gif, JPG,png" gives "JPG",
  // neither " JPG" nor "jpg".
  EXPECT_EQ(settings.main.excludedExtensions, (std::vector<std::string>{"gif", "JPG", "png"}));
  EXPECT_EQ(settings.download.maxScanFileSize, 0x100000u);
  EXPECT_EQ(settings.download.maxArchiveItems, 7u);
  EXPECT_EQ(settings.scannedStatusCodes, (std::vector<int32_t>{200, 206}));
  // This key is signed, so -5 is a value here, while max_archive_items refuses -1 in the table of
  // mistakes.
  EXPECT_EQ(settings.urlTraceCapacity, -5);
  EXPECT_TRUE(settings.urlFilterOn);
  EXPECT_TRUE(settings.downloadScanOn);
  EXPECT_EQ(settings.contentCheckFlags, 0xFF);
  // Kept as the one text that was written, unlike excluded_extensions, which is split into
  // entries.
  EXPECT_EQ(settings.downloadReportList, "exe,msi");
  EXPECT_EQ(settings.main.primary.groupPages, "a.html<AB:CD>,b.html");
  EXPECT_EQ(settings.approval.approvalEnabled, 1u);
  // An empty value is allowed for a text key such as this one. Numbers and token_key_text refuse
  // it.
  EXPECT_EQ(settings.main.primary.destinationPage, "");
  // Keys left out keep the defaults.
  const ModuleSettings defaults;
  // Compared with a default-constructed object rather than a literal, so a changed default does
  // not break this test.
  EXPECT_EQ(settings.download.maxPendingScanTasks, defaults.download.maxPendingScanTasks);
  EXPECT_FALSE(settings.contentCheckOn);
  // And the result encodes: nothing accepted here is refused by the encoders.
  EXPECT_EQ(settings.Blocks().size(), std::size(kAllBlocks));
}

TEST(SettingsFile, TokenKeyPartsSetTheirBits) {
  const ModuleSettings settings = ParseSettingsText(
      "token_key_base = 00112233445566778899aabbccddeeFF\n"
      "token_key_text = installation secret\n"
      "token_key_serial = 0x1234\n"
      "token_key_fixed_serial = on\n");
  const XrsmTokenKeySettings& key = settings.tokenKey;
  // Compared for equality, not bit by bit, so a bit set for a part the text does not name fails as
  // well.
  EXPECT_EQ(key.parts, static_cast<uint32_t>(XRSM_TOKEN_KEY_BASE | XRSM_TOKEN_KEY_TEXT | XRSM_TOKEN_KEY_SERIAL |
                                             XRSM_TOKEN_KEY_FIXED_SERIAL));
  // Two digits make one byte, in the order written: digits 20 and 21, "aa", land in byte 10, and
  // the closing "FF" in byte 15. Both letter cases are read.
  EXPECT_EQ(key.baseKey[0], 0x00);
  EXPECT_EQ(key.baseKey[10], 0xAA);
  EXPECT_EQ(key.baseKey[15], 0xFF);
  EXPECT_STREQ(key.keyText, "installation secret");
  EXPECT_EQ(key.serial, 0x1234u);
  // Left out, every part keeps the module's built-in value.
  EXPECT_EQ(ParseSettingsText("url_filter = on\n").tokenKey.parts, 0u);
  // A text that takes the whole field is kept without a NUL.
  const ModuleSettings full = ParseSettingsText("token_key_text = " + std::string(40, 'k') + "\n");
  // The length comes from sizeof because a 40-byte text leaves no room for a terminator, and
  // reading it as a C string would run past the field. One byte more, 41, is refused below.
  EXPECT_EQ(std::string(full.tokenKey.keyText, sizeof(full.tokenKey.keyText)), std::string(40, 'k'));
}

TEST(SettingsFile, MistakesNameTheirLine) {
  // One byte over the 256 that history_file takes.
  const std::string longText(257, 'h');
  const struct {
    const char* name;
    // A std::string rather than a C string, so that the control character row can carry a NUL in
    // the middle, with its length of 19 given.
    std::string text;
    // Counted from 1, with empty and comment lines included. For a duplicate key it is the line of
    // the second use.
    size_t line;
    const char* says;
  } rows[] = {
      {"unknown key", "url_filter = on\nhistroy_file = x\n", 2, "unknown key 'histroy_file'"},
      {"no equals sign", "\n\nurl_filter on\n", 3, "expected 'key = value'"},
      {"trailing junk", "max_archive_items = 12x\n", 1, "max_archive_items expects a number from 0 to 4294967295"},
      {"negative word", "max_archive_items = -1\n", 1, "not '-1'"},
      {"word overflow", "# x\nmax_scan_file_size = 4294967296\n", 2, "expects a number"},
      {"empty number", "max_archive_items =\n", 1, "expects a number"},
      {"byte overflow", "content_check_flags = 256\n", 1, "from 0 to 255"},
      {"signed overflow", "url_trace_capacity = 2147483648\n", 1, "from -2147483648 to 2147483647"},
      {"status code range", "scanned_status_codes = 200, 99\n", 1, "from 100 to 999, not '99'"},
      {"bad switch", "url_filter = maybe\n", 1, "url_filter expects on or off"},
      {"text too long", "\nhistory_file = " + longText + "\n", 2, "history_file takes at most 256 bytes"},
      {"extension too long", "excluded_extensions = gif, toolong\n", 1, "extension 'toolong' is longer than 5 bytes"},
      {"empty list entry", "excluded_extensions = gif,,jpg\n", 1, "has an empty entry"},
      {"too many codes",
       "scanned_status_codes = "
       "200,201,202,203,204,205,206,207,208,209,210,211,212,213,214,215,216\n",
       1, "at most 16 entries"},
      {"duplicate key", "url_filter = on\n# x\nurl_filter = off\n", 3, "given twice (first on line 1)"},
      {"control character", std::string("history_file = a\0b\n", 19), 1, "control character"},
      {"line too long", "history_file = " + std::string(kMaxSettingsLineBytes, 'h') + "\n", 1, "longer than 1024"},
      {"short base key", "token_key_base = 0011\n", 1, "token_key_base expects 32 hexadecimal digits"},
      {"base key not hexadecimal", "token_key_base = " + std::string(31, '0') + "g\n", 1, "expects 32 hexadecimal"},
      {"key text too long", "token_key_text = " + std::string(41, 'k') + "\n", 1, "takes at most 40 bytes"},
      {"empty key text", "token_key_text =\n", 1, "token_key_text must not be empty"},
  };
  for (const auto& row : rows) {
    try {
      ParseSettingsText(row.text, "module.conf");
      // Reached only when nothing was thrown. ADD_FAILURE does not stop the loop, so the remaining
      // rows still run.
      ADD_FAILURE() << row.name << ": accepted";
    } catch (const SettingsFileError& error) {
      EXPECT_EQ(error.line(), row.line) << row.name << ": " << error.what();
      EXPECT_NE(error.problem().find(row.says), std::string::npos) << row.name << ": " << error.what();
      const std::string where = "module.conf:" + std::to_string(row.line) + ": ";
      // rfind with position 0 can match only at the start, which makes this a prefix test: the
      // message has to begin with, for example, "module.conf:2: ".
      EXPECT_EQ(std::string(error.what()).rfind(where, 0), 0u) << row.name << ": " << error.what();
    }
  }
}

TEST(SettingsFile, FileBoundsAndAbsence) {
  const TempFolder folder("xrsm-settings-file-");
  ASSERT_FALSE(folder.path().empty());
  const std::string large = folder.Write("large.conf", std::string(kMaxSettingsFileBytes + 1, '#'));
  EXPECT_THROW(
      {
        try {
          LoadSettingsFile(large);
        } catch (const SettingsFileError& error) {
          EXPECT_EQ(error.line(), 0u);
          EXPECT_NE(error.problem().find("larger than 65536 bytes"), std::string::npos) << error.what();
          // Thrown again so that EXPECT_THROW still sees the exception after its details have been
          // checked.
          throw;
        }
      },
      SettingsFileError);
  // A missing file is an error of the same type, not a silent fall back to the defaults.
  EXPECT_THROW(LoadSettingsFile(folder.Path("missing.conf")), SettingsFileError);
}

TEST(SettingsFile, ShippedExampleParses) {
  const ModuleSettings settings = LoadSettingsFile(XRSM_SOURCE_DIR "/examples/settings/module.conf");
  EXPECT_TRUE(settings.urlFilterOn);
  EXPECT_TRUE(settings.downloadScanOn);
  EXPECT_FALSE(settings.main.primary.groupPages.empty());
  EXPECT_NO_THROW(settings.Blocks());
}

}  // namespace
}  // namespace xrsm::hostkit

// Templates read from the module's folder (the test program's folder, where
// the build copies tests/data/templates), the base tag, and the text
// operations that fill a page.
#include "urlfilter/notification_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/module_info.h"
#include "xrsm/constants.h"

namespace Vantle {
namespace {

// Reads the file unconverted, so that the comparison is byte for byte. A file that cannot be
// opened gives an empty string, which is why the caller checks for that first.
std::string FileBytes(const std::string& a_path) {
  std::ifstream in(a_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Puts the folder in unescaped, so it equals the module's tag only for a folder without characters
// that InsertBaseTag escapes, such as a quote.
std::string BaseTag(const std::string& a_folder) { return "<base href=\"file://" + a_folder + "\">"; }

TEST(CAltContents, LoadsFromTheModuleFolderWithTheBaseTagBeforeTheClosingHead) {
  const std::string folder = GetModuleFolder();
  ASSERT_FALSE(folder.empty());
  struct Row {
    const char* name;
    const char* closingHead;  // where the tag goes; null: no tag
  };
  const Row rows[] = {
      {"pages_group_default.htm", "</head>"},
      {"pages_caps_head.htm", "</HEAD>"},
      {"pages_no_head.htm", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The names are joined without a separator, so the module folder must end in a slash.
    const std::string file = FileBytes(folder + row.name);
    ASSERT_FALSE(file.empty()) << "the build copies the test templates next to the test program";
    CAltContents page;
    ASSERT_EQ(page.LoadFromFile(row.name), XRSM_OK);
    std::string expected = file;
    // The closing tag is looked up in the spelling of the row. If the file lacked it, find would
    // return npos and insert would throw.
    if (row.closingHead != nullptr) expected.insert(file.find(row.closingHead), BaseTag(folder));
    EXPECT_EQ(page.GetContents(), expected);
  }
}

TEST(CAltContents, FailuresLeaveTheContentsEmpty) {
  const std::string folder = GetModuleFolder();
  struct Row {
    const char* name;
    std::string folder;
    std::string file;
    int32_t code;
  };
  // An empty name counts as success, yet it clears the contents just as the failures do.
  const Row rows[] = {
      {"empty name", folder, "", XRSM_OK},
      {"no such file", folder, "pages_missing.htm", XRSM_E_NOT_FOUND},
      {"no such subfolder", folder, "missing/pages_group_default.htm", XRSM_E_NOT_FOUND},
      {"a folder, not a file", folder, ".", XRSM_E_FILE},
      {"no module folder", "", "pages_group_default.htm", XRSM_E_FAILED},
  };
  for (const Row& row : rows) {
    CAltContents page;
    // Old contents are put in first, so a load that returns early without clearing them is
    // noticed.
    page.m_contents = "left from before";
    EXPECT_EQ(page.LoadFromFolder(row.folder, row.file), row.code) << row.name;
    EXPECT_EQ(page.GetContents(), "") << row.name;
  }
}

TEST(InsertBaseTag, GoesBeforeTheFirstClosingHeadOnly) {
  struct Row {
    const char* name;
    std::string page;
    std::string folder;
    std::string expected;
  };
  // The tag search ignores case and leaves the spelling of the closing tag as it is. A page ending
  // in "</hea" has no complete tag and stays unchanged. A quote in the folder becomes &quot;,
  // since it would otherwise end the href value.
  const Row rows[] = {
      {"other closing tags first", "<title>t</title></head><p>x</p></head>", "/m/",
       "<title>t</title><base href=\"file:///m/\"></head><p>x</p></head>"},
      {"mixed case", "<x></HeAd>", "/m/", "<x><base href=\"file:///m/\"></HeAd>"},
      {"cut short at the end", "<p></p></hea", "/m/", "<p></p></hea"},
      {"no closing tag", "<p>x</p>", "/m/", "<p>x</p>"},
      {"quote in the folder", "</head>", "/a\"b/", "<base href=\"file:///a&quot;b/\"></head>"},
  };
  for (const Row& row : rows) {
    std::string page = row.page;
    InsertBaseTag(page, row.folder);
    EXPECT_EQ(page, row.expected) << row.name;
  }
}

TEST(EscapeHtml, ReplacesMarkupCharactersAndKeepsDoubleByteCharactersWhole) {
  struct Row {
    const char* name;
    uint32_t codePage;
    std::string text;
    std::string expected;
  };
  // A blank becomes &nbsp;, and the text is escaped in one pass: the "&" of "&amp;" is replaced,
  // but the entities put in are not escaped again. In a double-byte code page a lead byte takes
  // the next byte with it only if that can be a second byte. So 0xA4 0x40 stays whole in Big5,
  // while 0x81 before "<" is passed over alone and "<" becomes &lt;. A lead byte at the very end
  // has no partner and is kept.
  const Row rows[] = {
      {"markup", 65001, "<b>\"x\" & 'y'", "&lt;b&gt;&quot;x&quot;&nbsp;&amp;&nbsp;&#39;y&#39;"},
      {"nothing to replace", 65001, "plain", "plain"},
      {"an entity is escaped again", 65001, "&amp;", "&amp;amp;"},
      {"UTF-8 bytes stay", 65001, "caf\xC3\xA9 <", "caf\xC3\xA9&nbsp;&lt;"},
      {"GBK character then markup", 936, "\xD6\xD0 <i>", "\xD6\xD0&nbsp;&lt;i&gt;"},
      {"GBK lead byte before markup is a byte of its own", 936, "\x81<script>", "\x81&lt;script&gt;"},
      {"GBK lead byte at the end", 936, "a\x81", "a\x81"},
      {"Shift-JIS character", 932, "\x82\xA0\"", "\x82\xA0&quot;"},
      {"Big5 character with an ASCII second byte", 950, "\xA4\x40&", "\xA4\x40&amp;"},
      {"UHC character", 949, "\xB0\xA1'", "\xB0\xA1&#39;"},
      {"single-byte code page", 28591, "\xE9 ", "\xE9&nbsp;"},
  };
  for (const Row& row : rows) {
    std::string text = row.text;
    EscapeHtml(text, row.codePage);
    EXPECT_EQ(text, row.expected) << row.name;
  }
}

TEST(ReplaceAll, ReplacesEveryOccurrenceWithoutSearchingTheValue) {
  struct Row {
    const char* name;
    std::string page;
    const char* placeholder;
    const char* value;
    bool result;
    std::string expected;
  };
  // The search goes on behind the inserted value. In "%U%URL%RL%" the match at index 2 is cut,
  // which leaves "%URL%", but the search resumes at index 2 with "RL%" and finds nothing more. The
  // result tells whether both pointers were valid, not whether something was replaced: "not
  // present" and the empty placeholder give true, a null gives false and leaves the page alone.
  const Row rows[] = {
      {"two occurrences", "%URL% and %URL%", "%URL%", "x", true, "x and x"},
      {"adjacent", "%URL%%URL%", "%URL%", "v", true, "vv"},
      {"value holds the placeholder", "[%URL%]", "%URL%", "%URL%%URL%", true, "[%URL%%URL%]"},
      {"value joins a placeholder", "%U%URL%RL%", "%URL%", "", true, "%URL%"},
      {"empty value", "a%URL%b", "%URL%", "", true, "ab"},
      {"not present", "page", "%URL%", "x", true, "page"},
      {"empty placeholder", "page", "", "x", true, "page"},
      {"null value", "%URL%", "%URL%", nullptr, false, "%URL%"},
      {"null placeholder", "%URL%", nullptr, "x", false, "%URL%"},
  };
  for (const Row& row : rows) {
    std::string page = row.page;
    EXPECT_EQ(ReplaceAll(page, row.placeholder, row.value), row.result) << row.name;
    EXPECT_EQ(page, row.expected) << row.name;
  }
}

TEST(RemoveSections, CutsEveryClosedSectionAndKeepsAnUnclosedMarker) {
  const std::string open(kContinueBrowseOpening);
  const std::string close(kContinueBrowseClosing);
  struct Row {
    const char* name;
    std::string page;
    std::string expected;
  };
  // A cut runs from an opening to the first closing after it, markers included, so in the nested
  // row the inner opening goes too and "c" with the last closing remains. Unlike ReplaceAll, a
  // marker formed by a cut does count: removing the inner section joins "<!--Xrpx" and
  // "ContinueBrowse-->" into a new opening, which is then cut together with "y" and its closing,
  // leaving "z".
  const Row rows[] = {
      {"two sections", "a" + open + "x" + close + "b" + open + "y" + close + "c", "abc"},
      {"opening without closing", "a" + open + "x", "a" + open + "x"},
      {"closed then unclosed", "a" + open + "x" + close + "b" + open + "y", "ab" + open + "y"},
      {"closing before any opening", close + "a" + open + "b" + close + "c", close + "ac"},
      {"nested: up to the first closing", open + "a" + open + "b" + close + "c" + close, "c" + close},
      {"a marker joined by a cut", "<!--Xrpx" + open + "x" + close + "ContinueBrowse-->y" + close + "z", "z"},
      {"other markers stay", std::string(kHighSecurityOpening) + "h" + std::string(kHighSecurityClosing),
       std::string(kHighSecurityOpening) + "h" + std::string(kHighSecurityClosing)},
  };
  for (const Row& row : rows) {
    // The function edits its argument in place, so each row works on a copy.
    std::string page = row.page;
    RemoveSections(page, kContinueBrowseOpening, kContinueBrowseClosing);
    EXPECT_EQ(page, row.expected) << row.name;
  }
}

}  // namespace
}  // namespace Vantle

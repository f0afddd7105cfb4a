// The template store over the test templates in the module's folder (the
// test program's folder): both sets, the page lists and their rejection
// rules, and a failed load keeping the templates loaded before.
#include "urlfilter/template_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "fakehost/fake_host_test.h"
#include "hostkit/settings.h"
#include "support/module_info.h"
#include "xrsm/constants.h"

namespace Vantle {
namespace {

namespace hk = xrsm::hostkit;

// Goes through the encoded bytes so that the store receives settings in the form of the host's
// block. The encoding must be at least as long as the block, because the copy reads the block's
// full size.
XrsmMainSettings Block(const hk::MainSettings& a_settings) {
  const std::vector<uint8_t> bytes = hk::EncodeMain(a_settings);
  XrsmMainSettings block;
  std::memcpy(&block, bytes.data(), sizeof(block));
  return block;
}

// Which test template a page was read from: its "page <name>" line.
std::string PageName(const std::string& a_page) {
  const size_t at = a_page.find("page ");
  // An empty page and a page without the marker get different names, so a failure tells a template
  // that was not loaded from one with unexpected text.
  if (at == std::string::npos) return a_page.empty() ? "(empty)" : "(unknown)";
  const size_t end = a_page.find('<', at);
  // The name begins five characters on, behind the marker and its space, and runs up to the next
  // tag.
  return a_page.substr(at + 5, end - at - 5);
}

// A complete primary set over the test templates.
hk::MainSettings PrimarySettings() {
  // A list holds file names separated by commas, each with its keys in angle brackets and colons
  // between the keys. The entry without keys is the default, and a valid list has exactly one. The
  // group key cd is given in lower case to show that it is stored as CD.
  hk::MainSettings settings;
  settings.primary.groupPages = "pages_group_ab.htm<AB:cd>,pages_group_default.htm,pages_group_cd.htm<EF>";
  settings.primary.reasonPages = "pages_reason_16.htm<16:Ab>,pages_reason_default.htm";
  settings.primary.destinationPage = "pages_destination.htm";
  settings.primary.destinationPageNoAddress = "pages_destination_noaddr.htm";
  settings.primary.formDataPage = "pages_form_data.htm";
  settings.primary.contentCheckPage = "pages_content_check.htm";
  return settings;
}

// Works on a copy, so the caller's settings stay as they are. The page for a destination without
// address is not named here, which leaves a gap in the alternative set that one of the tests looks
// at.
hk::MainSettings WithAlternative(hk::MainSettings a_settings) {
  a_settings.alternative.groupPages = "pages_alt_group.htm";
  a_settings.alternative.reasonPages = "pages_alt_reason.htm";
  a_settings.alternative.destinationPage = "pages_alt_destination.htm";
  a_settings.alternative.formDataPage = "pages_alt_form_data.htm";
  a_settings.alternative.contentCheckPage = "pages_alt_content_check.htm";
  a_settings.useAlternativeTemplates = 1;
  return a_settings;
}

class TemplateStoreTest : public xrsm::fakehost::FakeHostTest {
 protected:
  Host host() const { return Host(fake.Table()); }
  // Counts only reports of the process kind, from the module component and with this code. Tests
  // compare it with the total count to rule out reports of another kind.
  size_t Reports(int32_t a_code) const {
    return fake.CallsWith("ReportError", {XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, a_code}).size();
  }
  // Every page of the primary set, by template name.
  std::string PrimaryPages(const CTemplateStore& a_store) const {
    // ZZ and x are keys of no list and so bring up the two defaults. The order of the calls must
    // match the names in kPrimaryPages, since both are compared as one string.
    return PageName(a_store.GetGroupPage("AB", false)) + " " + PageName(a_store.GetGroupPage("ZZ", false)) + " " +
           PageName(a_store.GetReasonPage("16", false)) + " " + PageName(a_store.GetReasonPage("x", false)) + " " +
           PageName(a_store.GetDestinationPage(false, false)) + " " +
           PageName(a_store.GetDestinationPage(true, false)) + " " + PageName(a_store.GetFormDataPage(false)) + " " +
           PageName(a_store.GetContentCheckPage(false));
  }
  CTemplateStore store;
};

constexpr char kPrimaryPages[] =
    "group_ab group_default reason_16 reason_default destination destination_noaddr form_data content_check";

// The two lists treat keys differently: group keys are put in upper case when loaded, reason keys
// are kept as written. The lookup itself changes nothing, so cd misses the stored CD and gets the
// default. Each key is tried on both lists, which shows that a key of one list means nothing in
// the other.
TEST_F(TemplateStoreTest, PagesAreFoundByTheirKeysWithTheDefaultForTheRest) {
  ASSERT_EQ(store.LoadTemplates(host(), Block(PrimarySettings())), XRSM_OK);
  EXPECT_EQ(fake.Count("ReportError"), 0u);
  struct Row {
    const char* key;
    const char* groupPage;
    const char* reasonPage;
  };
  const Row rows[] = {
      {"AB", "group_ab", "reason_default"},
      {"CD", "group_ab", "reason_default"},       // group keys are stored upper case
      {"cd", "group_default", "reason_default"},  // lookups are exact
      {"EF", "group_cd", "reason_default"},
      {"ZZ", "group_default", "reason_default"},
      {"", "group_default", "reason_default"},
      {"16", "group_default", "reason_16"},
      {"Ab", "group_default", "reason_16"},  // reason keys keep their case
      {"AB", "group_ab", "reason_default"},
      {"DT", "group_default", "reason_default"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PageName(store.GetGroupPage(row.key, false)), row.groupPage) << "key '" << row.key << "'";
    EXPECT_EQ(PageName(store.GetReasonPage(row.key, false)), row.reasonPage) << "key '" << row.key << "'";
  }
  EXPECT_EQ(PrimaryPages(store), kPrimaryPages);
  // A loaded page carries the base tag naming the module's folder.
  EXPECT_NE(store.GetGroupPage("AB", false).find("<base href=\"file://" + GetModuleFolder() + "\"></head>"),
            std::string::npos);
}

// An empty name is a valid setting and no error: the load succeeds, and the page is an empty
// string for either value of the alternative flag.
TEST_F(TemplateStoreTest, NamesLeftEmptyGiveEmptyPages) {
  ASSERT_EQ(store.LoadTemplates(host(), Block({})), XRSM_OK);
  for (const bool alternative : {false, true}) {
    EXPECT_EQ(store.GetGroupPage("AB", alternative), "");
    EXPECT_EQ(store.GetReasonPage("16", alternative), "");
    EXPECT_EQ(store.GetDestinationPage(false, alternative), "");
    EXPECT_EQ(store.GetDestinationPage(true, alternative), "");
    EXPECT_EQ(store.GetFormDataPage(alternative), "");
    EXPECT_EQ(store.GetContentCheckPage(alternative), "");
  }
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

// A load either replaces the whole set or nothing. Every row changes a complete, valid set in one
// place, expects the error to be returned and reported once, and then finds all the earlier pages
// again. A list that breaks the rules gives XRSM_E_INVALID, a file that can't be found gives
// XRSM_E_NOT_FOUND.
TEST_F(TemplateStoreTest, FailedLoadKeepsEveryTemplateLoadedBefore) {
  struct Row {
    const char* name;
    void (*edit)(hk::MainSettings&);
    int32_t code;
  };
  const Row rows[] = {
      {"two defaults", [](hk::MainSettings& s) { s.primary.groupPages = "pages_group_ab.htm,pages_group_cd.htm"; },
       XRSM_E_INVALID},
      {"no default", [](hk::MainSettings& s) { s.primary.groupPages = "pages_group_ab.htm<AB>"; }, XRSM_E_INVALID},
      {"three-character group key",
       [](hk::MainSettings& s) { s.primary.groupPages = "pages_group_ab.htm<ABC>,pages_group_cd.htm"; },
       XRSM_E_INVALID},
      {"one-character group key",
       [](hk::MainSettings& s) { s.primary.groupPages = "pages_group_ab.htm<A>,pages_group_cd.htm"; }, XRSM_E_INVALID},
      {"entry without file name", [](hk::MainSettings& s) { s.primary.groupPages = "<AB>,pages_group_cd.htm"; },
       XRSM_E_INVALID},
      {"reason list with two defaults",
       [](hk::MainSettings& s) { s.primary.reasonPages = "pages_reason_16.htm,pages_reason_default.htm"; },
       XRSM_E_INVALID},
      {"group page missing", [](hk::MainSettings& s) { s.primary.groupPages = "pages_missing.htm"; }, XRSM_E_NOT_FOUND},
      {"reason page missing",
       [](hk::MainSettings& s) { s.primary.reasonPages = "pages_missing.htm<16>,pages_reason_default.htm"; },
       XRSM_E_NOT_FOUND},
      // The lists load and then a later page fails: the new lists must
      // not be served either.
      {"later page missing",
       [](hk::MainSettings& s) {
         // These two lists are valid and their files exist, so only the last page fails. A store
         // that took over each list as soon as it was read would now serve group_cd.
         s.primary.groupPages = "pages_group_cd.htm";
         s.primary.reasonPages = "pages_reason_blocked.htm";
         s.primary.contentCheckPage = "pages_missing.htm";
       },
       XRSM_E_NOT_FOUND},
      {"alternative page missing",
       [](hk::MainSettings& s) {
         // The primary part is complete and only the alternative set fails, yet the load as a
         // whole has to fail and leave the alternative templates off.
         s = WithAlternative(s);
         s.alternative.contentCheckPage = "pages_missing.htm";
       },
       XRSM_E_NOT_FOUND},
  };
  // Loaded once for all rows, so each failed load meets the same store and a change that slipped
  // through would also show in the rows after it.
  ASSERT_EQ(store.LoadTemplates(host(), Block(PrimarySettings())), XRSM_OK);
  for (const Row& row : rows) {
    fake.ClearCalls();
    hk::MainSettings settings = PrimarySettings();
    row.edit(settings);
    EXPECT_EQ(store.LoadTemplates(host(), Block(settings)), row.code) << row.name;
    EXPECT_EQ(Reports(row.code), 1u) << row.name;
    EXPECT_EQ(fake.Count("ReportError"), 1u) << row.name;
    EXPECT_EQ(PrimaryPages(store), kPrimaryPages) << row.name;
    EXPECT_FALSE(store.UsesAlternativeTemplates()) << row.name;
    // Asking for the alternative set still gives the primary page, because no alternative set has
    // been loaded.
    EXPECT_EQ(PageName(store.GetGroupPage("AB", true)), "group_ab") << row.name;
  }
}

// The alternative page needs both the loaded set and the caller's request. The choice is made for
// the set and not page by page: a page the alternative set does not name comes back empty instead
// of being taken from the primary set.
TEST_F(TemplateStoreTest, AlternativeSetServesOnlyWhenLoadedAndAskedFor) {
  // Switched off, the alternative names are not even read.
  hk::MainSettings off = WithAlternative(PrimarySettings());
  off.useAlternativeTemplates = 0;
  // The load would fail with this name if it were looked at, so its success proves that the name
  // is ignored.
  off.alternative.groupPages = "pages_missing.htm";
  ASSERT_EQ(store.LoadTemplates(host(), Block(off)), XRSM_OK);
  EXPECT_EQ(PageName(store.GetGroupPage("AB", true)), "group_ab");
  EXPECT_EQ(PageName(store.GetContentCheckPage(true)), "content_check");

  ASSERT_EQ(store.LoadTemplates(host(), Block(WithAlternative(PrimarySettings()))), XRSM_OK);
  // The pages are fetched while the table is built, so the table has to come after the load.
  struct Row {
    const char* name;
    std::string page;
    const char* expected;
  };
  const Row rows[] = {
      {"group, asked", store.GetGroupPage("AB", true), "alt_group"},
      {"group, not asked", store.GetGroupPage("AB", false), "group_ab"},
      {"reason, asked", store.GetReasonPage("16", true), "alt_reason"},
      {"reason, not asked", store.GetReasonPage("16", false), "reason_16"},
      {"destination, asked", store.GetDestinationPage(false, true), "alt_destination"},
      {"destination without address, asked: not named", store.GetDestinationPage(true, true), "(empty)"},
      {"destination without address, not asked", store.GetDestinationPage(true, false), "destination_noaddr"},
      {"form data, asked", store.GetFormDataPage(true), "alt_form_data"},
      {"content check, asked", store.GetContentCheckPage(true), "alt_content_check"},
      {"content check, not asked", store.GetContentCheckPage(false), "content_check"},
  };
  for (const Row& row : rows) EXPECT_EQ(PageName(row.page), row.expected) << row.name;
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

// Each list can be replaced alone under the same rules as in a full load. The settings name new
// files for both lists, but the reason page changes only when its own function is called.
TEST_F(TemplateStoreTest, OneListLoadedAloneReplacesOnlyThatList) {
  ASSERT_EQ(store.LoadTemplates(host(), Block(PrimarySettings())), XRSM_OK);
  hk::MainSettings settings = PrimarySettings();
  settings.primary.groupPages = "pages_group_cd.htm<AB>";  // no default
  // The only entry has a key, so the list lacks a default and is refused, with the old list kept
  // in use.
  EXPECT_EQ(store.LoadGroupPageList(Block(settings), false), XRSM_E_INVALID);
  EXPECT_EQ(PrimaryPages(store), kPrimaryPages);

  settings.primary.groupPages = "pages_group_cd.htm";
  settings.primary.reasonPages = "pages_reason_blocked.htm";
  ASSERT_EQ(store.LoadGroupPageList(Block(settings), false), XRSM_OK);
  EXPECT_EQ(PageName(store.GetGroupPage("AB", false)), "group_cd");
  EXPECT_EQ(PageName(store.GetReasonPage("16", false)), "reason_16");
  ASSERT_EQ(store.LoadReasonPageList(Block(settings), false), XRSM_OK);
  EXPECT_EQ(PageName(store.GetReasonPage("16", false)), "reason_blocked");
  // Loaded alone, the lists report nothing: LoadTemplates does.
  EXPECT_EQ(fake.Count("ReportError"), 0u);
}

// One thread reads while the other loads good and bad settings in turn. Under the good settings AB
// leads to group_ab, and a failed load keeps that page, so the reader must not see another at any
// moment. An empty page or group_cd would mean that a half-finished load was visible.
TEST_F(TemplateStoreTest, ReadersSeeOneWholeSetWhileTheStoreReloads) {
  hk::MainSettings first = PrimarySettings();
  hk::MainSettings second = PrimarySettings();
  // This list is valid by itself and would give group_cd for AB, which makes it noticeable if it
  // is served before the load fails.
  second.primary.groupPages = "pages_group_cd.htm";
  second.primary.contentCheckPage = "pages_missing.htm";  // never loads
  ASSERT_EQ(store.LoadTemplates(host(), Block(first)), XRSM_OK);
  const XrsmMainSettings good = Block(first);
  const XrsmMainSettings bad = Block(second);

  // Both variables are shared by the two threads and therefore atomic. The reader only counts, and
  // the result is judged after it has ended.
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (PageName(store.GetGroupPage("AB", false)) != "group_ab") ++wrong;
    }
  });
  // Even rounds load the bad settings and odd ones the good, 25 of each, so failed and successful
  // loads follow each other directly.
  for (int round = 0; round < 50; ++round) {
    store.LoadTemplates(host(), round % 2 == 0 ? bad : good);
  }
  // The flag must be set before the join, because the reader loops until it sees it and the join
  // would otherwise wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace Vantle

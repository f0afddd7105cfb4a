// Notification templates as settings block 0 names them: the page lists,
// the single page names and the template files' bytes, loaded through the
// template store twice per input. The templates are files written beside
// this program, in its module folder, where the store reads them; names
// that climb out of that folder (or name the program itself) are skipped.
//
// The files have fixed names: run one process of this target at a time.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/host.h"
#include "support/module_info.h"
#include "urlfilter/notification_pages.h"
#include "urlfilter/template_store.h"
#include "xrsm/constants.h"

namespace {

using namespace Vantle;

constexpr size_t kTemplateFiles = 4;

struct ReportedError {
  int32_t kind;
  int32_t component;
  int32_t code;
};
std::vector<ReportedError> g_reports;

void RecordError(int32_t a_kind, int32_t a_component, int32_t a_code) {
  g_reports.push_back({a_kind, a_component, a_code});
}

const HostInterface& HostTable() {
  static const HostInterface table = [] {
    HostInterface made{};
    made.ReportError = &RecordError;
    return made;
  }();
  return table;
}

std::string TemplateName(size_t a_index) { return "fz" + std::to_string(a_index) + ".htm"; }

// Fills one settings text field with up to its size in bytes, leaving it
// unterminated when the text is that long.
bool FillField(FuzzedDataProvider& a_input, char (&a_field)[XRSM_SETTINGS_TEXT_SIZE]) {
  const std::string text = a_input.ConsumeRandomLengthString(XRSM_SETTINGS_TEXT_SIZE + 8);
  std::memcpy(a_field, text.data(), std::min(text.size(), sizeof a_field));
  const std::string_view stored(a_field, strnlen(a_field, sizeof a_field));
  return stored.find("..") == std::string_view::npos && stored.find("fuzz_") == std::string_view::npos;
}

bool FillSet(FuzzedDataProvider& a_input, XrsmTemplateFileSet& a_set) {
  bool usable = true;
  for (auto* field : {&a_set.groupPages, &a_set.reasonPages, &a_set.destinationPage, &a_set.destinationPageNoAddress,
                      &a_set.formDataPage, &a_set.contentCheckPage}) {
    usable = FillField(a_input, *field) && usable;
  }
  return usable;
}

bool FillBlock(FuzzedDataProvider& a_input, XrsmMainSettings& a_block) {
  std::memset(&a_block, 0, sizeof a_block);
  a_block.useAlternativeTemplates = a_input.ConsumeBool() ? 1 : 0;
  const bool primary = FillSet(a_input, a_block.primary);
  const bool alternative = FillSet(a_input, a_block.alternative);
  return primary && alternative;
}

// Everything a caller can read from the store.
std::vector<std::string> Snapshot(const CTemplateStore& a_store) {
  std::vector<std::string> pages;
  for (const bool alternative : {false, true}) {
    for (const char* code : {kDefaultPageKey, "AB", "CD", "ab", "XY"}) {
      pages.push_back(a_store.GetGroupPage(code, alternative));
    }
    for (const char* key : {kDefaultPageKey, "16", "AB", "blocked", ""}) {
      pages.push_back(a_store.GetReasonPage(key, alternative));
    }
    pages.push_back(a_store.GetDestinationPage(false, alternative));
    pages.push_back(a_store.GetDestinationPage(true, alternative));
    pages.push_back(a_store.GetFormDataPage(alternative));
    pages.push_back(a_store.GetContentCheckPage(alternative));
  }
  pages.push_back(a_store.UsesAlternativeTemplates() ? "alternative" : "primary");
  return pages;
}

// Every page served is one of the files as loaded, or empty.
void CheckPagesAreTemplates(const std::vector<std::string>& a_snapshot, const std::vector<std::string>& a_loaded) {
  for (size_t i = 0; i + 1 < a_snapshot.size(); ++i) {
    const std::string& page = a_snapshot[i];
    FUZZ_CHECK(page.empty() || std::find(a_loaded.begin(), a_loaded.end(), page) != a_loaded.end(),
               "a served page is a template file with its base tag");
  }
}

int32_t LoadAndCheck(CTemplateStore& a_store, const XrsmMainSettings& a_block,
                     const std::vector<std::string>& a_loaded) {
  const std::vector<std::string> before = Snapshot(a_store);
  g_reports.clear();
  const int32_t result = a_store.LoadTemplates(Host(&HostTable()), a_block);
  if (result == XRSM_OK) {
    FUZZ_CHECK(g_reports.empty(), "a load that succeeds reports nothing");
    CheckPagesAreTemplates(Snapshot(a_store), a_loaded);
  } else {
    FUZZ_CHECK(result == XRSM_E_INVALID || result == XRSM_E_NOT_FOUND || result == XRSM_E_FILE ||
                   result == XRSM_E_FAILED || result == XRSM_E_NO_MEMORY,
               "a failed load answers a known code");
    FUZZ_CHECK(g_reports.size() == 1 && g_reports[0].kind == XRSM_KIND_PROCESS &&
                   g_reports[0].component == XRSM_MODULE_COMPONENT && g_reports[0].code == result,
               "a failed load is reported once with its code");
    FUZZ_CHECK(Snapshot(a_store) == before, "a failed load leaves the templates in use");
  }
  return result;
}

void ListAndCheck(CTemplateStore& a_store, const XrsmMainSettings& a_block, bool a_alternative,
                  const std::vector<std::string>& a_loaded) {
  for (const bool group : {true, false}) {
    const std::vector<std::string> before = Snapshot(a_store);
    const int32_t result = group ? a_store.LoadGroupPageList(a_block, a_alternative)
                                 : a_store.LoadReasonPageList(a_block, a_alternative);
    if (result == XRSM_OK) {
      CheckPagesAreTemplates(Snapshot(a_store), a_loaded);
    } else {
      FUZZ_CHECK(Snapshot(a_store) == before, "a failed list leaves its maps in use");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size) {
  static const std::string folder = GetModuleFolder();
  FUZZ_CHECK(!folder.empty(), "the module folder is known");

  FuzzedDataProvider input(a_data, a_size);
  std::vector<std::string> loaded;
  for (size_t i = 0; i < kTemplateFiles; ++i) {
    const std::string bytes = input.ConsumeRandomLengthString(2048);
    std::ofstream file(folder + TemplateName(i), std::ios::binary | std::ios::trunc);
    file << bytes;
    FUZZ_CHECK(file.good(), "a template file cannot be written");
    std::string page = bytes;
    InsertBaseTag(page, folder);
    loaded.push_back(std::move(page));
  }
  XrsmMainSettings first;
  XrsmMainSettings second;
  const bool usable = FillBlock(input, first) && FillBlock(input, second);
  const bool alternativeList = input.ConsumeBool();
  if (!usable) return -1;  // names outside the module folder: not worth keeping

  CTemplateStore store;
  LoadAndCheck(store, first, loaded);
  LoadAndCheck(store, second, loaded);
  ListAndCheck(store, first, alternativeList, loaded);
  return 0;
}

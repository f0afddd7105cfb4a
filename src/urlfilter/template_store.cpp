/*
 * Loads the notification templates named by the main settings block and hands out copies of their
 * texts. Page lists are parsed entry by entry into keyed maps, while the single pages are read
 * through small tables of member pointers. Loads fill fresh sets first and replace the live ones
 * only after success, so a failed load leaves the earlier templates in service. The loads and the
 * public getters take the same lock, and the getters return strings by value, so no reference into
 * a set outlives the lock.
 */
#include "urlfilter/template_store.h"

#include <cstring>
#include <utility>
#include <vector>

#include "support/csv.h"
#include "support/module_info.h"
#include "support/single_lock.h"
#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("urlfilter/template_store")

namespace Vantle {
namespace {

// Group page keys must have this many characters; another length rejects the whole list.
constexpr size_t kGroupCodeLength = 2;

// Steps of a load, in order, as the trace names them.
enum LoadStep : int32_t {
  // The later steps count on from this 1 and their numbers go into the trace, so a step inserted
  // in the middle renumbers those after it.
  kStepGroupPages = 1,
  kStepReasonPages,
  kStepAlternativeGroupPages,
  kStepAlternativeReasonPages,
  kStepDestinationPage,
  kStepDestinationPageNoAddress,
  kStepAlternativeDestinationPage,
  kStepAlternativeDestinationPageNoAddress,
  kStepFormDataPage,
  kStepAlternativeFormDataPage,
  kStepContentCheckPage,
  kStepAlternativeContentCheckPage,
};

// A text field of block 0: its bytes up to the NUL, never past the field.
std::string_view FieldText(const char (&a_field)[XRSM_SETTINGS_TEXT_SIZE]) noexcept {
  return std::string_view(a_field, strnlen(a_field, sizeof(a_field)));
}

const XrsmTemplateFileSet& FilesOf(const XrsmMainSettings& a_block, bool a_alternative) noexcept {
  return a_alternative ? a_block.alternative : a_block.primary;
}

// Only the letters a to z change, whatever the locale; other bytes stay as they are.
std::string UpperAscii(std::string a_text) {
  for (char& c : a_text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return a_text;
}

// One entry of a page list: "file" or "file<KEY:KEY>".
struct PageEntry {
  std::string fileName;
  // True for an entry without a key part, whose page answers for keys that the list does not name.
  bool isDefault = true;
  std::vector<std::string> keys;
};

// The entry split into its parts; false for an entry without a file name.
bool SplitEntry(const std::string& a_entry, PageEntry& a_parts) {
  // Without '<' the position is npos, and the substring below is then the whole entry. An entry
  // such as "<01>" has no file name and is refused.
  const size_t open = a_entry.find('<');
  a_parts.fileName = a_entry.substr(0, open);
  if (a_parts.fileName.empty()) return false;
  a_parts.isDefault = open == std::string::npos;
  a_parts.keys.clear();
  if (a_parts.isDefault) return true;
  // Keys run up to '>', or to the end of the entry when there is none; text after '>' is not used.
  const size_t close = a_entry.find('>', open + 1);
  std::string keys = a_entry.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  // Colons separate keys inside an entry because the comma already separates the entries. Turning
  // them into commas lets the same list parser split the keys: "01:02" becomes "01,02".
  for (char& c : keys) {
    if (c == ':') c = ',';
  }
  a_parts.keys = CCsv(keys).Items();
  return true;
}

// Walks a list: checks every entry's shape and the single default, loads
// each entry's page and hands it on. 0, -3 or a page's load error.
template <class Store>
int32_t ReadPageList(std::string_view a_list, const std::string& a_folder, Store&& a_store) {
  // An empty list is valid and stores no pages; lookups in it then give an empty text. A list with
  // entries must name a default, as checked at the end.
  if (a_list.empty()) return XRSM_OK;
  const CCsv entries(a_list);
  bool defaultSeen = false;
  int32_t pageNumber = 0;
  // Reused for each entry; a successful split sets all of its parts anew, so no keys carry over
  // from the entry before.
  PageEntry parts;
  for (const std::string& entry : entries.Items()) {
    if (!SplitEntry(entry, parts)) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 1, entry);
      return XRSM_E_INVALID;
    }
    if (parts.isDefault) {
      if (defaultSeen) {
        XRSM_TRACE(Trace::kManager, Trace::kError, 2, entry);
        return XRSM_E_INVALID;
      }
      defaultSeen = true;
    }
    CAltContents page;
    const int32_t loaded = page.LoadFromFolder(a_folder, parts.fileName);
    // The load error goes back unchanged, and the entries after it are not read. Pages stored so
    // far stay in the caller's maps, which is why the callers in the store pass in fresh ones.
    if (loaded != XRSM_OK) return loaded;
    const int32_t stored = a_store(parts, pageNumber, std::move(page));
    if (stored != XRSM_OK) return stored;
    // Counts stored pages from 0, so the number handed on is the entry's place in the list.
    ++pageNumber;
  }
  // The getters fall back to the default page for an unknown key, so a list that has entries but
  // no default is refused.
  if (!defaultSeen) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 3, std::string(a_list));
    return XRSM_E_INVALID;
  }
  return XRSM_OK;
}

// Loads one page of the set under construction, tracing a failure with
// its step.
int32_t LoadPage(CAltContents& a_page, const std::string& a_folder, std::string_view a_name, LoadStep a_step) {
  const int32_t result = a_page.LoadFromFolder(a_folder, std::string(a_name));
  if (result != XRSM_OK) XRSM_TRACE(Trace::kManager, Trace::kError, 4, static_cast<int32_t>(a_step), result);
  return result;
}

// Fills only the group index and group pages of the set, which lets a reload of this one list use
// an otherwise empty set.
int32_t ReadGroupList(const XrsmMainSettings& a_block, bool a_alternative, const std::string& a_folder,
                      CTemplateSet& a_set) {
  return ReadGroupPageList(FieldText(FilesOf(a_block, a_alternative).groupPages), a_folder, a_set.m_groupPageIndex,
                           a_set.m_groupPages);
}

int32_t ReadReasonList(const XrsmMainSettings& a_block, bool a_alternative, const std::string& a_folder,
                       CTemplateSet& a_set) {
  return ReadReasonPageList(FieldText(FilesOf(a_block, a_alternative).reasonPages), a_folder, a_set.m_reasonPages);
}

// Every list and page of block 0 into fresh sets, in the load order.
int32_t BuildSets(const XrsmMainSettings& a_block, const std::string& a_folder, CTemplateSet& a_primary,
                  CTemplateSet& a_alternative) {
  // While the alternatives are off their files are not opened, and the alternative set stays
  // empty.
  const bool alternative = a_block.useAlternativeTemplates != 0;
  // Passes the result through and traces a failure with its step, so the list loads below can be
  // chained.
  const auto list = [&](int32_t a_result, LoadStep a_step) {
    if (a_result != XRSM_OK) XRSM_TRACE(Trace::kManager, Trace::kError, 4, static_cast<int32_t>(a_step), a_result);
    return a_result;
  };
  // Each later list is read only while the result is still good, so the first failure is the one
  // returned.
  int32_t result = list(ReadGroupList(a_block, false, a_folder, a_primary), kStepGroupPages);
  if (result == XRSM_OK) result = list(ReadReasonList(a_block, false, a_folder, a_primary), kStepReasonPages);
  if (alternative) {
    if (result == XRSM_OK) {
      result = list(ReadGroupList(a_block, true, a_folder, a_alternative), kStepAlternativeGroupPages);
    }
    if (result == XRSM_OK) {
      result = list(ReadReasonList(a_block, true, a_folder, a_alternative), kStepAlternativeReasonPages);
    }
  }
  if (result != XRSM_OK) return result;

  // Pairs a page member with the settings field that names its file. Being pointers to members,
  // they apply to the primary and the alternative set alike, so one row serves both loads.
  struct SinglePage {
    CAltContents CTemplateSet::*page;
    const char (XrsmTemplateFileSet::*name)[XRSM_SETTINGS_TEXT_SIZE];
    LoadStep primaryStep;
    LoadStep alternativeStep;
  };
  // The two destination pages go before their alternatives; each later
  // page is followed by its own alternative.
  const SinglePage destination[] = {
      {&CTemplateSet::m_destinationPage, &XrsmTemplateFileSet::destinationPage, kStepDestinationPage,
       kStepAlternativeDestinationPage},
      {&CTemplateSet::m_destinationPageNoAddress, &XrsmTemplateFileSet::destinationPageNoAddress,
       kStepDestinationPageNoAddress, kStepAlternativeDestinationPageNoAddress},
  };
  for (const SinglePage& page : destination) {
    result = LoadPage(a_primary.*page.page, a_folder, FieldText(a_block.primary.*page.name), page.primaryStep);
    if (result != XRSM_OK) return result;
  }
  // A second pass over the same rows keeps the load order: both primary destination pages, then
  // both alternatives.
  if (alternative) {
    for (const SinglePage& page : destination) {
      result =
          LoadPage(a_alternative.*page.page, a_folder, FieldText(a_block.alternative.*page.name), page.alternativeStep);
      if (result != XRSM_OK) return result;
    }
  }
  // Here primary and alternative take turns within one pass, matching the order of the step
  // numbers. The trace of a failure therefore also tells which pages were already read.
  const SinglePage later[] = {
      {&CTemplateSet::m_formDataPage, &XrsmTemplateFileSet::formDataPage, kStepFormDataPage,
       kStepAlternativeFormDataPage},
      {&CTemplateSet::m_contentCheckPage, &XrsmTemplateFileSet::contentCheckPage, kStepContentCheckPage,
       kStepAlternativeContentCheckPage},
  };
  for (const SinglePage& page : later) {
    result = LoadPage(a_primary.*page.page, a_folder, FieldText(a_block.primary.*page.name), page.primaryStep);
    if (result != XRSM_OK) return result;
    if (!alternative) continue;
    result =
        LoadPage(a_alternative.*page.page, a_folder, FieldText(a_block.alternative.*page.name), page.alternativeStep);
    if (result != XRSM_OK) return result;
  }
  return XRSM_OK;
}

}  // namespace

// Stores each page once under its number and lets the index point several keys at it. With
// "a.htm,b.htm<01:1f>" the default key maps to 0, "01" and "1F" both map to 1, and two pages are
// held. On failure the maps may be partly filled, so the caller must discard them.
int32_t ReadGroupPageList(std::string_view a_list, const std::string& a_folder, std::map<std::string, int32_t>& a_index,
                          std::map<int32_t, CAltContents>& a_pages) {
  return ReadPageList(a_list, a_folder, [&](const PageEntry& a_entry, int32_t a_number, CAltContents&& a_page) {
    if (a_entry.isDefault) {
      a_index[kDefaultPageKey] = a_number;
    } else {
      for (const std::string& key : a_entry.keys) {
        if (key.size() != kGroupCodeLength) {
          XRSM_TRACE(Trace::kManager, Trace::kError, 5, key);
          return XRSM_E_INVALID;
        }
        // Keys are kept in upper case, and a key named again later in the list takes the later
        // page.
        a_index[UpperAscii(key)] = a_number;
      }
    }
    a_pages[a_number] = std::move(a_page);
    return XRSM_OK;
  });
}

// Keeps pages directly under their keys, without the numbering of the group list. Keys are stored
// as written, with no length check and no change of case, since they may be credibility levels as
// well as group codes.
int32_t ReadReasonPageList(std::string_view a_list, const std::string& a_folder,
                           std::map<std::string, CAltContents>& a_pages) {
  return ReadPageList(a_list, a_folder, [&](const PageEntry& a_entry, int32_t, CAltContents&& a_page) {
    if (a_entry.isDefault) {
      a_pages[kDefaultPageKey] = std::move(a_page);
    } else {
      // The page is copied and not moved because several keys may share it: "c.htm<1:2>" puts one
      // copy under "1" and another under "2".
      for (const std::string& key : a_entry.keys) a_pages[key] = a_page;
    }
    return XRSM_OK;
  });
}

// Replaces both sets and the alternative flag together, or nothing. The lock is held while the
// files are read, so getters wait for the load and see either the old templates or the new ones.
int32_t CTemplateStore::LoadTemplates(const Host& a_host, const XrsmMainSettings& a_block) {
  XrpxSingleLock lock(&m_lock);
  const std::string folder = GetModuleFolder();
  CTemplateSet primary;
  CTemplateSet alternative;
  // Stands as the result if an allocation fails inside the try, where the assignment below is
  // never reached.
  int32_t result = XRSM_E_NO_MEMORY;
  try {
    result = BuildSets(a_block, folder, primary, alternative);
  } catch (const std::bad_alloc&) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 6);
  }
  if (result != XRSM_OK) {
    // The host gets the code of the first failure; the live sets have not been touched at this
    // point.
    a_host.ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, result);
    return result;
  }
  // Nothing is left to load from here on, so the live sets change only once both new ones are
  // complete.
  m_primary = std::move(primary);
  m_alternative = std::move(alternative);
  m_useAlternativeTemplates = a_block.useAlternativeTemplates;
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 7, m_useAlternativeTemplates,
             static_cast<uint64_t>(m_primary.m_groupPages.size()),
             static_cast<uint64_t>(m_primary.m_reasonPages.size()));
  return XRSM_OK;
}

// Reloads the group pages of one set and leaves its other pages alone. On failure the list in use
// stays.
int32_t CTemplateStore::LoadGroupPageList(const XrsmMainSettings& a_block, bool a_alternative) {
  XrpxSingleLock lock(&m_lock);
  CTemplateSet fresh;
  const int32_t result = ReadGroupList(a_block, a_alternative, GetModuleFolder(), fresh);
  if (result != XRSM_OK) return result;
  CTemplateSet& set = Set(a_alternative);
  // Index and pages must change together, because the page numbers in an index mean something only
  // for the map built with it.
  set.m_groupPageIndex.swap(fresh.m_groupPageIndex);
  set.m_groupPages.swap(fresh.m_groupPages);
  return XRSM_OK;
}

// Works as the group list reload does, but a reason list is a single map, so one swap replaces it.
int32_t CTemplateStore::LoadReasonPageList(const XrsmMainSettings& a_block, bool a_alternative) {
  XrpxSingleLock lock(&m_lock);
  CTemplateSet fresh;
  const int32_t result = ReadReasonList(a_block, a_alternative, GetModuleFolder(), fresh);
  if (result != XRSM_OK) return result;
  Set(a_alternative).m_reasonPages.swap(fresh.m_reasonPages);
  return XRSM_OK;
}

// Falls back to the primary set when the alternative is wanted but switched off. The reference
// points into the store, so the caller must hold the lock for as long as it uses it.
const CTemplateSet& CTemplateStore::SetFor(bool a_alternativeWanted) const {
  return a_alternativeWanted && m_useAlternativeTemplates != 0 ? m_alternative : m_primary;
}

// Goes from code to page number to page, trying the default key when the code is unknown and
// giving an empty text when there is no default either. The code is compared as given while the
// index holds upper case, so callers must pass letters in upper case.
std::string CTemplateStore::GetGroupPage(const std::string& a_code, bool a_alternativeWanted) const {
  XrpxSingleLock lock(&m_lock);
  const CTemplateSet& set = SetFor(a_alternativeWanted);
  auto number = set.m_groupPageIndex.find(a_code);
  if (number == set.m_groupPageIndex.end()) number = set.m_groupPageIndex.find(kDefaultPageKey);
  if (number == set.m_groupPageIndex.end()) return {};
  const auto page = set.m_groupPages.find(number->second);
  return page == set.m_groupPages.end() ? std::string() : page->second.GetContents();
}

// Same fallback to the default page, then to an empty text, but in one step, as the reason map
// holds the pages themselves. The key must match the list's spelling exactly.
std::string CTemplateStore::GetReasonPage(const std::string& a_key, bool a_alternativeWanted) const {
  XrpxSingleLock lock(&m_lock);
  const CTemplateSet& set = SetFor(a_alternativeWanted);
  auto page = set.m_reasonPages.find(a_key);
  if (page == set.m_reasonPages.end()) page = set.m_reasonPages.find(kDefaultPageKey);
  return page == set.m_reasonPages.end() ? std::string() : page->second.GetContents();
}

std::string CTemplateStore::GetDestinationPage(bool a_noAddress, bool a_alternativeWanted) const {
  XrpxSingleLock lock(&m_lock);
  const CTemplateSet& set = SetFor(a_alternativeWanted);
  // The returned string is built before the lock is released, so a reload cannot change it
  // halfway.
  return (a_noAddress ? set.m_destinationPageNoAddress : set.m_destinationPage).GetContents();
}

std::string CTemplateStore::GetFormDataPage(bool a_alternativeWanted) const {
  XrpxSingleLock lock(&m_lock);
  return SetFor(a_alternativeWanted).m_formDataPage.GetContents();
}

std::string CTemplateStore::GetContentCheckPage(bool a_alternativeWanted) const {
  XrpxSingleLock lock(&m_lock);
  return SetFor(a_alternativeWanted).m_contentCheckPage.GetContents();
}

// Reads the flag under the lock, as a load may be replacing it together with the sets.
bool CTemplateStore::UsesAlternativeTemplates() const {
  XrpxSingleLock lock(&m_lock);
  return m_useAlternativeTemplates != 0;
}

}  // namespace Vantle

// The loaded notification templates: a primary set and, when the settings
// switch it on, an alternative set, each with its group pages, reason pages
// and the four single pages.
//
// Owned by the scan manager, one per process. Loading runs on the host
// thread that starts the module or applies new settings while other
// threads render pages, so the store is guarded by the template lock:
// LoadTemplates holds it for its whole run and every getter holds it while
// it copies a page. A load builds the new sets off to the side and puts
// them in place only when every list and page of them loaded; a failed load
// leaves the templates loaded before in use as a whole, so a page is never
// served from a half-replaced store.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "support/critical_section.h"
#include "support/host.h"
#include "urlfilter/notification_pages.h"
#include "xrsm/settings.h"

namespace Vantle {

// The key a page list's default entry is stored under.
inline constexpr char kDefaultPageKey[] = "DT";

// One set of templates, as one block 0 template file set names it.
struct CTemplateSet {
  // Group code (two upper-case characters) to page number; the page number
  // is the entry's position in the list, the default included.
  std::map<std::string, int32_t> m_groupPageIndex;
  std::map<int32_t, CAltContents> m_groupPages;
  // Reason key to its own copy of the page.
  std::map<std::string, CAltContents> m_reasonPages;
  CAltContents m_destinationPage;
  CAltContents m_destinationPageNoAddress;
  CAltContents m_formDataPage;
  CAltContents m_contentCheckPage;
};

class CTemplateStore {
 public:
  CTemplateStore() = default;
  CTemplateStore(const CTemplateStore&) = delete;
  CTemplateStore& operator=(const CTemplateStore&) = delete;
  virtual ~CTemplateStore() = default;

  // Both sets from settings block 0 (the alternative set only when its
  // switch at 4252 is set), under the template lock. 0, or the first error,
  // which it has already reported with ReportError (kind 0, 0x20000, code);
  // on any failure the templates loaded before, and the switch, stay in use
  // as a whole.
  int32_t LoadTemplates(const Host& a_host, const XrsmMainSettings& a_block);

  // One page list of the primary or the alternative set, loaded and put in
  // place of that set's maps on success. 0, -3 for a list that breaks the
  // format, or the error of the page file that failed to load; on failure
  // the set's maps stay as they were. Not reported.
  int32_t LoadGroupPageList(const XrsmMainSettings& a_block, bool a_alternative);
  int32_t LoadReasonPageList(const XrsmMainSettings& a_block, bool a_alternative);

  // Copies taken under the template lock. a_alternativeWanted is true when
  // the transaction record's template selector (offset 6908) is 1; it
  // selects the alternative set only when that set is loaded. Empty text
  // when the page is not loaded.
  std::string GetGroupPage(const std::string& a_code, bool a_alternativeWanted) const;  // falls back to "DT"
  std::string GetReasonPage(const std::string& a_key, bool a_alternativeWanted) const;  // falls back to "DT"
  std::string GetDestinationPage(bool a_noAddress, bool a_alternativeWanted) const;
  std::string GetFormDataPage(bool a_alternativeWanted) const;
  std::string GetContentCheckPage(bool a_alternativeWanted) const;

  bool UsesAlternativeTemplates() const;

 private:
  const CTemplateSet& SetFor(bool a_alternativeWanted) const;
  CTemplateSet& Set(bool a_alternative) { return a_alternative ? m_alternative : m_primary; }

  mutable CXrCriticalSection m_lock;  // the template lock
  CTemplateSet m_primary;
  uint32_t m_useAlternativeTemplates = 0;
  CTemplateSet m_alternative;
};

// The page list readers behind the store, over one list text. Each fills
// the given maps only (the caller puts them in place); 0, -3 for a list
// that breaks the format, or the load error of a page file.
//   group page list: keys exactly 2 characters, stored upper case;
//   reason page list: keys of any length, letter case kept.
// An entry is "file" (the default, stored under "DT"; exactly one) or
// "file<KEY:KEY>"; text after ">" is ignored and a missing ">" takes the
// keys to the end of the entry. An empty list text names no pages and
// loads nothing.
int32_t ReadGroupPageList(std::string_view a_list, const std::string& a_folder, std::map<std::string, int32_t>& a_index,
                          std::map<int32_t, CAltContents>& a_pages);
int32_t ReadReasonPageList(std::string_view a_list, const std::string& a_folder,
                           std::map<std::string, CAltContents>& a_pages);

}  // namespace Vantle

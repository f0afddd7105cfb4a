// The URL filter (component 4): category lists and what each category means.
//
// categories.conf names the categories in use, one section each. A
// category's lists are the "domains" and "urls" files in the folder of the
// same name under lists/, the layout public blocklists ship in, so a
// downloaded list drops in unchanged; folders no section names are not
// read. The section gives the category's rating fields and its action.
//
// A request URL is classified by its longest match: a URL entry of its host
// first, then the longest listed domain the host is or lies under. A name
// or URL listed by two categories belongs to the one named first. A
// category marked "answer_later" answers "pending" to the requests that
// allow it; the module then asks again from a worker of its own with a
// request that must be answered, and gets the category's rating.
//
// Loaded by one thread, then shared read-only by every component handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/domain_table.h"
#include "host/policy_sources.h"
#include "host/url_lists.h"
#include "xrsm/url_filter.h"

namespace xrsm::services {

enum class CategoryAction {
  kRefuse,             // refused; the page comes from the group page list
  kRefuseWithApproval, // refused; by default the reason page of the group code, the one with approval links
  kMonitor,            // passes, and the module logs it
  kAllow               // passes unrated: nothing is logged
};

// The rating fields a category answers with.
struct CategoryRating {
  std::string name;  // the section and folder name
  CategoryAction action = CategoryAction::kRefuse;
  std::string categoryCode;
  std::string categoryName;
  std::string groupCode;
  std::string groupName;
  int32_t credibilityLevel = 0;
  std::string credibilityText;
  int32_t score = 0;
  uint32_t blockReason = 0;
  uint32_t approvalMode = 0;
  uint32_t logNumber = 0;
  std::string logCodeA;
  std::string logCodeB;
  uint32_t logLineArgument = 0;
  uint32_t scoreThreshold = 0;
  std::string notice;  // posted as a notice when not empty
  uint32_t noticeValue = 0;
  // The rating is answered later: a request that may be answered "pending"
  // is, and the module's second request, which must be answered, gets it.
  bool answerLater = false;
};

const char* ActionName(CategoryAction a_action);

class UrlFilterPolicy {
 public:
  // Reads categories.conf and the lists it names in a_listsFolder
  // (relative to the policy folder, or absolute); without categories.conf
  // nothing is listed. Throws PolicyError.
  static std::shared_ptr<const UrlFilterPolicy> Load(const std::filesystem::path& a_policyFolder,
                                                     const std::string& a_listsFolder = "lists");

  // The category of a request URL, or null when it is not listed.
  const CategoryRating* Classify(std::string_view a_url) const;

  const std::vector<CategoryRating>& categories() const noexcept { return m_categories; }
  const DomainTable& domains() const noexcept { return m_domains; }
  const UrlTable& urls() const noexcept { return m_urls; }
  const PolicySources& sources() const noexcept { return m_sources; }
  const std::string& listsFolder() const noexcept { return m_listsFolder; }

  // Loads one list file into the tables under a category index; exposed
  // for the benchmarks, which load a list without a policy folder.
  static void LoadDomainList(const std::filesystem::path& a_path, const std::string& a_shownName, uint16_t a_category,
                             DomainTable& a_table);

 private:
  explicit UrlFilterPolicy(std::filesystem::path a_root) : m_sources(std::move(a_root)) {}

  std::vector<CategoryRating> m_categories;
  DomainTable m_domains;
  UrlTable m_urls;
  PolicySources m_sources;
  std::string m_listsFolder;
};

// Fills the 752-byte answer for a category (null: not listed, an
// unrated pass). filterVersion names the policy generation.
void FillRating(const CategoryRating* a_category, std::string_view a_filterVersion, UrlRating& a_rating);
// Fills the answer "pending": the rating follows when the module asks again.
void FillPendingRating(std::string_view a_filterVersion, UrlRating& a_rating);

}  // namespace xrsm::services

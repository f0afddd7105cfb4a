/*
 * Builds the URL filter from categories.conf and its list files, and turns a match into the rating
 * the module receives. Load gives each section an index, its position in m_categories, and files
 * the section's domains and URLs under that index in two lookup tables. Classify searches the URL
 * table first, then the domain table, and maps the index back to a category. FillRating then
 * copies that category into the fixed-size answer. The tables must be sealed and compacted before
 * the first lookup, and the policy is not changed after Load.
 */
#include "host/url_filter.h"

#include <cstring>
#include <map>

#include "host/bounded_lines.h"
#include "host/policy_error.h"
#include "host/policy_text.h"
#include "host/url_parts.h"

namespace xrsm::services {

namespace {

constexpr const char* kCategoriesFile = "categories.conf";
// kNoCategory is the tables' mark for "no match", so it cannot also be an index. With this many
// categories the highest index is one below it.
constexpr size_t kMaxCategories = DomainTable::kNoCategory;

// The one table for both directions: ReadCategory looks words up in it and ActionName searches it
// by value. The keys view string literals, which keeps them valid and null-terminated.
const std::map<std::string_view, CategoryAction>& ActionWords() {
  static const std::map<std::string_view, CategoryAction> words = {
      {"refuse", CategoryAction::kRefuse},
      {"refuse-with-approval", CategoryAction::kRefuseWithApproval},
      {"monitor", CategoryAction::kMonitor},
      {"allow", CategoryAction::kAllow}};
  return words;
}

// The section name becomes one path component below the lists folder, so separators are refused,
// and "." and ".." with them: "shop_2.old" passes, "a/b" does not.
bool IsFolderName(std::string_view a_name) {
  if (a_name.empty() || a_name == "." || a_name == "..") return false;
  for (const char c : a_name) {
    const bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    if (!good) return false;
  }
  return true;
}

// The longest text each rating field holds, one byte less than its field.
constexpr size_t kCodeBytes = sizeof(UrlRating::groupCode) - 1;
// Serves the group name, the category name and the credibility text alike.
constexpr size_t kNameBytes = sizeof(UrlRating::groupName) - 1;
// Not derived from a rating field: FillRating passes on only whether there is a notice and its
// value, not the text.
constexpr size_t kNoticeBytes = 259;

// Reads one section into a rating and fails at the first bad value. The action is read first
// because the default block reason and the need for a category code both depend on it.
CategoryRating ReadCategory(const PolicyText& a_text, const PolicySection& a_section) {
  SectionReader reader(a_text, a_section);
  // Uses the first setting's line for the message, so an unnamed section must hold at least one
  // entry.
  if (a_section.name.empty()) {
    reader.Fail(a_section.entries.front().line, "settings must follow a [category] line");
  }
  if (!IsFolderName(a_section.name)) {
    reader.Fail(a_section.line, "'" + a_section.name + "' is no category folder name (letters, digits, - _ . only)");
  }
  CategoryRating category;
  category.name = a_section.name;
  const auto action = reader.Take("action");
  if (!action) reader.Fail(a_section.line, "[" + a_section.name + "] needs an action");
  const auto word = ActionWords().find(action->value);
  if (word == ActionWords().end()) {
    reader.Fail(action->line, "action expects refuse, refuse-with-approval, monitor or allow, not '" + action->value + "'");
  }
  category.action = word->second;
  // Only a default: a block_reason key, read further down, replaces it, even with 0.
  category.blockReason = category.action == CategoryAction::kRefuseWithApproval ? XRSM_BLOCK_REASON_PAGE_GROUP : 0;

  const auto code = reader.Take("category_code");
  if (code) {
    category.categoryCode = TextValue(reader, *code, kCodeBytes);
  }
  // An empty code would tell the module there is nothing to log, so only "allow" may go without
  // one. The error points to the key's line if it is there but empty, else to the section's.
  if (category.categoryCode.empty() && category.action != CategoryAction::kAllow) {
    reader.Fail(code ? code->line : a_section.line,
                "[" + a_section.name + "] needs a category_code of one or two characters");
  }
  const auto text = [&](const char* a_key, std::string& a_out, size_t a_max) {
    if (const auto entry = reader.Take(a_key)) a_out = TextValue(reader, *entry, a_max);
  };
  const auto word32 = [&](const char* a_key, uint32_t& a_out) {
    if (const auto entry = reader.Take(a_key)) a_out = static_cast<uint32_t>(NumberValue(reader, *entry, UINT32_MAX));
  };
  const auto signed32 = [&](const char* a_key, int32_t& a_out) {
    if (const auto entry = reader.Take(a_key)) a_out = static_cast<int32_t>(SignedValue(reader, *entry, INT32_MIN, INT32_MAX));
  };
  // Set before the key is read, so the folder name stays when category_name is absent. This
  // default does not pass the kNameBytes check; PutText cuts it if it is too long.
  category.categoryName = category.name;
  text("category_name", category.categoryName, kNameBytes);
  text("group_code", category.groupCode, kCodeBytes);
  text("group_name", category.groupName, kNameBytes);
  signed32("credibility", category.credibilityLevel);
  text("credibility_text", category.credibilityText, kNameBytes);
  signed32("score", category.score);
  word32("block_reason", category.blockReason);
  word32("approval_mode", category.approvalMode);
  word32("log_number", category.logNumber);
  text("log_code_a", category.logCodeA, kCodeBytes);
  text("log_code_b", category.logCodeB, kCodeBytes);
  word32("log_line_argument", category.logLineArgument);
  word32("score_threshold", category.scoreThreshold);
  text("notice", category.notice, kNoticeBytes);
  word32("notice_value", category.noticeValue);
  if (const auto later = reader.Take("answer_later")) category.answerLater = SwitchValue(reader, *later);
  reader.Finish();
  return category;
}

// Copies at most N - 1 bytes and terminates the text: a field of 3 bytes given "abcd" holds "ab".
// N comes from the array type, so a plain pointer does not compile. The cut counts bytes and may
// split a multi-byte character.
template <size_t N>
void PutText(char (&a_field)[N], std::string_view a_text) {
  const size_t size = std::min(a_text.size(), N - 1);
  std::memcpy(a_field, a_text.data(), size);
  a_field[size] = '\0';
}

}  // namespace

// data() can serve as a C string only because the table's keys are whole literals. A value outside
// the table gives "?".
const char* ActionName(CategoryAction a_action) {
  for (const auto& [word, action] : ActionWords()) {
    if (action == a_action) return word.data();
  }
  return "?";
}

// Adds to a_table without compacting it, so one table can take several lists; Load compacts once,
// after the last.
void UrlFilterPolicy::LoadDomainList(const std::filesystem::path& a_path, const std::string& a_shownName,
                                     uint16_t a_category, DomainTable& a_table) {
  BoundedLineReader reader(a_path, a_shownName, kListLimits);
  std::string_view line;
  while (reader.Next(line)) {
    const size_t comment = line.find('#');
    line = TrimBlanks(line.substr(0, comment));
    if (line.empty()) continue;
    const DomainEntry entry = NormaliseDomainEntry(line);
    if (!entry.problem.empty()) reader.Fail(entry.problem);
    a_table.Insert(entry.name, a_category);
  }
}

std::shared_ptr<const UrlFilterPolicy> UrlFilterPolicy::Load(const std::filesystem::path& a_policyFolder,
                                                             const std::string& a_listsFolder) {
  // The constructor is private, which std::make_shared could not call.
  std::shared_ptr<UrlFilterPolicy> policy(new UrlFilterPolicy(a_policyFolder));
  policy->m_listsFolder = a_listsFolder;
  // Recorded before the test for presence, so a missing file counts among the sources too. The
  // list files below are treated alike.
  const std::filesystem::path categories = policy->m_sources.Record(kCategoriesFile);
  if (!Present(categories)) return policy;
  const PolicyText text = PolicyText::Load(categories, kCategoriesFile);
  for (const PolicySection& section : text.sections()) {
    if (policy->m_categories.size() == kMaxCategories) {
      text.Fail(section.line, "more than " + std::to_string(kMaxCategories) + " categories");
    }
    CategoryRating category = ReadCategory(text, section);
    const std::string folderName = a_listsFolder + "/" + category.name;
    const std::filesystem::path folder = policy->m_sources.Record(folderName);
    std::error_code error;
    // The error_code overload returns false where the other would throw, so a folder that cannot
    // be examined also ends in a message with the section's line.
    if (!std::filesystem::is_directory(folder, error)) {
      text.Fail(section.line, "unknown category '" + category.name + "': " + folderName + " is not a folder");
    }
    // The position the push_back at the end of this pass will give the category. Nothing may be
    // added to m_categories in between, or the table entries would point to the wrong category.
    const auto index = static_cast<uint16_t>(policy->m_categories.size());
    // Notes that a file is present, not that it lists anything: a domains file with only comments
    // is enough.
    bool anyList = false;
    const std::string domainsName = folderName + "/domains";
    const std::filesystem::path domains = policy->m_sources.Record(domainsName);
    if (Present(domains)) {
      anyList = true;
      LoadDomainList(domains, domainsName, index, policy->m_domains);
    }
    const std::string urlsName = folderName + "/urls";
    const std::filesystem::path urls = policy->m_sources.Record(urlsName);
    if (Present(urls)) {
      anyList = true;
      BoundedLineReader reader(urls, urlsName, kListLimits);
      std::string_view line;
      while (reader.Next(line)) {
        // Cuts a URL's fragment as well: "example.com/a#b" is listed as "example.com/a".
        const size_t comment = line.find('#');
        line = TrimBlanks(line.substr(0, comment));
        if (line.empty()) continue;
        const UrlTable::Entry entry = UrlTable::Parse(line);
        if (!entry.problem.empty()) reader.Fail(entry.problem);
        // Inserting in section order is what lets Seal give a URL listed twice to the category
        // named first.
        policy->m_urls.Insert(entry, index);
      }
    }
    if (!anyList) text.Fail(section.line, folderName + " holds neither a domains nor a urls file");
    policy->m_categories.push_back(std::move(category));
  }
  // Must follow the last Insert: Find returns the first prefix that fits and relies on the
  // longest-first order made here.
  policy->m_urls.Seal();
  policy->m_domains.Compact();
  return policy;
}

// The result points into m_categories, so the caller must keep the policy alive while using it. A
// URL without a usable host counts as not listed.
const CategoryRating* UrlFilterPolicy::Classify(std::string_view a_url) const {
  if (m_categories.empty()) return nullptr;
  const UrlParts parts = SplitUrl(a_url);
  const std::string host = NormaliseHost(parts.host);
  if (host.empty()) return nullptr;
  // Without URL entries the path need not be copied.
  if (m_urls.size() != 0) {
    std::string path(parts.path);
    // Gives the path the form Parse stores: "?q=1" becomes "/?q=1". An empty path becomes "/", so
    // an entry for "/" matches it too.
    if (path.empty() || path.front() != '/') path.insert(0, 1, '/');
    const uint16_t category = m_urls.Find(HostKey(parts), path);
    if (category != DomainTable::kNoCategory) return &m_categories[category];
  }
  // Reached when no URL entry fits, even if the host has some.
  const uint16_t category = m_domains.Find(host);
  return category != DomainTable::kNoCategory ? &m_categories[category] : nullptr;
}

void FillRating(const CategoryRating* a_category, std::string_view a_filterVersion, UrlRating& a_rating) {
  // Clears the whole struct, so the early return below leaves only the filter version set and no
  // old bytes of the caller's buffer reach the module.
  std::memset(&a_rating, 0, sizeof(a_rating));
  PutText(a_rating.filterVersion, a_filterVersion);
  // An unlisted URL and an allowed category pass without a decision: the
  // empty category code tells the module there is nothing to log.
  if (a_category == nullptr || a_category->action == CategoryAction::kAllow) return;
  // A monitored category keeps status 0 but still gets its codes below, so the request passes and
  // is logged.
  const bool refused =
      a_category->action == CategoryAction::kRefuse || a_category->action == CategoryAction::kRefuseWithApproval;
  a_rating.status = refused ? XRSM_RATING_REFUSE : 0;
  a_rating.logNumber = a_category->logNumber;
  PutText(a_rating.groupCode, a_category->groupCode);
  PutText(a_rating.groupName, a_category->groupName);
  PutText(a_rating.categoryCode, a_category->categoryCode);
  PutText(a_rating.categoryName, a_category->categoryName);
  a_rating.credibilityLevel = a_category->credibilityLevel;
  PutText(a_rating.credibilityText, a_category->credibilityText);
  a_rating.score = a_category->score;
  a_rating.blockReason = a_category->blockReason;
  a_rating.logLineArgument = a_category->logLineArgument;
  PutText(a_rating.logCodeA, a_category->logCodeA);
  PutText(a_rating.logCodeB, a_category->logCodeB);
  a_rating.scoreThreshold = a_category->scoreThreshold;
  a_rating.approvalMode = a_category->approvalMode;
  a_rating.hasNotice = a_category->notice.empty() ? 0 : 1;
  a_rating.noticeValue = a_category->noticeValue;
}

// Sets nothing but version and status; the category's fields stay zero until the module asks
// again.
void FillPendingRating(std::string_view a_filterVersion, UrlRating& a_rating) {
  std::memset(&a_rating, 0, sizeof(a_rating));
  PutText(a_rating.filterVersion, a_filterVersion);
  a_rating.status = XRSM_RATING_PENDING;
}

}  // namespace xrsm::services

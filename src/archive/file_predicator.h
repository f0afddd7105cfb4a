// Which entries an extraction takes.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "archive/entry_stream.h"
#include "archive/wildcard_censor.h"

namespace Vantle::Archive {

class FileToBeExtractPredicator {
 public:
  virtual ~FileToBeExtractPredicator() = default;
  virtual bool PredicateItem(const ArchiveEntryInfo& a_entry) const = 0;
};

// Takes every entry; used when the only pattern is "*". Stateless, so one
// instance serves every thread.
class ExtractAllFilePredicator final : public FileToBeExtractPredicator {
 public:
  static const ExtractAllFilePredicator& Instance();
  bool PredicateItem(const ArchiveEntryInfo&) const override { return true; }
};

// Takes the entries a censor selects.
class WildcardCensorPredicator final : public FileToBeExtractPredicator {
 public:
  explicit WildcardCensorPredicator(WildcardCensor a_censor) : m_censor(std::move(a_censor)) {}
  bool PredicateItem(const ArchiveEntryInfo& a_entry) const override { return m_censor.CheckPath(a_entry.path); }

 private:
  WildcardCensor m_censor;
};

// Takes the entries whose listed path is one of the given paths, as written.
class ExactPathPredicator final : public FileToBeExtractPredicator {
 public:
  explicit ExactPathPredicator(const std::vector<std::u16string>& a_paths) : m_paths(a_paths.begin(), a_paths.end()) {}
  bool PredicateItem(const ArchiveEntryInfo& a_entry) const override { return m_paths.count(a_entry.path) != 0; }

 private:
  std::unordered_set<std::u16string> m_paths;
};

}  // namespace Vantle::Archive

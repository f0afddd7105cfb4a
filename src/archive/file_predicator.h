// Which entries an extraction takes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_types.h"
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

// Takes exactly the items a listing answered: the entry at each item's
// index while its path is the listed one, byte for byte. A listed path is
// never read as a pattern, so "a.exe" does not also take "x/a.exe", nor
// "*.exe" anything but itself, and an entry the listing never saw (a later
// one of the same name) is never taken.
class ListedItemPredicator final : public FileToBeExtractPredicator {
 public:
  explicit ListedItemPredicator(const std::vector<ArchiveItemInfo>& a_items);
  bool PredicateItem(const ArchiveEntryInfo& a_entry) const override;

 private:
  struct Listed {
    uint64_t index;
    std::u16string path;
  };
  std::vector<Listed> m_items;  // by index
};

}  // namespace Vantle::Archive

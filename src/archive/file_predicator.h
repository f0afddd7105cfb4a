// Which entries an extraction takes.
#pragma once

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

}  // namespace Vantle::Archive

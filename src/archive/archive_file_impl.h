// The archive file over one archive link, open for the object's whole life.
#pragma once

#include <memory>

#include "archive/archive_file.h"
#include "archive/archive_link.h"

namespace Vantle::Archive {

class ArchiveFileImpl final : public ArchiveFile {
 public:
  explicit ArchiveFileImpl(std::unique_ptr<ArchiveLink> a_link) : m_link(std::move(a_link)) {}
  ~ArchiveFileImpl() override;

  std::vector<ArchiveItemInfo> ListItemsByWildcard(const ArchiveListRequest& a_request) override;
  std::vector<std::u16string> ExtractItems(const ArchiveExtractRequest& a_request) override;
  ArchiveListing ListItems(const ArchiveListRequest& a_request) override;

 private:
  std::unique_ptr<ArchiveLink> m_link;
};

}  // namespace Vantle::Archive

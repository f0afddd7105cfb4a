/*
 * Forwards each request to a stateless operation object that works on the one link this object
 * owns.
 */
#include "archive/archive_file_impl.h"

#include "archive/archive_item_list.h"
#include "archive/operation_extract.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/archive_file_impl");

namespace Vantle::Archive {

ArchiveFileImpl::~ArchiveFileImpl() {
  // The constructor accepts a null link, so the check stays.
  if (m_link) m_link->Close();
}

std::vector<ArchiveItemInfo> ArchiveFileImpl::ListItemsByWildcard(const ArchiveListRequest& a_request) {
  // Drops cutShort and skippedHeaders; ListItems keeps them.
  return ArchiveFileItemList{}(*m_link, a_request).items;
}

ArchiveListing ArchiveFileImpl::ListItems(const ArchiveListRequest& a_request) {
  return ArchiveFileItemList{}(*m_link, a_request);
}

std::vector<std::u16string> ArchiveFileImpl::ExtractItems(const ArchiveExtractRequest& a_request) {
  return OperationExtract{}(*m_link, a_request);
}

}  // namespace Vantle::Archive

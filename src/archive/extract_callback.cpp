/*
 * A name is held from PrepareOperation until SetOperationResult, which records it on success and
 * clears it either way; Forget later prunes the record.
 */
#include "archive/extract_callback.h"

#include <algorithm>

#include "archive/archive_path.h"
#include "support/trace.h"

XRSM_TRACE_UNIT("archive/extract_callback");

namespace Vantle::Archive {

void ExtractCallback::PrepareOperation(const std::u16string& a_name) { m_currentName = a_name; }

void ExtractCallback::SetOperationResult(bool a_ok) {
  // An empty name means no item is pending, so a repeated result adds nothing.
  if (a_ok && !m_currentName.empty()) m_extracted.push_back(m_currentName);
  m_currentName.clear();
}

void ExtractCallback::Forget(const std::u16string& a_name) {
  m_extracted.erase(std::remove_if(m_extracted.begin(), m_extracted.end(),
                                   [&](const std::u16string& a_extracted) { return SamePath(a_extracted, a_name); }),
                    m_extracted.end());
}

}  // namespace Vantle::Archive

/*
 * Fills the rating request and the log record in place and keeps their unused bytes zero without
 * clearing them whole. The constructor zeroes both; each text store notes how much it wrote, and
 * the next NewRequest or NewLog clears that much before storing. A store whose count is lost could
 * leave old text in a later record. Both methods hand out the same member each time, so a new call
 * overwrites what an earlier reference shows.
 */
#include "urlfilter/rating_records.h"

#include <algorithm>
#include <cstring>

#include "support/byte_fill.h"
#include "urlfilter/record_text.h"

namespace Vantle {
namespace {

template <typename Unit>
void ClearUnits(Unit* a_field, size_t a_units) noexcept {
  ZeroBytes(a_field, a_units * sizeof(Unit));
}

}  // namespace

CRatingRecords::CRatingRecords() noexcept {
  std::memset(&m_request, 0, sizeof(m_request));
  std::memset(&m_log, 0, sizeof(m_log));
}

void CRatingRecords::ClearRequest() noexcept {
  // The URL may have been rewritten since it was stored: its text (without
  // NUL bytes, zero bytes after it) is measured again.
  const size_t urlBytes = std::min(sizeof(m_request.url), std::max(m_urlBytes, FieldText(m_request.url).size() + 1));
  // A URL stored with 20 characters has a count of 21; rewritten with 30 it measures 31, and 31
  // bytes are cleared.
  ClearUnits(m_request.url, urlBytes);
  ClearUnits(m_request.userAgent, m_userAgentBytes);
  ClearUnits(m_request.secondUrl, m_secondUrlBytes);
  m_request.isPost = 0;
  m_request.processId = 0;
  m_urlBytes = m_userAgentBytes = m_secondUrlBytes = 0;
}

UrlRatingRequest& CRatingRecords::NewRequest(const RatingRequestFields& a_fields) noexcept {
  // The given views must not point into the old request: its bytes are cleared before they are
  // read.
  ClearRequest();
  m_urlBytes = StoreNarrow(m_request.url, a_fields.url);
  m_secondUrlBytes = StoreNarrow(m_request.secondUrl, a_fields.secondUrl);
  m_userAgentBytes = std::min(a_fields.userAgent.size(), sizeof(m_request.userAgent));
  CopyBytes(m_request.userAgent, a_fields.userAgent.data(), m_userAgentBytes);
  m_request.processId = a_fields.processId;
  m_request.isPost = a_fields.isPost ? 1u : 0u;
  return m_request;
}

void CRatingRecords::ClearLog() noexcept {
  UrlFilterLogCommon& common = m_log.common;
  ClearUnits(common.displayUrl, m_displayUrlUnits);
  ClearUnits(common.groupCode, m_groupCodeUnits);
  ClearUnits(common.groupName, m_groupNameUnits);
  ClearUnits(common.urlIp, m_urlIpBytes);
  common.logNumber = 0;
  common.credibilityLevel = 0;
  common.score = 0;
  common.blockReason = 0;
  common.refused = 0;
  common.processPartKind = 0;
  common.processId = 0;
  common.threadId = 0;
  // The list and the image path share their bytes.
  ClearUnits(m_log.process.imagePath, std::max(m_imagePathUnits, sizeof(m_log.process.list) / sizeof(char16_t)));
  m_displayUrlUnits = m_groupCodeUnits = m_groupNameUnits = m_urlIpBytes = m_imagePathUnits = 0;
}

UrlFilterLogRecordWithPath& CRatingRecords::NewLog(const RatingLogTexts& a_texts) noexcept {
  ClearLog();
  UrlFilterLogCommon& common = m_log.common;
  m_displayUrlUnits = StoreWide(common.displayUrl, a_texts.displayUrl);
  m_groupCodeUnits = StoreWide(common.groupCode, a_texts.groupCode);
  m_groupNameUnits = StoreWide(common.groupName, a_texts.groupName);
  m_urlIpBytes = StoreNarrow(common.urlIp, a_texts.urlIp);
  return m_log;
}

void CRatingRecords::SetImagePath(std::u16string_view a_path) noexcept {
  // The list lies in the same bytes, so the whole part is zeroed first; a path shorter than the
  // list would otherwise leave list bytes after it.
  std::memset(&m_log.process, 0, sizeof(m_log.process));
  m_imagePathUnits = StoreWide(m_log.process.imagePath, a_path);
}

}  // namespace Vantle

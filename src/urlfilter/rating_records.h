// CRatingRecords: the two records a URL-filter decision hands to the host,
// the rating request (4440 bytes) and the log record (3096 bytes in its
// long form), and the decision's texts in UTF-16, kept by a scan context
// from one decision to the next.
//
// The host reads every byte of both, so every byte the module does not set
// must be zero. Zero-filling them whole for each request costs more than
// the rest of a pass-through request; instead both are zero-filled once,
// and each new use clears only what the use before wrote, which the writes
// below keep count of. Only these writes may set a text field: a field
// written around them would keep its bytes into the next request.
//
// The texts are strings whose buffers stay: converting them again
// allocates nothing once they have grown to the context's usual texts.
//
// Owned by one scan context and used by the thread of its current scan
// call only; nothing here locks. The deferred-rating worker works on a copy
// of the request of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xrsm/url_filter.h"

namespace Vantle {

// What one rating request carries besides its zero bytes.
struct RatingRequestFields {
  std::string_view url;        // cut to the field, NUL-terminated
  std::string_view secondUrl;  // cut to the field, NUL-terminated
  // At most the field's 256 bytes, copied as they are: a value that fills
  // the field has no NUL, and the reserved zero bytes after it end it.
  std::string_view userAgent;
  uint32_t processId = 0;
  bool isPost = false;
};

// The texts of one log record.
struct RatingLogTexts {
  std::u16string_view displayUrl;
  std::u16string_view groupCode;
  std::u16string_view groupName;
  std::string_view urlIp;
};

// The rating's texts as the host's records carry them (UTF-16), converted
// once per decision.
struct RatingTexts {
  std::u16string displayUrl;  // shortened once the feedback has seen it whole
  std::u16string groupCode;
  std::u16string groupName;
};

class CRatingRecords {
 public:
  CRatingRecords() noexcept;
  CRatingRecords(const CRatingRecords&) = delete;
  CRatingRecords& operator=(const CRatingRecords&) = delete;

  // The request of a new rating: every byte zero but the given fields.
  // The URL field may be written again (an approval answer sets the bare
  // URL) with a text without NUL bytes and zero bytes to the field's end.
  UrlRatingRequest& NewRequest(const RatingRequestFields& a_fields) noexcept;

  // The log record of a new decision: every byte of the long form zero
  // but the texts. The caller sets the number fields and the list, which
  // the next use clears whatever they hold.
  UrlFilterLogRecordWithPath& NewLog(const RatingLogTexts& a_texts) noexcept;
  // Replaces the list of the last NewLog by the client image path.
  void SetImagePath(std::u16string_view a_path) noexcept;

  // The texts of the current decision, to be written over.
  RatingTexts& Texts() noexcept { return m_texts; }

 private:
  void ClearRequest() noexcept;
  void ClearLog() noexcept;

  UrlRatingRequest m_request;
  UrlFilterLogRecordWithPath m_log;
  // Units written into each text field by its last write, NUL included;
  // everything after them is zero.
  size_t m_urlBytes = 0;
  size_t m_userAgentBytes = 0;
  size_t m_secondUrlBytes = 0;
  size_t m_displayUrlUnits = 0;
  size_t m_groupCodeUnits = 0;
  size_t m_groupNameUnits = 0;
  size_t m_urlIpBytes = 0;
  size_t m_imagePathUnits = 0;
  RatingTexts m_texts;
};

}  // namespace Vantle

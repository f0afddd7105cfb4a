// The host log of the posted-content check: one "|"-separated line per
// logged entry, and the record of an entry the component reported.
#include <algorithm>
#include <string>

#include "support/delimiter_changer.h"
#include "support/trace.h"
#include "urlfilter/check_context.h"
#include "urlfilter/posted_content.h"

XRSM_TRACE_UNIT("urlfilter/posted_content_log");

namespace Vantle {

namespace {

using Trace::kError;
using Trace::kPostedContent;

// The line buffer the log has always used: longer lines are not posted.
constexpr size_t kLogLineCapacity = 2193;
constexpr size_t kRecordUrlMax = sizeof(PostedContentRecord::url) / sizeof(char16_t) - 1;
constexpr size_t kRecordNameMax = XRSM_POSTED_NAME_SIZE - 1;

// The entry's name up to its NUL; a name the host did not terminate ends
// with the field.
std::u16string EntryName(const PostedContentEntry& a_entry) {
  const char16_t* begin = a_entry.name;
  const char16_t* end = std::find(begin, begin + XRSM_POSTED_NAME_SIZE, u'\0');
  return std::u16string(begin, end);
}

std::u16string Decimal(uint32_t a_value) {
  const std::string digits = std::to_string(a_value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

int32_t PostPostedContentLog(const CheckContext& a_context, const PostedContentEntry& a_entry,
                             const std::u16string& a_displayUrl) {
  const std::u16string name = EntryName(a_entry);
  std::u16string escapedUrl;
  DelimiterChanger().ChangeDelimiters(escapedUrl, a_displayUrl);

  const std::u16string line = name + u"|" + Decimal(a_entry.status) + u"|" + escapedUrl + u"|";
  if (line.size() >= kLogLineCapacity) {
    XRSM_TRACE(kPostedContent, kError, 1, static_cast<uint64_t>(line.size()));
  } else {
    const int32_t posted = a_context.host.PostLogLine(a_context.kind, XRSM_COMPONENT_POSTED_CONTENT, line.c_str(), 0);
    if (posted != 0) {
      XRSM_TRACE(kPostedContent, kError, 2, posted);
      return posted;
    }
  }

  if (a_entry.status != XRSM_POSTED_CONTENT_NOTHING) {
    PostedContentRecord record{};
    a_displayUrl.copy(record.url, std::min(a_displayUrl.size(), kRecordUrlMax));
    name.copy(record.name, std::min(name.size(), kRecordNameMax));
    record.value = a_entry.value;
    const int32_t posted =
        a_context.host.PostRecord(a_context.kind, XRSM_COMPONENT_POSTED_CONTENT, &record, sizeof record);
    if (posted != 0) {
      XRSM_TRACE(kPostedContent, kError, 3, posted);
      return posted;
    }
  }
  return 0;
}

}  // namespace Vantle

// CScanServices: what the checks of one message need from the process
// around them, beyond the values their scan context lends (CheckContext):
// the settings the process keeps, the notification templates, the
// download report list and the feedback queue. It is the one way a check
// reaches the process.
//
// The scan manager implements it and outlives every check that uses it;
// tests supply their own. Every operation may be called from any scan
// thread at the same time, so each answers from state it guards itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "urlfilter/approval_settings.h"

namespace Vantle {

class CTemplateStore;
class FeedbackQueue;

class CScanServices {
 public:
  virtual ~CScanServices() = default;

  // Block 0's log options (XrsmLogOption bits).
  virtual uint32_t GetLogOptions() const noexcept = 0;
  // Byte 0 of the component 512 flags block (XrsmContentCheckOption bits).
  virtual uint8_t GetContentCheckOptions() const noexcept = 0;
  // The notification templates; pages are copied out of it under its lock.
  virtual const CTemplateStore& GetTemplates() const noexcept = 0;
  // Block 2 as last read. While its links are off, refusal pages lose
  // their continue-browsing sections and approval responses are not looked
  // for.
  virtual ApprovalSettings GetApprovalSettings() const = 0;
  // Whether downloads of files with this extension are reported to the URL
  // filter; letter case does not matter.
  virtual bool IsReportedDownload(std::string_view a_extension) const = 0;
  // The queue that counts repeated feedback records between its flushes.
  virtual FeedbackQueue& GetFeedbackQueue() const noexcept = 0;
};

}  // namespace Vantle

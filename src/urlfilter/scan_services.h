// CScanServices: what the checks of one message need from the process
// around them, beyond the values their scan context lends (CheckContext).
//
// The scan manager implements it and outlives every check that uses it;
// every operation may be called from any scan thread at the same time, so
// each answers from state it guards itself. The checks that grow with the
// module add their own operations here (the approval settings and lists,
// the feedback sender) rather than reaching for the manager.
#pragma once

#include <cstdint>
#include <string_view>

namespace Vantle {

class CTemplateStore;

class CScanServices {
 public:
  virtual ~CScanServices() = default;

  // Block 0's log options (XrsmLogOption bits).
  virtual uint32_t GetLogOptions() const noexcept = 0;
  // The notification templates; pages are copied out of it under its lock.
  virtual const CTemplateStore& GetTemplates() const noexcept = 0;
  // Whether approval links are switched on (block 2). While they are off,
  // refusal pages lose their continue-browsing sections.
  virtual bool IsApprovalEnabled() const = 0;
  // Whether downloads of files with this extension are reported to the URL
  // filter; letter case does not matter.
  virtual bool IsReportedDownload(std::string_view a_extension) const = 0;
};

}  // namespace Vantle

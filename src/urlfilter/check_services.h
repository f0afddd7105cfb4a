// What the content check and the posted-content check need from the
// process rather than from their scan context: the content-check options
// byte and the notification templates that answer a refusal.
//
// The scan manager implements it (it keeps both) and lends it to the checks
// for the length of one call; tests supply their own. Implementations are
// called from any scan thread at once and must be safe for that.
#pragma once

#include <cstdint>

namespace Vantle {

class CTemplateStore;

class CCheckServices {
 public:
  virtual ~CCheckServices() = default;

  // Byte 0 of the component 512 flags block (XrsmContentCheckOption bits).
  virtual uint8_t GetContentCheckOptions() const noexcept = 0;
  // The loaded notification templates.
  virtual const CTemplateStore& GetTemplates() const noexcept = 0;
};

}  // namespace Vantle

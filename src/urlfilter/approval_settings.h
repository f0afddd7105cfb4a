// The approval settings (block 2) as the URL filter uses them: whether
// refusal pages offer approval links and requests that follow one are
// acted on, how long a link's token lives, and the challenge.
#pragma once

#include <cstdint>

#include "xrsm/settings.h"

namespace Vantle {

struct ApprovalSettings {
  uint32_t approvalEnabled = 0;  // only 1 turns the links on
  uint32_t approvalLifetime = XRSM_DEFAULT_APPROVAL_LIFETIME;  // seconds; 0: tokens never expire
  uint32_t challengeEnabled = 0;  // only 1 turns the challenge on
  uint32_t challengeDigits = 0;   // digits of both operands together
};

}  // namespace Vantle

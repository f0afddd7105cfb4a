// What the checks of one message borrow from its scan context: the host,
// the kind of every host call the context makes, the component handles it
// opened and the switches it copied at set-up.
//
// The scan context owns one, fills it once at set-up and lends it to each
// check for the length of one call, so a check sees exactly these values
// and never the context itself. Handles stay owned by the context, which
// closes each of them once.
#pragma once

#include <cstdint>

#include "support/host.h"
#include "xrsm/abi.h"

namespace Vantle {

struct CheckContext {
  Host host;
  // Word 0 of the creation record: the kind of every host call.
  int32_t kind = 0;

  XrsmHandle urlFilterHandle = 0;      // component 4
  XrsmHandle postedContentHandle = 0;  // component 8
  XrsmHandle destinationHandle = 0;    // component 128
  XrsmHandle contentCheckHandle = 0;   // component 512
  XrsmHandle headerRewriteHandle = 0;  // component 1024

  bool urlFilterOn = false;       // the component 4 switch
  bool pendingAllowed = false;    // block 5: a pending rating may be finished later
  bool downloadScanOn = false;    // the component 256 switch
  bool contentCheckOn = false;    // the component 512 switch
  bool binaryTypeOn = false;      // bit 2 of the component 512 flags
  bool redirectCheckOn = false;   // bit 3 of the component 512 flags
  bool downloadReportOn = false;  // the block 7 switch
  // The component 4 value of block 4/7; bit 0 is the monitor-only switch.
  uint32_t options = 0;
  // Block 6: bits 0x1, 0x2, 0x4 and 0x8 enable the four posted-content classes.
  uint32_t postedContentTypes = 0;
};

}  // namespace Vantle

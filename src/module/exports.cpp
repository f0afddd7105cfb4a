// The five exports of libxrsm.so and the library's load and unload hooks.
#include "xrsm/exports.h"

#include "support/trace.h"

XRSM_TRACE_UNIT("module/exports")

namespace {

// Constructed when the library loads and destroyed when it unloads.
class LibraryEntry {
 public:
  LibraryEntry() noexcept {
    Vantle::Trace::RegisterProvider();
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 1);
  }
  ~LibraryEntry() {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kInformation, 2);
    Vantle::Trace::UnregisterProvider();
  }
};

const LibraryEntry g_libraryEntry;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t XrsmInit(const HostInterface* host) {
  return host == nullptr ? XRSM_E_INVALID : XRSM_E_FAILED;
}

__attribute__((visibility("default"))) int32_t XrsmExit(uint64_t) { return XRSM_OK; }

__attribute__((visibility("default"))) XrsmContext XrsmCreateContext(const XrsmContextRecord*) { return 0; }

__attribute__((visibility("default"))) void XrsmFreeContext(XrsmContext) {}

__attribute__((visibility("default"))) int32_t XrsmScan(XrsmContext, XrsmScanEvent*) { return XRSM_FLOW_FAILED; }

}  // extern "C"

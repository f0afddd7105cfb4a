// The five exports of libxrsm.so and the library's load and unload hooks.
// No exception crosses an export: each one catches at its edge, reports the
// failure to the host and answers its failure value.
#include "xrsm/exports.h"

#include <google/protobuf/stubs/common.h>

#include <exception>
#include <new>

#include "module/scan_manager.h"
#include "support/host.h"
#include "support/trace.h"
#include "xrsm/constants.h"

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
    // The Protocol Buffers runtime is private to this library, so its global
    // state goes with it, once, when the library unloads; the feedback
    // queue, built after this object, has been destroyed by then.
    google::protobuf::ShutdownProtobufLibrary();
    Vantle::Trace::UnregisterProvider();
  }
};

const LibraryEntry g_libraryEntry;

// Declared after the library entry: built after the trace provider is
// registered, destroyed before it is unregistered.
Vantle::CHttpScanManager g_scanManager;

// Traces the exception in flight and reports it to the host as code.
void ReportEscapedException(uint16_t a_traceNumber) noexcept {
  int32_t code = XRSM_E_FAILED;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    code = XRSM_E_NO_MEMORY;
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, a_traceNumber, code);
  } catch (const std::exception& error) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, a_traceNumber, code, error.what());
  } catch (...) {
    XRSM_TRACE(Vantle::Trace::kManager, Vantle::Trace::kError, a_traceNumber, code);
  }
  g_scanManager.GetHost().ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, code);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t XrsmInit(const HostInterface* host) {
  try {
    return g_scanManager.Init(host);
  } catch (...) {
    ReportEscapedException(3);
    return XRSM_E_FAILED;
  }
}

__attribute__((visibility("default"))) int32_t XrsmExit(uint64_t) {
  try {
    // The Protocol Buffers runtime stays up: a host may call XrsmInit again
    // in the same load, and a runtime shut down cannot be started again.
    // It goes when the library unloads.
    return g_scanManager.Exit();
  } catch (...) {
    ReportEscapedException(4);
    return XRSM_E_FAILED;
  }
}

__attribute__((visibility("default"))) XrsmContext XrsmCreateContext(const XrsmContextRecord* record) {
  try {
    return reinterpret_cast<XrsmContext>(g_scanManager.CreateContext(record));
  } catch (...) {
    ReportEscapedException(5);
    return 0;
  }
}

__attribute__((visibility("default"))) void XrsmFreeContext(XrsmContext context) {
  try {
    g_scanManager.FreeContext(context);
  } catch (...) {
    ReportEscapedException(6);
  }
}

__attribute__((visibility("default"))) int32_t XrsmScan(XrsmContext context, XrsmScanEvent* event) {
  try {
    return g_scanManager.Scan(context, event);
  } catch (...) {
    ReportEscapedException(7);
    return XRSM_FLOW_FAILED;
  }
}

}  // extern "C"

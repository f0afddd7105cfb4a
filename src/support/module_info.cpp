#include "support/module_info.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>

#include "support/trace.h"

XRSM_TRACE_UNIT("support/module_info");

#if !defined(XRSM_VERSION_MAJOR) || !defined(XRSM_VERSION_MINOR) || !defined(XRSM_VERSION_PATCH) || \
    !defined(XRSM_VERSION_TWEAK)
#error "the build passes the module version as XRSM_VERSION_MAJOR, _MINOR, _PATCH and _TWEAK"
#endif

namespace Vantle {
namespace {

static_assert(XRSM_VERSION_MAJOR <= 0xFFFF && XRSM_VERSION_MINOR <= 0xFFFF && XRSM_VERSION_PATCH <= 0xFFFF &&
                  XRSM_VERSION_TWEAK <= 0xFFFF,
              "each version part must fit 16 bits");

// Any function of this module: the loader maps its address to the file
// that holds it.
void ModuleAnchor() {}

}  // namespace

std::string GetModuleFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&ModuleAnchor), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    XRSM_TRACE(Trace::kUtilities, Trace::kError, 1, static_cast<int32_t>(errno));
    return {};
  }
  std::string path(info.dli_fname);
  if (path[0] != '/') {
    // The loader keeps the name it was given, which may be relative (the
    // main program's own name always is when started that way); resolve it
    // against the current folder.
    char* absolute = ::realpath(info.dli_fname, nullptr);
    if (absolute == nullptr) {
      XRSM_TRACE(Trace::kUtilities, Trace::kError, 2, path, static_cast<int32_t>(errno));
      return {};
    }
    path = absolute;
    std::free(absolute);
  }
  return path.substr(0, path.rfind('/') + 1);
}

bool GetModuleVersion(uint32_t* a_mostSignificant, uint32_t* a_leastSignificant) noexcept {
  if (a_mostSignificant != nullptr) {
    *a_mostSignificant = (static_cast<uint32_t>(XRSM_VERSION_MAJOR) << 16) | static_cast<uint32_t>(XRSM_VERSION_MINOR);
  }
  if (a_leastSignificant != nullptr) {
    *a_leastSignificant = (static_cast<uint32_t>(XRSM_VERSION_PATCH) << 16) | static_cast<uint32_t>(XRSM_VERSION_TWEAK);
  }
  return true;
}

}  // namespace Vantle

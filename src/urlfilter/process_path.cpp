#include "urlfilter/process_path.h"

#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("urlfilter/process_path")

namespace Vantle {
namespace {

// A host that asks for more room than this is not believed.
constexpr uint32_t kMaxProcessPathSize = 32768;

}  // namespace

std::u16string QueryProcessPath(const Host& a_host, uint32_t a_processId) {
  if (!a_host.OffersProcessPath()) return {};
  std::u16string path(XRSM_PROCESS_PATH_FIRST_SIZE, u'\0');
  uint32_t size = XRSM_PROCESS_PATH_FIRST_SIZE;
  bool found = a_host.GetProcessPath(a_processId, path.data(), &size);
  if (!found && size > XRSM_PROCESS_PATH_FIRST_SIZE && size <= kMaxProcessPathSize) {
    path.assign(size, u'\0');
    found = a_host.GetProcessPath(a_processId, path.data(), &size);
  }
  if (!found) {
    XRSM_TRACE(Trace::kManager, Trace::kWarning, 1, a_processId, size);
    return {};
  }
  // The host writes a terminated path; a string always holds a terminator
  // past its end, so the length is bounded by the buffer.
  path.resize(std::char_traits<char16_t>::length(path.c_str()));
  return path;
}

}  // namespace Vantle

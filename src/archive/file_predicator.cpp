#include "archive/file_predicator.h"

#include "support/trace.h"

XRSM_TRACE_UNIT("archive/file_predicator");

namespace Vantle::Archive {

const ExtractAllFilePredicator& ExtractAllFilePredicator::Instance() {
  static const ExtractAllFilePredicator instance;
  return instance;
}

}  // namespace Vantle::Archive

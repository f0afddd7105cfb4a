#include "archive/file_predicator.h"

namespace Vantle::Archive {

const ExtractAllFilePredicator& ExtractAllFilePredicator::Instance() {
  static const ExtractAllFilePredicator instance;
  return instance;
}

}  // namespace Vantle::Archive

/*
 * Passes each calculator's notification straight to one sink, held by plain pointer, so the sink
 * must outlive every notification.
 */
#include "scan/file_sha1_observer.h"

#include <stdexcept>

namespace Vantle {

FileSHA1Observer::FileSHA1Observer(FileSHA1Sink* a_scanManager) : m_scanManager(a_scanManager) {
  if (m_scanManager == nullptr) throw std::logic_error("a_scanManager should not be nullptr");
}

void FileSHA1Observer::UpdateFromSubject(FileSHA1Calculator& a_calculator) {
  m_scanManager->OnFileSHA1Calculated(a_calculator);
}

}  // namespace Vantle

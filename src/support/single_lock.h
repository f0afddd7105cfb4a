// Holds a critical section for the lifetime of a stack region, so that
// every way out of the region, an exception included, leaves it.
#pragma once

#include "support/critical_section.h"

namespace Vantle {

class XrpxSingleLock {
 public:
  // Enters the section at once; a null section guards nothing.
  explicit XrpxSingleLock(CXrCriticalSection* a_section) : m_section(a_section) {
    if (m_section != nullptr) m_section->Lock();
  }
  XrpxSingleLock(const XrpxSingleLock&) = delete;
  XrpxSingleLock& operator=(const XrpxSingleLock&) = delete;
  virtual ~XrpxSingleLock() {
    if (m_section != nullptr) m_section->Unlock();
  }

 private:
  CXrCriticalSection* m_section;
};

}  // namespace Vantle

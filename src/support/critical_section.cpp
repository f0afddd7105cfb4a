/*
 * Forwards to a std::recursive_mutex, so each successful take needs its own Unlock from the same
 * thread.
 */
#include "support/critical_section.h"

namespace Vantle {

CXrCriticalSection::~CXrCriticalSection() = default;

void CXrCriticalSection::Lock() { m_section.lock(); }

void CXrCriticalSection::Unlock() { m_section.unlock(); }

bool CXrCriticalSection::TryLock() { return m_section.try_lock(); }

}  // namespace Vantle

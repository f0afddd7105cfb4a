// A recursive lock shared between host threads and the module's own
// threads: the thread that holds it may take it again.
#pragma once

#include <mutex>

#include "support/sync_object.h"

namespace Vantle {

class CXrCriticalSection : public XrpxSyncObject {
 public:
  CXrCriticalSection() = default;
  ~CXrCriticalSection() override;

  void Lock() override;
  void Unlock() override;
  // Takes the section only when it is free or already held by this thread.
  bool TryLock();

 private:
  std::recursive_mutex m_section;
};

}  // namespace Vantle

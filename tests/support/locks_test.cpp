#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/critical_section.h"
#include "support/single_lock.h"

namespace Vantle {
namespace {

// Whether another thread can take the section right now (and gives it back).
bool FreeForAnotherThread(CXrCriticalSection& a_section) {
  bool taken = false;
  std::thread other([&] {
    taken = a_section.TryLock();
    if (taken) a_section.Unlock();
  });
  other.join();
  return taken;
}

TEST(CriticalSection, SameThreadMayEnterAgainAndOthersWaitUntilEveryEntryIsLeft) {
  CXrCriticalSection section;
  section.Lock();
  section.Lock();
  EXPECT_FALSE(FreeForAnotherThread(section));
  section.Unlock();
  EXPECT_FALSE(FreeForAnotherThread(section)) << "one entry is still held";
  section.Unlock();
  EXPECT_TRUE(FreeForAnotherThread(section));
}

TEST(CriticalSection, UsableThroughTheLockInterface) {
  CXrCriticalSection section;
  XrpxSyncObject& lock = section;
  lock.Lock();
  EXPECT_FALSE(FreeForAnotherThread(section));
  lock.Unlock();
  EXPECT_TRUE(FreeForAnotherThread(section));
}

TEST(SingleLock, HoldsTheSectionForItsScope) {
  CXrCriticalSection section;
  {
    XrpxSingleLock guard(&section);
    EXPECT_FALSE(FreeForAnotherThread(section));
    XrpxSingleLock nested(&section);  // the holder may guard again
  }
  EXPECT_TRUE(FreeForAnotherThread(section));
}

TEST(SingleLock, AnExceptionLeavingTheRegionReleasesTheSection) {
  CXrCriticalSection section;
  EXPECT_THROW(
      {
        XrpxSingleLock guard(&section);
        throw std::runtime_error("leaving the region");
      },
      std::runtime_error);
  EXPECT_TRUE(FreeForAnotherThread(section));
}

TEST(SingleLock, NullSectionGuardsNothing) {
  XrpxSingleLock guard(nullptr);
  SUCCEED();
}

}  // namespace
}  // namespace Vantle

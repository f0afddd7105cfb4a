#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

// Two threads may each hold a guard of a null section at the same time:
// each reaches the point where it waits for the other.
TEST(SingleLock, NullSectionGuardsNothing) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  const auto enterAndWaitForTheOther = [&] {
    XrpxSingleLock guard(nullptr);
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 2; });
  };
  bool otherMet = false;
  std::thread other([&] { otherMet = enterAndWaitForTheOther(); });
  const bool met = enterAndWaitForTheOther();
  other.join();
  EXPECT_TRUE(met);
  EXPECT_TRUE(otherMet);
}

}  // namespace
}  // namespace Vantle

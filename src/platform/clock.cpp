/*
 * Reads wall time, which can jump when the system clock is set, and monotonic time, which cannot.
 */
#include "platform/clock.h"

#include <time.h>

namespace Vantle::Platform {

uint64_t CurrentFileTime() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return kFileTimeUnixEpoch + static_cast<uint64_t>(now.tv_sec) * kFileTimeTicksPerSecond +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

uint32_t TickCount() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t milliseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Unsigned 32-bit subtraction still gives the elapsed time across one wrap: 5 - 4294967290 is
  // 11.
  return static_cast<uint32_t>(milliseconds);
}

}  // namespace Vantle::Platform

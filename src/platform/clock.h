// Clocks as the module's rules use them.
#pragma once

#include <cstdint>

namespace Vantle::Platform {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
inline constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;

// The current UTC time as a file time: 100-nanosecond units since
// 1601-01-01.
uint64_t CurrentFileTime() noexcept;

// Milliseconds of the monotonic clock, truncated to 32 bits: it wraps
// after about 49.7 days, as the platform's tick count does.
uint32_t TickCount() noexcept;

}  // namespace Vantle::Platform

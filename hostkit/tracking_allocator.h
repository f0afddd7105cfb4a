// A host allocator that keeps account: every block handed out is tracked to
// its Free, so a test or a host can prove that nothing leaked and nothing was
// freed twice or without being allocated. Freed blocks are kept (filled with
// 0xDD) until Reset, so a stale pointer is never handed out again and a
// second free is always recognised. Allocations can be made to fail on
// purpose.
//
// The allocate/free pair is a pair of plain C functions over one process-wide
// account, as a host's allocator is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostkit/message.h"

namespace xrsm::hostkit {

class TrackingAllocator {
 public:
  static TrackingAllocator& Instance();

  // The functions to put into HostInterface or HostMemory.
  static void* Allocate(uint64_t a_size);
  static void Free(void* a_block);
  static HostMemory Memory() { return {&TrackingAllocator::Allocate, &TrackingAllocator::Free}; }

  // Releases every block, live or freed, and clears all counts and failures.
  void Reset();

  size_t LiveBlocks() const;
  uint64_t LiveBytes() const;
  size_t Allocations() const;  // successful ones
  size_t Frees() const;        // of live blocks
  size_t BadFrees() const;     // of blocks already freed or never allocated here
  bool IsLive(const void* a_block) const;
  // The size a live block was allocated with; 0 for any other pointer.
  uint64_t SizeOf(const void* a_block) const;

  // Allocation attempts from now on are numbered 0, 1, 2...: attempt
  // a_attempt fails (returns null), and with a_andLater every one after it.
  void FailAttempt(size_t a_attempt, bool a_andLater = false);
  void FailNone();
  size_t Attempts() const;

 private:
  TrackingAllocator() = default;
  struct State;
  State& state() const;
};

}  // namespace xrsm::hostkit

// Helpers shared by the fuzz targets: a check that stops the run with a
// message (so that libFuzzer keeps the input as a crash), and a private
// scratch folder for targets whose reader works on files.
//
// Each target program runs one input at a time on one thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "hostkit/message.h"
#include "hostkit/temp_folder.h"

// A broken property of the code under test: print it and abort, which
// libFuzzer reports as a crash and saves the input for.
#define FUZZ_CHECK(condition, what)                                                          \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, \
                   #condition);                                                              \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

namespace xrsm::fuzz {

// A fresh folder under the temporary folder for the life of the program,
// removed with everything in it when the program ends.
inline const std::string& ScratchFolder(const char* a_prefix) {
  static const xrsm::hostkit::TempFolder folder(a_prefix);
  FUZZ_CHECK(!folder.path().empty(), "the scratch folder cannot be created");
  return folder.path();
}

// Removes a folder with everything in it, also entries left without
// write permission; links inside are removed, never followed.
inline void RemoveTree(const std::string& a_path) {
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(a_path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(a_path, ignored);
}

// The host's allocator for targets that hand the module host records: the
// C library's heap, so that the sanitizer sees every use after free and
// every double free of a host block, with a count of live blocks and an
// allocation that can be made to fail.
class HostHeap {
 public:
  // The allocator the module is given.
  static void* Allocate(uint64_t a_size) {
    if (s_failIn > 0 && --s_failIn == 0) return nullptr;
    return AllocateForHost(a_size);
  }
  // The host's own allocations, which never fail on purpose.
  static void* AllocateForHost(uint64_t a_size) {
    void* block = std::malloc(a_size == 0 ? 1 : a_size);
    if (block != nullptr) ++s_live;
    return block;
  }
  static void Free(void* a_block) {
    if (a_block == nullptr) return;
    --s_live;
    std::free(a_block);
  }
  static xrsm::hostkit::HostMemory Memory() { return {&HostHeap::Allocate, &HostHeap::Free}; }

  // The a_attempt-th allocation from now on (1 for the next) fails; 0 none.
  static void FailAttempt(size_t a_attempt) { s_failIn = a_attempt; }
  static int64_t LiveBlocks() { return s_live; }

 private:
  static inline size_t s_failIn = 0;
  static inline int64_t s_live = 0;
};

}  // namespace xrsm::fuzz

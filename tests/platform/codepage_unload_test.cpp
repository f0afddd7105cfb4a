// A conversion must leave nothing behind on the calling thread that has to
// be destroyed when that thread ends: the C++ runtime keeps a library with
// such pending thread-exit destructors loaded after the host unloads it,
// for as long as the host thread lives, and a later load then gets the old
// copy with its old state.
//
// The test counts the registrations of thread-exit destructors: the
// compiler turns every thread_local object with a destructor into a call
// of __cxa_thread_atexit, which this program defines, so that the calls
// from the module code linked into it arrive here before they go on to
// the C++ runtime.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace {

std::atomic<std::thread::id> g_watchedThread{};
std::atomic<int> g_registrations{0};

}  // namespace

extern "C" int __cxa_thread_atexit(void (*a_destructor)(void*), void* a_object, void* a_dso) noexcept {
  if (g_watchedThread.load() == std::this_thread::get_id()) ++g_registrations;
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_thread_atexit"));
  return next != nullptr ? next(a_destructor, a_object, a_dso) : -1;
}

namespace Vantle::Platform {
namespace {

TEST(CodePageThreads, ConversionsRegisterNoThreadExitDestructor) {
  g_registrations = 0;
  bool converted = false;
  std::thread host([&] {
    g_watchedThread = std::this_thread::get_id();
    std::u16string text;
    std::string bytes;
    // Code pages served by the system converter, in both directions and
    // more than once, so that reuse of a converter is covered too.
    converted = CodePageToUtf16(936, "\xD6\xD0", text) && CodePageToUtf16(932, "\x82\xA0", text) &&
                Utf16ToCodePage(950, u"\u4E2D", bytes) && CodePageToUtf16(936, "\xD6\xD0", text);
    g_watchedThread = std::thread::id();
  });
  host.join();
  EXPECT_TRUE(converted);
  EXPECT_EQ(g_registrations.load(), 0);
}

// Converters are shared between threads but never used by two at once.
TEST(CodePageThreads, ParallelConversionsEachGetTheirOwnConverter) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        std::u16string text;
        std::string bytes;
        if (!CodePageToUtf16(936, "a\xD6\xD0z", text) || text != u"a\u4E2Dz") ++wrong;
        if (!Utf16ToCodePage(936, u"\u4E2Dx", bytes) || bytes != "\xD6\xD0x") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace Vantle::Platform

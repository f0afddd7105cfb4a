// Sniffing runs on the host's threads. It must leave nothing on them that
// has to be destroyed when the thread ends (the C++ runtime would keep the
// unloaded library mapped for as long as such a thread lives), and threads
// sniffing at once must not disturb each other.
//
// Thread-exit destructors are counted where they are registered: every
// thread_local object with a destructor becomes a call of
// __cxa_thread_atexit, which this program defines and passes on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/sniff.h"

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

namespace Vantle {
namespace {

std::string Repeat(const std::string& a_piece, size_t a_length) {
  std::string body;
  while (body.size() < a_length) body += a_piece;
  body.resize(a_length);
  return body;
}

std::string Utf16Le(const std::string& a_ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : a_ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

struct Body {
  const char* name;
  std::string bytes;
  int32_t type;
};

// One body for each way the text is read: its own bytes, 16-bit units,
// the seven-bit form and the code-page converter.
std::vector<Body> Bodies() {
  return {
      {"UTF-8 prose", Repeat("plain words and more words ", 5000), SniffedType::kNone},
      {"UTF-8 script", Repeat("a(b); ", 4000) + "{ ", SniffedType::kJScript},
      {"UTF-16 page", Utf16Le(Repeat("<p>words</p> ", 2000)), SniffedType::kHtml},
      // 0xEF with its top bit cleared is "o".
      {"us-ascii", "charset=us-ascii " + Repeat("x ", 1000) + "\xEFn ", SniffedType::kVbScript},
      {"gbk", "charset=gbk " + Repeat("\xD6\xD0 ", 999) + "var ", SniffedType::kJScript},
  };
}

int32_t Sniff(const std::string& a_bytes) {
  return SniffContentType(reinterpret_cast<const uint8_t*>(a_bytes.data()), static_cast<int32_t>(a_bytes.size()));
}

TEST(SniffThreadsTest, SniffingRegistersNoThreadExitDestructor) {
  const std::vector<Body> bodies = Bodies();
  g_registrations = 0;
  std::vector<int32_t> types;
  std::thread host([&] {
    g_watchedThread = std::this_thread::get_id();
    for (int round = 0; round < 2; ++round) {
      for (const Body& body : bodies) types.push_back(Sniff(body.bytes));
    }
    g_watchedThread = std::thread::id();
  });
  host.join();
  ASSERT_EQ(types.size(), 2 * bodies.size());
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i], bodies[i % bodies.size()].type) << bodies[i % bodies.size()].name;
  }
  EXPECT_EQ(g_registrations.load(), 0);
}

TEST(SniffThreadsTest, ParallelSniffingGivesEachThreadItsOwnAnswers) {
  const std::vector<Body> bodies = Bodies();
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const Body& body = bodies[static_cast<size_t>(t + round) % bodies.size()];
        if (Sniff(body.bytes) != body.type) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace Vantle

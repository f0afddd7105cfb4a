// Redirect chains keep their first URL; the least recently added pair goes
// when the trace is full; the capacity is clamped.
#include "urlfilter/url_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Vantle {
namespace {

using Redirects = std::vector<std::pair<std::string, std::string>>;  // (URL, target)
using Origins = std::vector<std::pair<std::string, std::string>>;    // (URL, expected origin)

TEST(CUrlTrace, ChainsKeepTheirFirstUrl) {
  struct Row {
    const char* name;
    Redirects redirects;
    // A URL that is not the current end of a recorded chain is expected back unchanged, so after A
    // to B to C the lookup of B gives B, not A.
    Origins origins;
    // Counts pairs held, not redirects added: four hops from A to E leave one pair, E with origin
    // A.
    size_t size;
  };
  const Row rows[] = {
      {"one redirect", {{"A", "B"}}, {{"B", "A"}, {"A", "A"}, {"C", "C"}}, 1},
      {"chain A to B to C", {{"A", "B"}, {"B", "C"}}, {{"C", "A"}, {"B", "B"}, {"A", "A"}}, 1},
      {"long chain", {{"A", "B"}, {"B", "C"}, {"C", "D"}, {"D", "E"}}, {{"E", "A"}, {"D", "D"}}, 1},
      {"target reached again from elsewhere", {{"A", "T"}, {"X", "T"}}, {{"T", "X"}}, 1},
      {"two chains", {{"A", "B"}, {"X", "Y"}, {"B", "C"}}, {{"C", "A"}, {"Y", "X"}}, 2},
      {"a loop back to the start", {{"A", "B"}, {"B", "A"}}, {{"A", "A"}, {"B", "B"}}, 1},
      {"self redirect keeps the chain", {{"A", "B"}, {"B", "B"}}, {{"B", "A"}}, 1},
      {"empty texts change nothing", {{"", "B"}, {"A", ""}}, {{"B", "B"}, {"", ""}}, 0},
  };
  for (const Row& row : rows) {
    // A fresh trace per row keeps rows independent, and a capacity of 100 is far above any row's
    // pair count, so nothing is pushed out here.
    CUrlTrace trace(100);
    for (const auto& [url, target] : row.redirects) trace.AddRedirect(url, target);
    for (const auto& [url, origin] : row.origins) EXPECT_EQ(trace.GetOrigin(url), origin) << row.name << ": " << url;
    EXPECT_EQ(trace.Size(), row.size) << row.name;
  }
}

TEST(CUrlTrace, FullTraceDropsTheLeastRecentPair) {
  CUrlTrace trace(3);
  trace.AddRedirect("a", "1");
  trace.AddRedirect("b", "2");
  trace.AddRedirect("c", "3");
  // Continuing a chain moves its pair to the recent end without growing.
  trace.AddRedirect("1", "1b");
  // The order from oldest is now b, c, a, because the continued chain moved behind c. The fourth
  // pair therefore pushes out b; without the move it would have been a.
  trace.AddRedirect("d", "4");
  EXPECT_EQ(trace.Size(), 3u);
  EXPECT_EQ(trace.GetOrigin("2"), "2") << "the least recent pair went";
  EXPECT_EQ(trace.GetOrigin("1b"), "a");
  EXPECT_EQ(trace.GetOrigin("3"), "c");
  EXPECT_EQ(trace.GetOrigin("4"), "d");
}

TEST(CUrlTrace, CapacityIsClamped) {
  struct Row {
    int32_t configured;
    int32_t capacity;
  };
  for (const Row row : {Row{-5, 2}, Row{0, 2}, Row{1, 2}, Row{2, 2}, Row{100, 100}, Row{3600, 3600}, Row{5000, 3600},
                        Row{INT32_MAX, 3600}}) {
    CUrlTrace trace(row.configured);
    EXPECT_EQ(trace.GetCapacity(), row.capacity) << "configured " << row.configured;
    // Ten more unrelated pairs than fit, so exactly t0 to t9 must go. With capacity 2, i runs from
    // 0 to 11 and only t10 and t11 stay.
    for (int i = 0; i < row.capacity + 10; ++i) trace.AddRedirect("u" + std::to_string(i), "t" + std::to_string(i));
    EXPECT_EQ(trace.Size(), static_cast<size_t>(row.capacity)) << "configured " << row.configured;
    EXPECT_EQ(trace.GetOrigin("t" + std::to_string(row.capacity + 9)), "u" + std::to_string(row.capacity + 9));
    // t9 is the newest pair dropped, so this fails if even one pair too many is kept.
    EXPECT_EQ(trace.GetOrigin("t9"), "t9") << "configured " << row.configured;
  }
}

TEST(CUrlTrace, ConcurrentRedirectsAndLookupsStayConsistent) {
  CUrlTrace trace(50);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is shared by
    // reference and must outlive the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Thread and loop numbers make each chain's URLs unique, so an origin from another chain
        // is recognisable.
        const std::string start = "s" + std::to_string(t) + "-" + std::to_string(i);
        trace.AddRedirect(start, start + "/1");
        trace.AddRedirect(start + "/1", start + "/2");
        // If the first pair is pushed out before the second add, that add starts a new chain and
        // the origin is start/1; if the pair goes before this lookup, start/2 comes back.
        const std::string origin = trace.GetOrigin(start + "/2");
        // The first URL, or a later one of the same chain when other
        // threads' pairs pushed its pairs out meanwhile: never another
        // chain's URL.
        if (origin != start && origin != start + "/1" && origin != start + "/2") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(trace.Size(), 50u);
}

}  // namespace
}  // namespace Vantle

/*
 * Checks the trace point path from the XRSM_TRACE macro through the provider state in g_provider
 * to the installed sink, and the ways that state is changed. A point passes three tests (provider
 * initialised, category enabled, level enabled) before its arguments are evaluated and handed on
 * as a record. The state is set directly by ControlCallback, by a text setting, or by registering
 * with an environment variable present. Provider and sink are shared by the whole process, so the
 * fixture saves both before a test and puts them back afterwards. One test switches tracing on and
 * off while eight threads pass trace points.
 */
#include "support/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/trace_capture.h"

// Names the unit that the records of this file carry. The expected strings in the record and file
// tests repeat this text, so a change here has to be made there too.
XRSM_TRACE_UNIT("support/trace_test");

namespace Vantle::Trace {
namespace {

// Restores the provider state and sink whatever a test leaves behind.
class TraceTest : public ::testing::Test {
 protected:
  // Runs before the test body changes anything, so the snapshot and the sink pointer describe what
  // the previous code left in place.
  void SetUp() override {
    m_savedState = SaveProviderState();
    m_savedSink = CurrentSink();
  }
  void TearDown() override {
    // Has to come first: unregistering clears the initialised mark and the flags, so a state
    // restored before it would be wiped again.
    UnregisterProvider();  // closes a file an enable setting opened
    SetSink(m_savedSink);
    RestoreProviderState(m_savedState);
  }

  // Copy of the state taken in SetUp; the sink is held beside it as a plain pointer, which this
  // fixture does not delete.
  ProviderSnapshot m_savedState;
  TraceSink* m_savedSink = nullptr;
};

// Counts the calls of Evaluated. A test sets it to 0 just before its trace point, as the count is
// shared by the tests of this file.
int g_evaluations = 0;
// Passes its value through and leaves a trace in g_evaluations, which shows whether the macro
// evaluated the argument at all.
int32_t Evaluated(int32_t a_value) {
  ++g_evaluations;
  return a_value;
}

// A point is written when its category bit is among the enabled flags and its level is not above
// the enabled one. With kWarning enabled, kInformation is dropped; with kVerbose enabled,
// kCritical is written. An enabled level of 0 blocks even kCritical with every flag set.
TEST_F(TraceTest, PointIsWrittenOnlyWhenItsCategoryAndLevelAreEnabled) {
  struct Row {
    const char* name;
    bool initialised;
    uint32_t flags;
    uint8_t enabledLevel;
    uint32_t category;
    uint8_t pointLevel;
    bool written;
  };
  const Row rows[] = {
      {"category and level enabled", true, kManager, kError, kManager, kError, true},
      {"point below the enabled level", true, kManager, kVerbose, kManager, kCritical, true},
      {"point above the enabled level", true, kManager, kWarning, kManager, kInformation, false},
      {"category not enabled", true, kUtilities | kFeedback, kVerbose, kManager, kError, false},
      {"one of several categories", true, kUtilities | kPostedContent, kVerbose, kPostedContent, kVerbose, true},
      {"level 0 writes nothing", true, 0xFFFFFFFF, 0, kManager, kCritical, false},
      {"provider not initialised", false, kManager, kVerbose, kManager, kError, false},
  };
  for (const auto& row : rows) {
    // A new capture for each row, so the record count starts at zero and the row's flags and level
    // replace those of the row before.
    ScopedTraceCapture capture(row.flags, row.enabledLevel);
    // Set after the capture has been created, so that the row's own value is in force when the
    // point is passed.
    g_provider.initialised = row.initialised;
    g_evaluations = 0;
    XRSM_TRACE(row.category, row.pointLevel, 1, Evaluated(7));
    EXPECT_EQ(capture.Records().size(), row.written ? 1u : 0u) << row.name;
    EXPECT_EQ(g_evaluations, row.written ? 1 : 0) << row.name << ": arguments are evaluated only when written";
  }
}

TEST_F(TraceTest, DisabledProviderWritesNothingAndEvaluatesNoArgument) {
  ScopedTraceCapture capture(kManager, kVerbose);
  // The capture enabled exactly the category and a level that admits the point below, so only the
  // disable request can be what stops it.
  ASSERT_EQ(ControlCallback(kControlDisable, 0, 0, 0), 0u);
  g_evaluations = 0;
  XRSM_TRACE(kManager, kCritical, 2, Evaluated(1), std::string(1000, 'x'));
  EXPECT_TRUE(capture.Records().empty());
  EXPECT_EQ(g_evaluations, 0);
}

TEST_F(TraceTest, RecordCarriesItsUnitAndNumber) {
  ScopedTraceCapture capture;
  XRSM_TRACE(kManager, kError, 42);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].unit, "support/trace_test");
  EXPECT_EQ(records[0].number, 42);
  EXPECT_TRUE(records[0].args.empty());
}

TEST_F(TraceTest, ArgumentsUseTheWireEncoding) {
  ScopedTraceCapture capture;
  // Its address serves as the pointer argument, which gives the test a value to compare with after
  // the round trip.
  int marker = 0;
  const char* nullNarrow = nullptr;
  const char16_t* nullWide = nullptr;
  const std::string narrow = "abc";
  const std::u16string wide = u"w\u00E9";
  // The values are picked to show lost bits: 0x80000001 has its top bit set and must survive being
  // carried as a signed 32-bit argument, and 1 << 40 does not fit in 32 bits. The null and empty
  // strings have substitutes of their own.
  XRSM_TRACE(kManager, kError, 3, int32_t{-2}, uint32_t{0x80000001u}, int64_t{-3}, uint64_t{1ull << 40},
             static_cast<const void*>(&marker), "text", nullNarrow, u"wide", nullWide, u"", narrow, wide);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& args = records[0].args;
  ASSERT_EQ(args.size(), 12u);

  struct Expected {
    const char* name;
    TraceArg::Type type;
    size_t size;
  };
  // Text sizes include the terminator, and wide units take two bytes. "text" is 4 + 1 = 5 bytes
  // and u"wide" (4 + 1) * 2 = 10. A null string is sent as NULL, giving 5 or 10 bytes, while an
  // empty wide string is sent as <NULL>, so (6 + 1) * 2 = 14. The rows stand in the order of the
  // macro's arguments.
  const Expected expected[] = {
      {"int32", TraceArg::Type::Int32, 4},        {"uint32", TraceArg::Type::Int32, 4},
      {"int64", TraceArg::Type::Int64, 8},        {"uint64", TraceArg::Type::Int64, 8},
      {"pointer", TraceArg::Type::Int64, 8},      {"narrow", TraceArg::Type::Narrow, 5},
      {"null narrow", TraceArg::Type::Narrow, 5}, {"wide", TraceArg::Type::Wide, 10},
      {"null wide", TraceArg::Type::Wide, 10},    {"empty wide", TraceArg::Type::Wide, 14},
      {"std::string", TraceArg::Type::Narrow, 4}, {"std::u16string", TraceArg::Type::Wide, 6},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(args[i].type, expected[i].type) << expected[i].name;
    EXPECT_EQ(args[i].bytes.size(), expected[i].size) << expected[i].name;
  }
  EXPECT_EQ(args[0].AsInt32(), -2);
  EXPECT_EQ(static_cast<uint32_t>(args[1].AsInt32()), 0x80000001u);
  EXPECT_EQ(args[2].AsInt64(), -3);
  EXPECT_EQ(static_cast<uint64_t>(args[3].AsInt64()), 1ull << 40);
  EXPECT_EQ(static_cast<uintptr_t>(args[4].AsInt64()), reinterpret_cast<uintptr_t>(&marker));
  // The explicit length 5 makes the expected string contain the closing zero byte, which the
  // one-argument constructor would drop.
  EXPECT_EQ(args[5].bytes, std::string("text", 5)) << "terminator included";
  EXPECT_EQ(args[6].bytes, std::string("NULL", 5));
  EXPECT_EQ(args[7].AsWide(), u"wide");
  EXPECT_EQ(args[8].AsWide(), u"NULL");
  EXPECT_EQ(args[9].AsWide(), u"<NULL>");
  EXPECT_EQ(args[10].AsNarrow(), "abc");
  EXPECT_EQ(args[11].AsWide(), wide);
  EXPECT_EQ(args[9].bytes.back(), '\0');
  EXPECT_EQ(args[9].bytes[args[9].bytes.size() - 2], '\0') << "wide terminator is two bytes";
}

TEST_F(TraceTest, ControlCallbackEnablesDisablesAndRejectsOtherRequests) {
  // Gives the provider a known session first. The rejected requests below carry a different
  // logger, level and flags, so any of them leaking into the state would show.
  EXPECT_EQ(ControlCallback(kControlEnable, 0x1234, kWarning, kManager | kFeedback), 0u);
  EXPECT_EQ(g_provider.logger, 0x1234u);
  EXPECT_EQ(g_provider.level, kWarning);
  EXPECT_EQ(g_provider.flags, kManager | kFeedback);

  EXPECT_EQ(ControlCallback(2, 0x9999, kVerbose, 0xFFFFFFFF), 87u);
  EXPECT_EQ(ControlCallback(0xFFFFFFFF, 0x9999, kVerbose, 0xFFFFFFFF), 87u);
  EXPECT_EQ(g_provider.logger, 0x1234u) << "an unknown request changes nothing";
  EXPECT_EQ(g_provider.level, kWarning);
  EXPECT_EQ(g_provider.flags, kManager | kFeedback);

  // The disable request also carries a logger, a level and flags, and all three must be ignored:
  // the state ends at zero, not at the values passed.
  EXPECT_EQ(ControlCallback(kControlDisable, 0x5555, kVerbose, 0xFFFFFFFF), 0u);
  EXPECT_EQ(g_provider.logger, 0u);
  EXPECT_EQ(g_provider.level, 0u);
  EXPECT_EQ(g_provider.flags, 0u);
}

TEST_F(TraceTest, RegisterAndUnregisterSetTheProviderUp) {
  // Starts from the unregistered state whatever ran before, so that the checks after
  // RegisterProvider see its effect and not an earlier registration.
  UnregisterProvider();
  EXPECT_FALSE(g_provider.initialised);
  EXPECT_EQ(g_provider.registration, 0u);
  RegisterProvider();
  EXPECT_TRUE(g_provider.initialised);
  EXPECT_NE(g_provider.registration, 0u);
  // Enables a session so that there is something for UnregisterProvider to clear; otherwise the
  // flags would be 0 already.
  ControlCallback(kControlEnable, 7, kVerbose, kManager);
  UnregisterProvider();
  EXPECT_FALSE(g_provider.initialised);
  EXPECT_EQ(g_provider.flags, 0u) << "unloading disables every logger";
  EXPECT_FALSE(TraceEnabled(kManager, kCritical));
}

// The rows cover missing parts, signs, spaces, doubled prefixes, trailing characters and values
// out of range: 256 does not fit the 8-bit level, and 1FFFFFFFF needs 33 bits where the flags have
// 32. In the last two the flags and level are well formed, but the file name is empty or lies in a
// folder that is not expected to exist.
TEST_F(TraceTest, EnableSettingRejectsMalformedTextsAndChangesNothing) {
  const char* malformed[] = {
      "",
      "8",
      ":5",
      "8:",
      "zz:5",
      "8:x",
      "8:5x",
      "8:256",
      "-8:5",
      "8:-1",
      " 8:5",
      "8: 5",
      "0x:5",
      "0x0x8:5",
      "0x-8:5",
      " 0x8:5",
      "+8:5",
      "1FFFFFFFF:5",
      "8:5:",
      "8:5:/nonexistent-folder/trace.log",
  };
  for (const char* text : malformed) {
    // Sets the same session again for every text, so a setting that was half applied shows up in
    // its own row and does not carry over into the next one.
    ControlCallback(kControlEnable, 77, kCritical, kFeedback);
    EXPECT_FALSE(EnableFromSetting(text)) << "'" << text << "'";
    EXPECT_EQ(g_provider.logger, 77u) << text;
    EXPECT_EQ(g_provider.level, kCritical) << text;
    EXPECT_EQ(g_provider.flags, kFeedback) << text;
  }
}

// The flags are read as hexadecimal with or without a 0x or 0X prefix, so "10:0" gives flags 16,
// not ten. Level 0 is accepted as a setting even though it lets no point through.
TEST_F(TraceTest, EnableSettingTakesFlagsInHexAndLevelInDecimal) {
  struct Row {
    const char* text;
    uint32_t flags;
    uint8_t level;
  };
  const Row rows[] = {
      {"8:5", 0x8, 5},           {"200:2", 0x200, 2},   {"FFFFFFFF:4", 0xFFFFFFFF, 4},
      {"201218:3", 0x201218, 3}, {"10:0", 0x10, 0},     {"0x8:5", 0x8, 5},
      {"0X200:4", 0x200, 4},     {"0x201218:3", 0x201218, 3},
  };
  for (const auto& row : rows) {
    // Clears the state so that the logger, flags and level checked below must come from this row's
    // text.
    ControlCallback(kControlDisable, 0, 0, 0);
    ASSERT_TRUE(EnableFromSetting(row.text)) << row.text;
    // The setting names no logger, yet a non-zero one must be stored, just as for a session
    // enabled through the callback.
    EXPECT_NE(g_provider.logger, 0u) << row.text;
    EXPECT_EQ(g_provider.flags, row.flags) << row.text;
    EXPECT_EQ(g_provider.level, row.level) << row.text;
  }
}

TEST_F(TraceTest, UnreadableEnvironmentSettingIsReportedOnceAndLeavesTracingOff) {
  const char* saved = std::getenv("XRSM_TRACE");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string savedValue = saved != nullptr ? saved : "";
  ASSERT_EQ(::setenv("XRSM_TRACE", "manager:4", 1), 0);
  // The provider has to be down before the variable is looked at, so that the registration below
  // is a real one with the new value.
  UnregisterProvider();
  ::testing::internal::CaptureStderr();
  // Registers twice with the same unreadable value; the second time must stay silent, which the
  // search for a second occurrence checks.
  RegisterProvider();
  UnregisterProvider();
  RegisterProvider();
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The variable is put back before the first assertion that can leave the test, so a failure does
  // not pass the bad setting on to later tests. A variable that was not set is removed again, not
  // left empty.
  if (saved != nullptr) {
    ::setenv("XRSM_TRACE", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XRSM_TRACE");
  }
  EXPECT_FALSE(TraceEnabled(kManager, kCritical));
  const std::string expected = "XRSM_TRACE=\"manager:4\" cannot be read";
  const size_t first = said.find(expected);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(expected, first + 1), std::string::npos) << "reported more than once: " << said;
}

TEST_F(TraceTest, EnableSettingWithAFileWritesOneLinePerRecord) {
  // A writable array, since mkstemp replaces the six X characters in place with the name it chose.
  char path[] = "/tmp/xrsm-trace-XXXXXX";
  // Only the unique name is wanted here: the descriptor is closed, and the setting opens the file
  // again by its path.
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::close(file);

  // No sink is left installed, so the lines read back can only have come through the file named in
  // the setting.
  SetSink(nullptr);
  // EnableFromSetting is called here without RegisterProvider, so the mark that lets points
  // through is set by hand.
  g_provider.initialised = true;
  ASSERT_TRUE(EnableFromSetting(std::string("200:4:") + path));
  XRSM_TRACE(kManager, kError, 5, int32_t{16}, "two words", u"wide");
  XRSM_TRACE(kManager, kVerbose, 6);  // above the enabled level
  XRSM_TRACE(kFeedback, kError, 7);   // category not enabled
  XRSM_TRACE(kManager, kInformation, 8, uint64_t{0xABCDEF});
  // Closes the file before it is read, so that lines still held in a buffer are in it.
  UnregisterProvider();

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ::unlink(path);
  ASSERT_EQ(lines.size(), 2u);
  // Integers are printed in hex at full width: int32_t 16 becomes eight digits, 00000010, and the
  // 64-bit value below sixteen. Wide text is marked with an L.
  EXPECT_EQ(lines[0], "support/trace_test 5 0x00000010 \"two words\" L\"wide\"");
  EXPECT_EQ(lines[1], "support/trace_test 8 0x0000000000abcdef");
}

// Counts the records of each tracing thread (its number is the argument).
class PerThreadCount final : public TraceSink {
 public:
  // Shared by the counter array, the range check and the test, so that each thread number below it
  // has a slot.
  static constexpr int kThreads = 8;
  // May run on several threads at once, so it touches only an atomic counter. The number is copied
  // out of the argument's bytes with memcpy, which needs no alignment. A record with another
  // argument count leaves thread at -1 and is dropped, and the range check keeps the index inside
  // the array.
  void Write(const TraceUnit&, uint16_t, std::initializer_list<TraceArg> a_args) override {
    int32_t thread = -1;
    if (a_args.size() == 1) std::memcpy(&thread, a_args.begin()->data(), sizeof thread);
    if (thread >= 0 && thread < kThreads) m_counts[thread].fetch_add(1);
  }
  // Counts the slots above zero while writers may still be running. The counters only grow, so the
  // result can lag behind but does not fall from one call to the next.
  int ThreadsWritten() const {
    int written = 0;
    for (const auto& count : m_counts) written += count.load() > 0 ? 1 : 0;
    return written;
  }

 private:
  std::atomic<uint64_t> m_counts[kThreads] = {};
};

// A session may be installed, enabled and disabled while other threads
// pass trace points; once it is on, every thread's points are written.
TEST_F(TraceTest, EnablingWhileEightThreadsTraceReachesEveryThread) {
  constexpr int kThreads = PerThreadCount::kThreads;
  constexpr int kToggles = 200;
  // Tracing starts off, so the threads are already passing points that are not written when the
  // session appears.
  ControlCallback(kControlDisable, 0, 0, 0);
  g_provider.initialised.store(true);

  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number t is captured by value, because the loop variable changes while the thread
    // runs; the shared flags are captured by reference.
    threads.emplace_back([&, t] {
      running.fetch_add(1);
      while (!stop.load()) XRSM_TRACE(kManager, kError, 9, int32_t{t});
    });
  }
  // One limit for both waiting loops, so a thread whose points stay unwritten ends in a failed
  // expectation and not in a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (running.load() < kThreads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  PerThreadCount counts;
  SetSink(&counts);
  // The toggling aims to catch threads between their check of the state and their write. How many
  // records get through here does not matter; the session enabled after the loop is the one that
  // must reach every thread.
  for (int toggle = 0; toggle < kToggles; ++toggle) {
    ControlCallback(kControlEnable, 0x42, kError, kManager);
    ControlCallback(kControlDisable, 0, 0, 0);
  }
  ControlCallback(kControlEnable, 0x42, kError, kManager);
  while (counts.ThreadsWritten() < kThreads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The threads are stopped and joined before the sink is taken away, as one of them could still
  // be inside counts.Write. Nothing above may leave the test early: destroying a joinable
  // std::thread ends the process.
  stop.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counts.ThreadsWritten(), kThreads) << "threads whose points were written once enabled";
  // Needed here although TearDown sets the sink as well: counts is a local and is gone before
  // TearDown runs.
  SetSink(nullptr);
}

// The units are shown as their bytes in memory order, low byte first: U+00E9 gives e9 then 00,
// hence "e900". The int32_t -1 prints as its bit pattern 0xffffffff.
TEST_F(TraceTest, RecordFormatShowsNonAsciiWideTextAsHexUnits) {
  const TraceUnit unit{"x/y"};
  EXPECT_EQ(FormatRecord(unit, 1, {TraceArg(u"\u00E9")}), "x/y 1 L\"e900\"");
  EXPECT_EQ(FormatRecord(unit, 2, {TraceArg(static_cast<const char*>(nullptr)), TraceArg(int32_t{-1})}),
            "x/y 2 \"NULL\" 0xffffffff");
}

}  // namespace
}  // namespace Vantle::Trace

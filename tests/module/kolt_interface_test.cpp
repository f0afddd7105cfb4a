/*
 * Checks how the module registers itself as a client of the host's platform, using a host table
 * whose slots are plain fake functions. RegisterWithPlatform and UnregisterFromPlatform share one
 * process-wide state: the first answer, good or bad, is kept until the next unregister. The fakes
 * note their calls in a PlatformCalls object reached through g_calls, and the tests compare those
 * counts and bytes. Each test therefore has to start and end unregistered, which the fixture sees
 * to. The last test uses a CKoltInterface object directly instead.
 */
#include "module/kolt_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/trace_capture.h"
#include "xrsm/constants.h"

namespace Vantle {
namespace {

// A host table whose platform slots record every call.
struct PlatformCalls {
  // The counters and the result are atomic because the fakes may be called from several threads at
  // once; the mutex guards the two vectors.
  std::atomic<int> registers{0};
  std::atomic<int> unregisters{0};
  std::atomic<int32_t> registerResult{0};
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> records;  // every record passed, in order
  std::vector<int32_t> arguments;             // the second argument of each call
};

// The slots are bare function pointers and carry no state, so the fakes find the current test's
// PlatformCalls here. It is null between tests, when no fake may be called.
PlatformCalls* g_calls = nullptr;

// Copies the record's bytes, so the comparison does not depend on the caller keeping the record
// after the call.
void Note(const void* a_record, int32_t a_argument) {
  const auto* bytes = static_cast<const uint8_t*>(a_record);
  std::lock_guard lock(g_calls->mutex);
  g_calls->records.emplace_back(bytes, bytes + sizeof(XrsmPlatformClient));
  g_calls->arguments.push_back(a_argument);
}

int32_t FakeRegister(const void* a_record, int32_t a_argument) {
  Note(a_record, a_argument);
  // Refused calls are counted too, which lets a test see that a refusal is not followed by a
  // second attempt.
  ++g_calls->registers;
  return g_calls->registerResult.load();
}
int32_t FakeUnregister(const void* a_record, int32_t a_argument) {
  Note(a_record, a_argument);
  ++g_calls->unregisters;
  return 0;
}
// These three slots record nothing. They are filled because registration fails when any of the
// five platform slots is null.
XrsmHandle FakeOpen(uint32_t, uint32_t) { return 0; }
void FakeClose(XrsmHandle) {}
int32_t FakeControl(XrsmHandle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) { return 0; }

class KoltInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = &m_calls;
    // Comes after g_calls is set, since an unregister that reaches the fake goes through that
    // pointer.
    UnregisterFromPlatform();  // no registration left over from another test
    std::memset(&m_table, 0, sizeof m_table);
    m_table.RegisterClient = &FakeRegister;
    m_table.UnregisterClient = &FakeUnregister;
    m_table.OpenPlatformHandle = &FakeOpen;
    m_table.ClosePlatformHandle = &FakeClose;
    m_table.PlatformControl = &FakeControl;
  }
  void TearDown() override {
    // Must run before g_calls is cleared and while m_table still exists, because it may call
    // FakeUnregister.
    UnregisterFromPlatform();
    g_calls = nullptr;
  }

  Host host() const { return Host(&m_table); }

  // The record is 32 bytes: the id 10005 in the first four, in the machine's byte order, and zeros
  // in the rest. Padding or a field left unset in the client record would show up as a difference.
  static std::vector<uint8_t> ExpectedRecord() {
    std::vector<uint8_t> record(32, 0);
    const uint32_t id = 10005;
    std::memcpy(record.data(), &id, sizeof id);
    return record;
  }

  PlatformCalls m_calls;
  HostInterface m_table;
};

TEST_F(KoltInterfaceTest, RegistersOnceWithTheClientRecordAndUnregistersOnce) {
  EXPECT_EQ(RegisterWithPlatform(host()), XRSM_OK);
  EXPECT_EQ(RegisterWithPlatform(host()), XRSM_OK);
  EXPECT_EQ(m_calls.registers, 1);

  UnregisterFromPlatform();
  UnregisterFromPlatform();
  EXPECT_EQ(m_calls.unregisters, 1);

  // Two records for four calls: one from the register and one from the unregister, both with the
  // same bytes.
  ASSERT_EQ(m_calls.records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m_calls.records[i], ExpectedRecord()) << "call " << i;
    EXPECT_EQ(m_calls.arguments[i], 1) << "call " << i;
  }
}

TEST_F(KoltInterfaceTest, ANewStartAfterUnregisteringRegistersAgain) {
  ASSERT_EQ(RegisterWithPlatform(host()), XRSM_OK);
  UnregisterFromPlatform();
  EXPECT_EQ(RegisterWithPlatform(host()), XRSM_OK);
  EXPECT_EQ(m_calls.registers, 2);
}

TEST_F(KoltInterfaceTest, PositiveRegisterResultIsSuccess) {
  m_calls.registerResult = 7;
  EXPECT_EQ(RegisterWithPlatform(host()), XRSM_OK);
  UnregisterFromPlatform();
  EXPECT_EQ(m_calls.unregisters, 1);
}

TEST_F(KoltInterfaceTest, RefusedRegistrationIsTracedKeptAndNotRetried) {
  // The capture has to exist before the call. The host's -5 appears only in the trace, while the
  // caller gets XRSM_E_PLATFORM.
  Trace::ScopedTraceCapture capture(Trace::kManager, Trace::kError);
  m_calls.registerResult = -5;
  EXPECT_EQ(RegisterWithPlatform(host()), XRSM_E_PLATFORM);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].unit, "module/kolt_interface");
  ASSERT_EQ(records[0].args.size(), 1u);
  EXPECT_EQ(records[0].args[0].AsInt32(), -5);

  // The host would accept now, so the repeated failure proves that the kept answer is used.
  m_calls.registerResult = 0;
  EXPECT_EQ(RegisterWithPlatform(host()), XRSM_E_PLATFORM) << "the first answer stands";
  EXPECT_EQ(m_calls.registers, 1);

  UnregisterFromPlatform();
  EXPECT_EQ(m_calls.unregisters, 0) << "nothing was registered";
}

TEST_F(KoltInterfaceTest, PlatformMissingAnySlotIsNotRegisteredAndNotRetried) {
  struct Row {
    const char* name;
    size_t offset;
  };
  const Row rows[] = {
      {"RegisterClient", offsetof(HostInterface, RegisterClient)},
      {"UnregisterClient", offsetof(HostInterface, UnregisterClient)},
      {"OpenPlatformHandle", offsetof(HostInterface, OpenPlatformHandle)},
      {"ClosePlatformHandle", offsetof(HostInterface, ClosePlatformHandle)},
      {"PlatformControl", offsetof(HostInterface, PlatformControl)},
  };
  for (const auto& row : rows) {
    HostInterface partial = m_table;
    // Clears one slot by its offset, so that one loop can handle slots of different function
    // types.
    std::memset(reinterpret_cast<char*>(&partial) + row.offset, 0, sizeof(void*));
    EXPECT_EQ(RegisterWithPlatform(Host(&partial)), XRSM_E_FAILED) << row.name;
    EXPECT_EQ(RegisterWithPlatform(host()), XRSM_E_FAILED) << row.name << ": not retried with a full table";
    // Makes no host call here but drops the kept failure. Without it the later rows would only see
    // the answer of the first.
    UnregisterFromPlatform();
    EXPECT_EQ(m_calls.registers, 0) << row.name;
    EXPECT_EQ(m_calls.unregisters, 0) << row.name;
  }
  EXPECT_EQ(RegisterWithPlatform(Host()), XRSM_E_FAILED) << "no table at all";
}

TEST_F(KoltInterfaceTest, ConcurrentContextSetUpsRegisterOnce) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // 99 is no expected answer, so a thread that never stored its result is noticed.
  std::vector<int32_t> results(kThreads, 99);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds the threads until all 16 have started, so that their calls overlap. Those that lose
      // the race must still get XRSM_OK.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      results[static_cast<size_t>(i)] = RegisterWithPlatform(host());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(m_calls.registers, 1);
  for (int32_t result : results) EXPECT_EQ(result, XRSM_OK);
}

TEST_F(KoltInterfaceTest, ObjectUnregistersOnlyWhatItRegistered) {
  CKoltInterface client(host());
  EXPECT_FALSE(client.IsRegistered());
  // Nothing is registered yet, so this must not reach the host; neither must the second of the two
  // calls further down.
  client.Unregister();
  EXPECT_EQ(m_calls.unregisters, 0);
  ASSERT_EQ(client.Register(), XRSM_OK);
  EXPECT_TRUE(client.IsRegistered());
  client.Unregister();
  client.Unregister();
  EXPECT_FALSE(client.IsRegistered());
  EXPECT_EQ(m_calls.unregisters, 1);
}

}  // namespace
}  // namespace Vantle

// The fake host itself: the faults it must catch, the scripts it serves and
// its behaviour under calls from several threads. Each test plays the
// module by calling through the table.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakehost/fake_host_test.h"
#include "xrsm/components.h"
#include "xrsm/transaction.h"

namespace xrsm::fakehost {
namespace {

// The request keeps the pointer a_record and copies nothing, so the record must stay alive until
// CallComponent returns. Fields not set here start as zero, and a caller that needs the posted URL
// fills in request.posted afterwards.
ComponentRequest Request(int32_t a_type, const void* a_record, uint32_t a_size) {
  ComponentRequest request{};
  request.type = a_type;
  request.version = XRSM_REQUEST_VERSION;
  request.size = a_size;
  request.record = a_record;
  return request;
}

// --- host memory ------------------------------------------------------------

struct MemoryFaultCase {
  const char* name;
  // Runs against the live table and must commit exactly one kind of fault, since the row is
  // checked for a single message.
  std::function<void(const HostInterface&)> misuse;
  // A part of the fault text. The same words must turn up both in Problems() and in the failure
  // that ExpectNoLeaks() raises.
  const char* reported;
};

class FakeHostMemory : public FakeHostTest {};

// Each row is checked in two ways: the fault must be listed by Problems() right after the misuse,
// and it must also make ExpectNoLeaks() fail, because a fault that was only listed would not turn
// a test red.
TEST_F(FakeHostMemory, EveryMisuseFailsTheTest) {
  const MemoryFaultCase cases[] = {
      {"leak", [](const HostInterface& a_host) { a_host.Allocate(24); }, "leaked block"},
      {"double free",
       [](const HostInterface& a_host) {
         void* block = a_host.Allocate(16);
         a_host.Free(block);
         a_host.Free(block);
       },
       "second Free"},
      {"free of a foreign block",
       [](const HostInterface& a_host) {
         // This storage did not come from Allocate, so Free has to tell from its own records that
         // the address is unknown.
         static char foreign[8];
         a_host.Free(foreign);
       },
       "never allocated"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    row.misuse(*fake.Table());
    EXPECT_TRUE(Mentions(fake.Problems(), row.reported)) << ::testing::PrintToString(fake.Problems());
    // The macro catches the failure that ExpectNoLeaks() raises and passes only if there is
    // exactly one nonfatal failure containing this text. Without it the expected failure would
    // count against this test.
    EXPECT_NONFATAL_FAILURE(ExpectNoLeaks(), row.reported);
    // Clears the provoked fault so that the next row is judged on its own misuse alone.
    fake.ResetProblems();
  }
}

TEST_F(FakeHostMemory, SoundUseLeavesNoFault) {
  const HostInterface& host = *fake.Table();
  // A request for zero bytes still gets a real block: it is not null, it counts as live and it has
  // to be freed like the other one.
  void* first = host.Allocate(0);
  void* second = host.Allocate(4096);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(fake.LiveBlockCount(), 2u);
  host.Free(second);
  host.Free(first);
  // Freeing null is allowed and must not be reported as a block that was never allocated.
  host.Free(nullptr);
  EXPECT_TRUE(fake.Problems().empty()) << ::testing::PrintToString(fake.Problems());
  EXPECT_EQ(fake.Count("Allocate"), 2u);
  // Last() gives the newest call of the slot, so the argument is 4096 from the second Allocate and
  // not 0 from the first.
  EXPECT_EQ(fake.Last("Allocate")->Arg(0), 4096);
}

TEST_F(FakeHostMemory, FreedAddressIsNotHandedOutAgain) {
  // Otherwise a second Free could hit a newer block and go unnoticed.
  const HostInterface& host = *fake.Table();
  std::set<void*> seen;
  for (int round = 0; round < 64; ++round) {
    void* block = host.Allocate(32);
    // insert() returns false in second when the address is already in the set. Freeing the block
    // in the same round invites reuse, as an ordinary allocator often returns the block just freed
    // for the next request of equal size.
    EXPECT_TRUE(seen.insert(block).second) << "address reused in round " << round;
    host.Free(block);
  }
}

TEST_F(FakeHostMemory, ScriptedAllocationFailure) {
  const HostInterface& host = *fake.Table();
  // The argument is the number of allocations still granted: with 1, the first Allocate(8)
  // succeeds and the second returns null.
  fake.FailAllocationsAfter(1);
  void* granted = host.Allocate(8);
  EXPECT_NE(granted, nullptr);
  EXPECT_EQ(host.Allocate(8), nullptr);
  // A refused allocation is recorded as a call too, with the null pointer kept as result 0.
  EXPECT_EQ(fake.Last("Allocate")->result, 0);
  fake.StopFailingAllocations();
  void* again = host.Allocate(8);
  EXPECT_NE(again, nullptr);
  // Only the two granted blocks are freed. The refused request returned null and left nothing to
  // release.
  host.Free(granted);
  host.Free(again);
}

TEST_F(FakeHostMemory, TestBlocksAreTrackedWithTheModules) {
  // A chain built by the test and released by the module balances.
  const auto memory = FakeHost::TestMemory();
  // The block is taken through the test's own allocator but released through the table's Free,
  // which works only because both use the same record of live blocks.
  void* piece = memory.allocate(32);
  ASSERT_TRUE(fake.IsLiveBlock(piece));
  fake.Table()->Free(piece);
  EXPECT_FALSE(fake.IsLiveBlock(piece));
  EXPECT_EQ(fake.Count("Allocate"), 0u) << "the test's own allocation is not a slot call";
  EXPECT_TRUE(fake.Problems().empty());
}

// --- settings -------------------------------------------------------------------

class FakeHostSettings : public FakeHostTest {};

// The size word is read as the room in the buffer and written back as the number of bytes copied,
// which is the smaller of block and buffer: 3 scripted bytes with room for 8 give 3, and 12 with
// room for 8 give 8.
TEST_F(FakeHostSettings, SizeWordRules) {
  struct Case {
    const char* name;
    size_t scripted;
    uint64_t preset;
    uint64_t copied;
  };
  const Case cases[] = {
      {"block fits exactly", 8, 8, 8},
      {"shorter block leaves the rest", 3, 8, 3},
      {"longer block is cut to the buffer", 12, 8, 8},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> bytes(row.scripted);
    // The bytes count up from 1, so a shifted copy shows, and with at most 12 of them none equals
    // the 0xEE filler.
    for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<uint8_t>(index + 1);
    fake.SetBlock(0, XRSM_MODULE_COMPONENT, 5, bytes);
    uint8_t buffer[16];
    // The buffer is 16 bytes although the call is told of 8 at most. The filler behind the
    // announced room reveals a write past the end.
    std::memset(buffer, 0xEE, sizeof(buffer));
    uint64_t size = row.preset;
    ASSERT_EQ(fake.Table()->QueryConfig(0, XRSM_MODULE_COMPONENT, 5, buffer, &size), 0);
    EXPECT_EQ(size, row.copied);
    for (size_t index = 0; index < sizeof(buffer); ++index) {
      // For the 12-byte block, bytes 0 to 7 must read 1 to 8 and bytes 8 to 15 must still be 0xEE.
      const uint8_t expected = index < row.copied ? static_cast<uint8_t>(index + 1) : 0xEE;
      EXPECT_EQ(buffer[index], expected) << "byte " << index;
    }
    const auto call = fake.Last("QueryConfig");
    // The recorded arguments hold the size word as it was on entry, so for the 3-byte block the
    // last one is 8 and not 3.
    EXPECT_EQ(call->args, (std::vector<int64_t>{0, XRSM_MODULE_COMPONENT, 5, static_cast<int64_t>(row.preset)}));
    EXPECT_EQ(call->data.size(), row.copied);
  }
}

TEST_F(FakeHostSettings, FailuresAndUnscriptedBlocksLeaveTheBuffer) {
  uint8_t buffer[4] = {9, 9, 9, 9};
  uint64_t size = sizeof(buffer);
  fake.FailBlock(0, XRSM_MODULE_COMPONENT, 8, -27);
  EXPECT_EQ(fake.Table()->QueryConfig(0, XRSM_MODULE_COMPONENT, 8, buffer, &size), -27);
  // Block 6 was never scripted and gets the default result -1, until SetUnscriptedBlockResult
  // replaces that default below.
  EXPECT_EQ(fake.Table()->QueryConfig(0, XRSM_MODULE_COMPONENT, 6, buffer, &size), -1);
  fake.SetUnscriptedBlockResult(-5);
  EXPECT_EQ(fake.Table()->QueryConfig(0, XRSM_MODULE_COMPONENT, 6, buffer, &size), -5);
  // None of the failed queries may touch the size word or the buffer, so a caller that set
  // defaults beforehand still has them.
  EXPECT_EQ(size, sizeof(buffer));
  EXPECT_EQ(buffer[0], 9);
  // A null size word gives its own result, -3, and is also noted as a fault of the caller, unlike
  // the failures above.
  EXPECT_EQ(fake.Table()->QueryConfig(0, XRSM_MODULE_COMPONENT, 6, buffer, nullptr), -3);
  EXPECT_TRUE(Mentions(fake.Problems(), "without a size word"));
  fake.ResetProblems();
}

TEST_F(FakeHostSettings, ExBlocksAreKeyedApartFromPlainBlocks) {
  fake.SetBlockEx(XRSM_KIND_SWITCHES, XRSM_COMPONENT_URL_FILTER, XRSM_CONFIG_EX_KEY_SWITCH,
                  hostkit::EncodeSwitch(true));
  XrsmSwitchBlock block{};
  uint64_t size = sizeof(block);
  // The kind, component and block are the same as in the scripted Ex block, yet the plain slot
  // must not find it and returns the default -1. The failure leaves size unchanged, so the next
  // call can use it again.
  EXPECT_EQ(fake.Table()->QueryConfig(XRSM_KIND_SWITCHES, XRSM_COMPONENT_URL_FILTER, XRSM_CONFIG_EX_KEY_SWITCH, &block,
                                      &size),
            -1);
  EXPECT_EQ(fake.Table()->QueryConfigEx(XRSM_KIND_SWITCHES, XRSM_COMPONENT_URL_FILTER, XRSM_CONFIG_EX_KEY_SWITCH, 0,
                                        &block, &size),
            0);
  EXPECT_EQ(block.on, 1);
  EXPECT_EQ(fake.Last("QueryConfigEx")->args,
            (std::vector<int64_t>{XRSM_KIND_SWITCHES, XRSM_COMPONENT_URL_FILTER, XRSM_CONFIG_EX_KEY_SWITCH, 0,
                                  XRSM_BLOCK_SWITCH_SIZE}));
}

TEST_F(FakeHostSettings, ServesEveryBlockOfASettingsSetAtItsAddress) {
  hostkit::ModuleSettings settings;
  settings.urlTraceCapacity = 77;
  settings.contentCheckOn = true;
  fake.ServeSettings(settings);
  for (const auto& address : hostkit::kAllBlocks) {
    SCOPED_TRACE(address.name);
    // The buffer has exactly the size the address table gives. A served block shorter than that
    // shows in the size word checked below.
    std::vector<uint8_t> buffer(address.size);
    uint64_t size = buffer.size();
    const int32_t result =
        address.slot == hostkit::ConfigSlot::kQueryConfigEx
            ? fake.Table()->QueryConfigEx(address.kind, address.component, address.block, 0, buffer.data(), &size)
            : fake.Table()->QueryConfig(address.kind, address.component, address.block, buffer.data(), &size);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(size, address.size);
  }
  XrsmUrlTraceSettings trace{};
  uint64_t size = sizeof(trace);
  fake.Table()->QueryConfig(0, XRSM_MODULE_COMPONENT, XRSM_BLOCK_URL_TRACE, &trace, &size);
  // The loop compares sizes only. Reading one changed value back shows that the blocks carry the
  // settings passed in and not just bytes of the right length.
  EXPECT_EQ(trace.capacity, 77);
}

TEST_F(FakeHostSettings, StoredBlockIsServedAfterwards) {
  const uint8_t approved[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(fake.Table()->StoreConfig(0, XRSM_COMPONENT_URL_FILTER, 1, approved, sizeof(approved)), 0);
  uint8_t buffer[6] = {};
  uint64_t size = sizeof(buffer);
  // StoreConfig and QueryConfig share one key, so a stored block is read back without any
  // scripting by the test.
  EXPECT_EQ(fake.Table()->QueryConfig(0, XRSM_COMPONENT_URL_FILTER, 1, buffer, &size), 0);
  EXPECT_EQ(std::memcmp(buffer, approved, sizeof(buffer)), 0);
  EXPECT_EQ(fake.StoredBlock(0, XRSM_COMPONENT_URL_FILTER, 1)->size(), sizeof(approved));

  fake.SetResult("StoreConfig", -9);
  const uint8_t refused[2] = {7, 7};
  EXPECT_EQ(fake.Table()->StoreConfig(0, XRSM_COMPONENT_URL_FILTER, 1, refused, sizeof(refused)), -9);
  // A refused store must leave the earlier block in place: the size stays 6 and does not become
  // the 2 bytes of the refused one.
  EXPECT_EQ(fake.StoredBlock(0, XRSM_COMPONENT_URL_FILTER, 1)->size(), sizeof(approved));
}

// --- components -------------------------------------------------------------------

class FakeHostComponents : public FakeHostTest {
 protected:
  // One call as the module's output holder makes it: call, then release.
  int32_t CallAndRelease(XrsmHandle a_handle, int32_t a_type, std::vector<uint8_t>* a_answer = nullptr) {
    const uint32_t record = 0x11223344;
    const ComponentRequest request = Request(a_type, &record, sizeof(record));
    ComponentOutput output{};
    const int32_t result = fake.Table()->CallComponent(a_handle, &request, &output);
    if (a_answer != nullptr) {
      const auto* data = static_cast<const uint8_t*>(output.data);
      // The bytes are copied before FreeOutput, because the answer must not be read after its
      // release. An answer without data has a null pointer and size 0, which leaves the vector
      // empty.
      a_answer->assign(data, data + output.size);
    }
    // The release does not depend on the result, since a failed call owes its FreeOutput as well.
    fake.Table()->FreeOutput(a_handle, &output);
    return result;
  }
};

TEST_F(FakeHostComponents, HandlesPerOpenAndScriptedFailure) {
  const HostInterface& host = *fake.Table();
  const XrsmHandle first = host.OpenComponent(3, XRSM_COMPONENT_URL_FILTER);
  const XrsmHandle second = host.OpenComponent(3, XRSM_COMPONENT_URL_FILTER);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  // With two handles open for one component, HandleOf() names the one opened last.
  EXPECT_EQ(fake.HandleOf(XRSM_COMPONENT_URL_FILTER), second);
  fake.FailOpen(XRSM_COMPONENT_CONTENT_CHECK);
  // A failed open returns 0 and hands out no handle, so there is nothing to close for it.
  EXPECT_EQ(host.OpenComponent(3, XRSM_COMPONENT_CONTENT_CHECK), 0u);
  host.CloseComponent(first);
  host.CloseComponent(second);
  EXPECT_TRUE(fake.OpenHandles().empty());
  // The caller passes the handle alone. The second recorded value, 4, is added by the fake.
  EXPECT_EQ(fake.Last("CloseComponent")->args, (std::vector<int64_t>{static_cast<int64_t>(second), 4}));
  EXPECT_TRUE(fake.Problems().empty());
}

TEST_F(FakeHostComponents, AnswersInScriptOrder) {
  const XrsmHandle handle = fake.Table()->OpenComponent(3, XRSM_COMPONENT_URL_FILTER);
  // SetAnswer gives the standing answer, while PushAnswer queues answers that are used up first,
  // one per call, even though the standing one was set earlier.
  fake.SetAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, ComponentAnswer{0, {7, 7}});
  fake.PushAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, ComponentAnswer{5, {1}});
  fake.PushAnswer(XRSM_COMPONENT_URL_FILTER, XRSM_REQUEST_URL_RATING, ComponentAnswer{6, {}});

  struct Expected {
    int32_t result;
    std::vector<uint8_t> bytes;
  };
  // Calls 0 and 1 take the queued answers 5 and 6. From call 2 on the queue is empty and the
  // standing answer repeats.
  const Expected expected[] = {{5, {1}}, {6, {}}, {0, {7, 7}}, {0, {7, 7}}};
  for (size_t index = 0; index < std::size(expected); ++index) {
    std::vector<uint8_t> answer;
    EXPECT_EQ(CallAndRelease(handle, XRSM_REQUEST_URL_RATING, &answer), expected[index].result) << "call " << index;
    EXPECT_EQ(answer, expected[index].bytes) << "call " << index;
  }
  // Another request type of the same component is not scripted: 0, nothing.
  std::vector<uint8_t> answer;
  EXPECT_EQ(CallAndRelease(handle, XRSM_REQUEST_DESTINATION, &answer), 0);
  EXPECT_TRUE(answer.empty());
  fake.Table()->CloseComponent(handle);
  EXPECT_TRUE(fake.Problems().empty()) << ::testing::PrintToString(fake.Problems());
}

TEST_F(FakeHostComponents, RecordsCopiesOfTheRequest) {
  const XrsmHandle handle = fake.Table()->OpenComponent(3, XRSM_COMPONENT_POSTED_CONTENT);
  std::vector<uint8_t> handlerSaw;
  fake.SetAnswerHandler(XRSM_COMPONENT_POSTED_CONTENT, [&](const HostCall& a_call) {
    // The handler copies what it is shown, so the check below can prove that it saw the same
    // request bytes as the recorded call.
    handlerSaw = a_call.data;
    return ComponentAnswer{101, {}};
  });
  char record[] = "name=value";
  const char url[] = "http://example.test/form";
  // The terminator is left out: "name=value" fills 11 bytes as an array and 10 are sent, which is
  // the 10 at the end of the recorded arguments. The URL size below does include its terminator.
  ComponentRequest request = Request(XRSM_REQUEST_POSTED_CONTENT, record, sizeof(record) - 1);
  request.posted.urlSize = sizeof(url);
  request.posted.url = url;
  ComponentOutput output{};
  EXPECT_EQ(fake.Table()->CallComponent(handle, &request, &output), 101);
  fake.Table()->FreeOutput(handle, &output);
  std::memset(record, 'X', sizeof(record) - 1);  // the module reuses its buffer after the call

  const auto call = fake.Last("CallComponent");
  ASSERT_TRUE(call);
  EXPECT_EQ(std::string(call->data.begin(), call->data.end()), "name=value");
  EXPECT_EQ(handlerSaw, call->data);
  EXPECT_EQ(call->text, url);
  EXPECT_EQ(call->request.type, XRSM_REQUEST_POSTED_CONTENT);
  EXPECT_EQ(call->request.posted.urlSize, sizeof(url));
  EXPECT_EQ(call->args, (std::vector<int64_t>{static_cast<int64_t>(handle), XRSM_COMPONENT_POSTED_CONTENT,
                                              XRSM_REQUEST_POSTED_CONTENT, 1, 10}));
  EXPECT_EQ(call->result, 101);
  fake.Table()->CloseComponent(handle);
}

TEST_F(FakeHostComponents, EveryAnswerMustBeReleasedExactlyOnce) {
  const HostInterface& host = *fake.Table();
  const XrsmHandle handle = host.OpenComponent(3, XRSM_COMPONENT_CONTENT_CHECK);
  fake.SetAnswer(XRSM_COMPONENT_CONTENT_CHECK, XRSM_CONTENT_PIECE_URL, ComponentAnswer{0, {1, 2, 3}});
  const uint32_t record = 0;
  const ComponentRequest request = Request(XRSM_CONTENT_PIECE_URL, &record, sizeof(record));

  struct Case {
    const char* name;
    int releases;
    const char* reported;  // null: sound
  };
  const Case cases[] = {
      {"released once", 1, nullptr},
      {"never released", 0, "FreeOutput never called"},
      {"released twice", 2, "second FreeOutput"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ComponentOutput output{};
    host.CallComponent(handle, &request, &output);
    EXPECT_EQ(output.size, 3u);
    // The same output is passed each time, so the third row releases one answer twice, and the
    // second row skips the loop and leaves its answer open.
    for (int release = 0; release < row.releases; ++release) host.FreeOutput(handle, &output);
    if (row.reported == nullptr) {
      EXPECT_TRUE(fake.Problems().empty()) << ::testing::PrintToString(fake.Problems());
    } else {
      EXPECT_NONFATAL_FAILURE(ExpectNoLeaks(), row.reported);
    }
    // This also forgets the answer that the second row never released. Otherwise
    // UnreleasedOutputs() would not be 1 after the single call below.
    fake.ResetProblems();
  }

  // An answer without data, or a failed call, is released all the same.
  fake.SetAnswer(XRSM_COMPONENT_CONTENT_CHECK, XRSM_CONTENT_PIECE_URL, ComponentAnswer{-4, {}});
  ComponentOutput output{};
  EXPECT_EQ(host.CallComponent(handle, &request, &output), -4);
  EXPECT_EQ(output.data, nullptr);
  // The call failed and returned no data, yet it still counts as one open answer until FreeOutput
  // is called.
  EXPECT_EQ(fake.UnreleasedOutputs(), 1u);
  host.FreeOutput(handle, &output);
  EXPECT_EQ(fake.UnreleasedOutputs(), 0u);
  host.CloseComponent(handle);
  EXPECT_TRUE(fake.Problems().empty()) << ::testing::PrintToString(fake.Problems());
}

// Three faults must be told apart: closing a handle twice, calling a component through a closed
// handle, and closing a value that was never a handle. The faults add up until the reset at the
// end, so each check looks for its own wording.
TEST_F(FakeHostComponents, HandleFaults) {
  const HostInterface& host = *fake.Table();
  const XrsmHandle handle = host.OpenComponent(3, XRSM_COMPONENT_DESTINATION);
  host.CloseComponent(handle);
  host.CloseComponent(handle);
  EXPECT_TRUE(Mentions(fake.Problems(), "second CloseComponent"));
  EXPECT_EQ(CallAndRelease(handle, XRSM_REQUEST_DESTINATION), -1);
  EXPECT_TRUE(Mentions(fake.Problems(), "not an open component handle"));
  host.CloseComponent(0x77);
  EXPECT_TRUE(Mentions(fake.Problems(), "never handed out"));
  fake.ResetProblems();
}

// --- the other slots ----------------------------------------------------------------

class FakeHostSlots : public FakeHostTest {};

TEST_F(FakeHostSlots, ProcessPathSizeProtocol) {
  const HostInterface& host = *fake.Table();
  fake.SetProcessPath(42, u"/opt/browser/bin/browser");  // 24 characters
  char16_t small[8];
  uint32_t size = 8;
  EXPECT_EQ(host.GetProcessPath(42, small, &size), 0);
  // The path has 24 characters and the terminator makes 25. The call still returns 0, so the
  // caller has to look at the raised size to know that a larger buffer will help.
  EXPECT_EQ(size, 25u) << "too small: the size needed, with the terminator";
  std::vector<char16_t> room(size);
  EXPECT_EQ(host.GetProcessPath(42, room.data(), &size), 1);
  EXPECT_EQ(std::u16string(room.data()), u"/opt/browser/bin/browser");
  // On success the size is the length without the terminator, so 25 goes in and 24 comes out.
  EXPECT_EQ(size, 24u);

  fake.FailProcessPath(43);
  // The size word is set again because the successful call above wrote 24 to it, and the check
  // needs to see 8 left as it was.
  size = 8;
  EXPECT_EQ(host.GetProcessPath(43, small, &size), 0);
  EXPECT_EQ(size, 8u) << "a plain failure does not raise the size";
  char16_t plenty[64];
  size = 64;
  // No path was scripted for process 7, so it gets the default path and not a failure.
  EXPECT_EQ(host.GetProcessPath(7, plenty, &size), 1);
  EXPECT_EQ(std::u16string(plenty), FakeHost::kDefaultProcessPath);
}

TEST_F(FakeHostSlots, KeyedAnswers) {
  const HostInterface& host = *fake.Table();
  fake.SetConfigChanged(XRSM_COMPONENT_DOWNLOAD_SCAN, true);
  EXPECT_EQ(host.IsConfigChanged(3, XRSM_COMPONENT_DOWNLOAD_SCAN), 1);
  EXPECT_EQ(host.IsConfigChanged(3, XRSM_COMPONENT_URL_FILTER), 0);
  fake.SetFeature(XRSM_FEATURE_URLF_FEEDBACK, true);
  EXPECT_EQ(host.IsFeatureOn(XRSM_FEATURE_URLF_FEEDBACK), 1);
  EXPECT_EQ(host.IsFeatureOn(XRSM_FEATURE_URLF_PROCESS_FEEDBACK), 0);
  fake.ExcludeSite("blocked.test");
  EXPECT_EQ(host.IsSiteExcluded(1, "blocked.test"), 1);
  EXPECT_EQ(host.IsSiteExcluded(1, "open.test"), 0);
  EXPECT_EQ(fake.Last("IsSiteExcluded")->text, "open.test");

  XrsmProcessQuery query{};
  const std::u16string name = u"client.exe";
  // Copies 10 characters of 2 bytes each and no terminator. The zeroed query supplies the end of
  // the name.
  std::memcpy(query.fileName, name.data(), name.size() * sizeof(char16_t));
  EXPECT_EQ(host.IsProcessExcluded(&query), 0);
  // The same query is asked before and after, so the change from 0 to 1 can come only from this
  // exclusion.
  fake.ExcludeProcess(name);
  EXPECT_EQ(host.IsProcessExcluded(&query), 1);
  EXPECT_EQ(fake.Last("IsProcessExcluded")->wide, name);

  fake.SetResult("WantsMonitoring", 1);
  const XrsmMonitorQuery monitor{1, 1, 0, XRSM_MONITOR_MASK, {}};
  EXPECT_EQ(host.WantsMonitoring(XRSM_MONITOR_QUERY_SIZE_ARGUMENT, &monitor), 1);
  EXPECT_EQ(fake.Last("WantsMonitoring")->As<XrsmMonitorQuery>().mask, XRSM_MONITOR_MASK);
  EXPECT_THROW(fake.SetResult("NoSuchSlot", 1), std::invalid_argument);
}

// A misspelt slot name fails the test instead of reading as "never called".
TEST_F(FakeHostSlots, LookUpsRejectASlotNameTheTableDoesNotHave) {
  struct Row {
    const char* name;
    std::function<void(const FakeHost&, const char*)> lookUp;
  };
  const Row rows[] = {
      {"Count", [](const FakeHost& a_fake, const char* a_slot) { a_fake.Count(a_slot); }},
      {"Calls", [](const FakeHost& a_fake, const char* a_slot) { a_fake.Calls(a_slot); }},
      {"Last", [](const FakeHost& a_fake, const char* a_slot) { a_fake.Last(a_slot); }},
      {"CallsWith", [](const FakeHost& a_fake, const char* a_slot) { a_fake.CallsWith(a_slot, {0}); }},
      {"WaitForCalls",
       [](const FakeHost& a_fake, const char* a_slot) { a_fake.WaitForCalls(a_slot, 1, std::chrono::milliseconds(0)); }},
  };
  // One slot is called and PlatformControl is not, so the look-ups below meet a valid name with
  // calls, a valid name without calls, and names that are not slots.
  fake.Table()->ReportError(0, 0, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(row.lookUp(fake, "ReportErorr"), std::invalid_argument);
    EXPECT_THROW(row.lookUp(fake, ""), std::invalid_argument);
    EXPECT_NO_THROW(row.lookUp(fake, "ReportError"));
    EXPECT_NO_THROW(row.lookUp(fake, "PlatformControl")) << "a slot never called is still a slot";
  }
}

TEST_F(FakeHostSlots, DataFolderIsTheFixturesFolder) {
  char buffer[260];
  const char* folder = fake.Table()->GetDataFolder(buffer, sizeof(buffer));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(std::filesystem::path(folder), dataFolder());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  char tiny[4];
  EXPECT_EQ(fake.Table()->GetDataFolder(tiny, sizeof(tiny)), nullptr) << "a folder that does not fit is not cut";
}

TEST_F(FakeHostSlots, PlatformOutputTooSmall) {
  const HostInterface& host = *fake.Table();
  const XrsmHandle handle = host.OpenPlatformHandle(XRSM_PLATFORM_IMAGE_DIGEST_ID, XRSM_PLATFORM_IMAGE_DIGEST_SUB_ID);
  ASSERT_NE(handle, 0u);
  fake.SetPlatformAnswer(XRSM_PLATFORM_IMAGE_DIGEST_COMMAND, PlatformAnswer{0, std::vector<uint8_t>(44, 0xAB)});
  const uint32_t input[2] = {1234, 2};
  uint8_t output[44] = {};
  uint32_t returned = 0;
  // The buffer holds 44 bytes but the call is told 40, four too few for the answer. The result is
  // an error, and the returned count gives the 44 bytes needed.
  EXPECT_EQ(
      host.PlatformControl(handle, XRSM_PLATFORM_IMAGE_DIGEST_COMMAND, input, sizeof(input), output, 40, &returned),
      XRSM_PLATFORM_RESULT_OUTPUT_TOO_SMALL);
  EXPECT_EQ(returned, 44u);
  EXPECT_EQ(host.PlatformControl(handle, XRSM_PLATFORM_IMAGE_DIGEST_COMMAND, input, sizeof(input), output,
                                 sizeof(output), &returned),
            0);
  // Checks the last byte of the 44, which is set only if the whole answer was copied.
  EXPECT_EQ(output[43], 0xAB);
  host.ClosePlatformHandle(handle);
  EXPECT_TRUE(fake.Problems().empty()) << ::testing::PrintToString(fake.Problems());
}

// --- activation and threads ---------------------------------------------------------

class FakeHostActivation : public FakeHostTest {};

TEST_F(FakeHostActivation, CallsWithoutAnActiveHostAreHarmless) {
  HostInterface* table = fake.Table();
  fake.Deactivate();
  // The counter belongs to the class and not to one fake, so earlier tests may have raised it.
  // Only the difference counts: Allocate, ReportError and QueryConfig make 3.
  const uint64_t orphans = FakeHost::OrphanCallCount();
  EXPECT_EQ(table->Allocate(16), nullptr);
  table->ReportError(0, XRSM_MODULE_COMPONENT, -1);
  uint64_t size = 4;
  uint32_t block = 0;
  EXPECT_EQ(table->QueryConfig(0, XRSM_MODULE_COMPONENT, 6, &block, &size), -1);
  EXPECT_EQ(FakeHost::OrphanCallCount(), orphans + 3);
  fake.Activate();
  // Calls made while no host was active are counted as orphans and must not appear in this fake's
  // own record.
  EXPECT_EQ(fake.TotalCount(), 0u);
}

TEST_F(FakeHostActivation, ActivateRestoresRemovedSlots) {
  fake.RemoveSlot(&HostInterface::GetProcessPath);
  fake.RemovePlatformTable();
  EXPECT_EQ(fake.Table()->GetProcessPath, nullptr);
  EXPECT_EQ(fake.Table()->PlatformControl, nullptr);
  fake.Deactivate();
  // A second host is activated to show that removed slots do not carry over: Activate fills the
  // table again, whichever host removed them.
  FakeHost other;
  other.Activate();
  EXPECT_NE(other.Table()->GetProcessPath, nullptr);
  EXPECT_NE(other.Table()->PlatformControl, nullptr);
  other.Deactivate();
  // The fixture's fake is made active again, as it was when the test body began.
  fake.Activate();
}

TEST_F(FakeHostActivation, CallsFromManyThreadsAreAllRecorded) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  const HostInterface& host = *fake.Table();
  const XrsmHandle handle = host.OpenComponent(3, XRSM_COMPONENT_URL_FILTER);
  fake.SetAnswerHandler(XRSM_COMPONENT_URL_FILTER, [](const HostCall& a_call) {
    return ComponentAnswer{0, a_call.data};  // echo: runs on the calling thread, outside the lock
  });
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int round = 0; round < kRounds; ++round) {
        void* block = host.Allocate(static_cast<uint64_t>(round + 1));
        host.ReportError(3, thread, round);
        // Gives each call its own number, so a swapped answer can be recognised: thread 2 in round
        // 5 sends 2 * 400 + 5 = 805, and no other call does.
        const int32_t record = thread * kRounds + round;
        const ComponentRequest request = Request(XRSM_REQUEST_URL_RATING, &record, sizeof(record));
        ComponentOutput output{};
        host.CallComponent(handle, &request, &output);
        // Records run from 0 to 3199, so -1 matches none of them and a missing or short answer
        // counts as a mismatch too.
        int32_t echoed = -1;
        if (output.size == sizeof(echoed)) std::memcpy(&echoed, output.data, sizeof(echoed));
        if (echoed != record) host.ReportError(-1, -1, -1);  // a mixed-up answer shows as an extra call
        host.FreeOutput(handle, &output);
        host.Free(block);
      }
    });
  }
  // The threads use host, handle and fake by reference, and the counts below are final only once
  // all of them have ended.
  for (auto& thread : threads) thread.join();
  host.CloseComponent(handle);

  const size_t total = static_cast<size_t>(kThreads) * kRounds;
  EXPECT_EQ(fake.Count("Allocate"), total);
  EXPECT_EQ(fake.Count("Free"), total);
  EXPECT_EQ(fake.Count("CallComponent"), total);
  // 8 threads with 400 rounds give 3200 calls. Each mismatched answer would add one more.
  EXPECT_EQ(fake.Count("ReportError"), total) << "an answer reached the wrong thread";
  EXPECT_EQ(fake.LiveBlockCount(), 0u);
  const auto all = fake.AllCalls();
  for (size_t index = 1; index < all.size(); ++index) {
    ASSERT_LT(all[index - 1].sequence, all[index].sequence) << "call " << index;
  }
  // Each thread's own calls keep their order.
  std::map<std::thread::id, int64_t> lastRound;
  for (const auto& call : fake.Calls("ReportError")) {
    // emplace() adds an entry only for a thread not seen before. For a known thread it returns the
    // existing entry, whose round must be exactly one lower than this call's.
    auto [entry, fresh] = lastRound.emplace(call.thread, call.Arg(2));
    if (!fresh) {
      EXPECT_EQ(call.Arg(2), entry->second + 1);
      entry->second = call.Arg(2);
    }
  }
  EXPECT_EQ(lastRound.size(), static_cast<size_t>(kThreads));
  EXPECT_TRUE(fake.Problems().empty()) << ::testing::PrintToString(fake.Problems());
}

TEST_F(FakeHostActivation, WaitsForCallsFromAnotherThread) {
  const HostInterface& host = *fake.Table();
  std::thread poster([&] {
    const uint8_t record[80] = {};
    for (int digest = 0; digest < 3; ++digest) host.PostDigest(3, XRSM_COMPONENT_DOWNLOAD_SCAN, 0, record);
  });
  // The wait comes before the join, so it may start while the other thread is still posting and
  // has to notice calls that arrive later.
  EXPECT_TRUE(fake.WaitForCalls("PostDigest", 3));
  poster.join();
  // After the join no fourth call can come, so the wait must end by its timeout and return false.
  // One millisecond keeps the test short.
  EXPECT_FALSE(fake.WaitForCalls("PostDigest", 4, std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace xrsm::fakehost

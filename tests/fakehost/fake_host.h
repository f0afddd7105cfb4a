// A scripted host for driving the module in tests.
//
// FakeHost stands behind one process-wide HostInterface table whose slots
// are static functions that forward to the active FakeHost (one at a time;
// FakeHostTest activates and deactivates it). Slots may be called from any
// thread; all state is guarded by one mutex, and scripted handlers run
// outside it. A call that arrives while no FakeHost is active gets a
// harmless answer (null, 0 or -1) and is only counted (OrphanCallCount),
// so module threads that outlive a test never touch freed memory.
//
// Every slot call is recorded as a HostCall, in order, with copies of the
// bytes passed. The argument lists (HostCall::args) are, per slot:
//
//   ReportError          kind, component, code
//   GetDataFolder        size                              text: the folder answered
//   QueryConfig          kind, component, block, preset size   data: bytes written
//   QueryConfigEx        kind, component, key, reserved, preset size   data: bytes written
//   StoreConfig          kind, component, block, size      data: the block
//   Allocate             size                              result: the address
//   Free                 address
//   PostRecord           kind, component, size             data: the record
//   PostKindRecord       kind, component, record kind, size   data: the record
//   PostDigest           kind, component, reserved         data: 80 bytes, wide: the URL,
//                                                          originUrl: the origin URL
//   PostNotice           kind, component, reserved         data: 264 bytes
//   PostLogLine          kind, component, argument         wide: the line
//   OpenComponent        kind, component                   result: the handle
//   CloseComponent       handle, component (-1 when unknown)
//   CallComponent        handle, component, type, version, size   data: the record,
//                        request: the descriptor, text: the posted-content URL
//   FreeOutput           handle, size, data address
//   IsConfigChanged      kind, component
//   SubmitFeedback       length                            data, text: record name
//   SubmitFeedbackEx     length                            data, text: record name, wide: path
//   ComputeFileSha1      -                                 wide: path
//   GetProcessPath       process id, given size            wide: the path answered
//   CanHashFile          file size
//   IsFeatureOn          feature
//   IsFeedbackQueued     record type
//   IsSummarySendOn      record type
//   GetFeedbackSettings  max entries, interval answered
//   IsProcessExcluded    -                                 data: 1008 bytes, wide: file name
//   GetSiteRules         -
//   IsSiteExcluded       process id                        text: host name
//   WantsMonitoring      size                              data: 24 bytes
//   ReportTransaction    -                                 data: 184 bytes, text: URL
//   RegisterClient       one                               data: 32 bytes
//   UnregisterClient     one                               data: 32 bytes
//   OpenPlatformHandle   id, sub id                        result: the handle
//   ClosePlatformHandle  handle
//   PlatformControl      handle, command, input size, output size   data: the input
//
// Defaults without a script: settings queries fail with -1 (set with
// SetUnscriptedBlockResult); OpenComponent hands out a fresh handle;
// CallComponent answers 0 with no data; every byte/boolean answer is 0;
// every int answer is 0 except ComputeFileSha1 and PlatformControl (-1,
// "not done"); GetProcessPath answers kDefaultProcessPath for every
// process; GetFeedbackSettings answers 100 entries and 300 seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fakehost/block_tracker.h"
#include "fakehost/host_call.h"
#include "fakehost/output_tracker.h"
#include "hostkit/message.h"
#include "hostkit/settings.h"
#include "xrsm/host_interface.h"

namespace xrsm::fakehost {

// What a component answers one CallComponent with.
struct ComponentAnswer {
  int32_t result = 0;
  std::vector<uint8_t> output;  // handed out as host-owned data; empty: size 0, null data

  template <class Record>
  static ComponentAnswer Of(const Record& a_record, int32_t a_result = 0) {
    return ComponentAnswer{a_result, hostkit::RecordBytes(a_record)};
  }
};

// What PlatformControl answers for one command.
struct PlatformAnswer {
  int32_t result = 0;
  std::vector<uint8_t> output;  // copied when it fits; otherwise the answer is "output too small"
};

class FakeHost {
 public:
  static constexpr char16_t kDefaultProcessPath[] = u"/usr/bin/client-app";
  using AnswerHandler = std::function<ComponentAnswer(const HostCall& a_call)>;
  using Clock = std::chrono::steady_clock;

  FakeHost();
  ~FakeHost();  // deactivates
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // --- activation and the table -----------------------------------------
  // Makes this the host the table forwards to and restores every slot.
  // Aborts when another FakeHost is active: two at once is a test bug.
  void Activate();
  // Stops forwarding and waits until calls in progress have returned.
  void Deactivate();
  bool IsActive() const;
  // The table to hand to XrsmInit. It is one process-wide table and lives
  // forever, so a module that keeps the pointer after a test never calls
  // through freed memory. Set a slot to null to test "not offered"; the
  // next Activate restores it.
  HostInterface* Table() const noexcept;
  template <class Slot>
  void RemoveSlot(Slot HostInterface::*a_slot) {
    Table()->*a_slot = nullptr;
  }
  void RemovePlatformTable();
  // Calls that arrived while no FakeHost was active, since the process started.
  static uint64_t OrphanCallCount();

  // --- recorded calls ----------------------------------------------------
  // The look-ups by slot name throw std::invalid_argument for a name that
  // is not one of the table's slots.
  std::vector<HostCall> AllCalls() const;
  std::vector<HostCall> Calls(std::string_view a_slot) const;
  size_t Count(std::string_view a_slot) const;
  size_t TotalCount() const;
  std::optional<HostCall> Last(std::string_view a_slot) const;
  // The slot names in call order.
  std::vector<std::string> SlotSequence() const;
  // Calls of a slot carrying these leading arguments, e.g.
  // CallsWith("ReportError", {0, 0x20000, -3}).
  std::vector<HostCall> CallsWith(std::string_view a_slot, std::vector<int64_t> a_leadingArgs) const;
  void ClearCalls();
  // Waits until a slot has been called at least a_count times in all;
  // false when the time runs out. For calls made by module threads.
  bool WaitForCalls(std::string_view a_slot, size_t a_count,
                    std::chrono::milliseconds a_timeout = std::chrono::seconds(20)) const;

  // --- settings ----------------------------------------------------------
  void SetBlock(int32_t a_kind, int32_t a_component, int32_t a_block, std::vector<uint8_t> a_bytes);
  void FailBlock(int32_t a_kind, int32_t a_component, int32_t a_block, int32_t a_result = -1);
  void SetBlockEx(int32_t a_kind, int32_t a_component, int32_t a_key, std::vector<uint8_t> a_bytes);
  void FailBlockEx(int32_t a_kind, int32_t a_component, int32_t a_key, int32_t a_result = -1);
  // Through the slot the address names.
  void SetBlock(const hostkit::BlockAddress& a_address, std::vector<uint8_t> a_bytes);
  void FailBlock(const hostkit::BlockAddress& a_address, int32_t a_result = -1);
  // Every block of a complete settings set.
  void ServeSettings(const hostkit::ModuleSettings& a_settings);
  void SetUnscriptedBlockResult(int32_t a_result);
  // The bytes StoreConfig last stored (or a scripted block), if any.
  std::optional<std::vector<uint8_t>> StoredBlock(int32_t a_kind, int32_t a_component, int32_t a_block) const;

  // --- components --------------------------------------------------------
  void FailOpen(int32_t a_component, bool a_fail = true);
  // The answer to every call of this request type (repeats).
  void SetAnswer(int32_t a_component, int32_t a_requestType, ComponentAnswer a_answer);
  // A one-shot answer, used before the repeating one; queued in order.
  void PushAnswer(int32_t a_component, int32_t a_requestType, ComponentAnswer a_answer);
  // Computes the answer for every call to the component (runs outside the
  // fake host's lock, on the calling thread); takes precedence over scripts.
  void SetAnswerHandler(int32_t a_component, AnswerHandler a_handler);
  // The last handle opened for a component (0 when none).
  XrsmHandle HandleOf(int32_t a_component) const;
  std::vector<XrsmHandle> OpenHandles() const;
  // Answers not yet given back with FreeOutput.
  size_t UnreleasedOutputs() const;

  // --- the other slots ---------------------------------------------------
  // The result of a slot without a keyed script (int and byte slots); the
  // slot name must be one of the table's.
  void SetResult(std::string_view a_slot, int64_t a_result);
  void SetConfigChanged(int32_t a_component, bool a_changed);
  void SetDataFolder(std::string a_folder);  // empty: GetDataFolder answers null
  std::string DataFolder() const;
  void SetFeature(int32_t a_feature, bool a_on);
  void SetProcessPath(uint32_t a_processId, std::u16string a_path);
  void SetDefaultProcessPath(std::u16string a_path);
  void FailProcessPath(uint32_t a_processId);
  void ExcludeProcess(std::u16string a_fileName);
  void ExcludeSite(std::string a_host);
  void SetSha1Answer(int32_t a_result, std::vector<uint8_t> a_digest20);
  void SetFeedbackSettings(uint32_t a_maxEntries, uint32_t a_intervalSeconds);
  void FailPlatformOpen(uint32_t a_id, uint32_t a_subId, bool a_fail = true);
  void SetPlatformAnswer(uint32_t a_command, PlatformAnswer a_answer);

  // --- host memory -------------------------------------------------------
  // Host blocks made by the test itself (pieces the module may free); not
  // recorded as slot calls but tracked like the module's. TestMemory is
  // the same pair as C functions over the active host, for the host kit's
  // chain and record builders.
  static hostkit::HostMemory TestMemory();
  void* HostAllocate(uint64_t a_size);
  void HostFree(void* a_block);
  bool IsLiveBlock(const void* a_block) const;
  size_t LiveBlockCount() const;
  // After this many more successful Allocate calls, Allocate answers null
  // until StopFailingAllocations.
  void FailAllocationsAfter(uint64_t a_successes);
  void StopFailingAllocations();

  // --- faults --------------------------------------------------------------
  // Everything wrong so far: faults seen during calls (second Free, Free of
  // an unknown block, second FreeOutput, a handle closed twice, a call on
  // a closed handle, a null record, an answer released on another handle)
  // plus what is still outstanding now (leaked host blocks, answers never
  // given back, platform handles never closed).
  std::vector<std::string> Problems() const;
  // Forgets the faults seen, releases leaked blocks and forgets answers and
  // platform handles, for tests that provoke faults on purpose.
  void ResetProblems();

  // --- slot bodies (called by the table) ---------------------------------
  void OnReportError(int32_t a_kind, int32_t a_component, int32_t a_code);
  const char* OnGetDataFolder(char* a_buffer, uint32_t a_size);
  int32_t OnQueryConfig(int32_t a_kind, int32_t a_component, int32_t a_block, void* a_buffer, uint64_t* a_size);
  int32_t OnStoreConfig(int32_t a_kind, int32_t a_component, int32_t a_block, const void* a_buffer, uint64_t a_size);
  int32_t OnQueryConfigEx(int32_t a_kind, int32_t a_component, int32_t a_key, int32_t a_reserved, void* a_buffer,
                          uint64_t* a_size);
  void* OnAllocate(uint64_t a_size);
  void OnFree(void* a_block);
  int32_t OnPostRecord(int32_t a_kind, int32_t a_component, const void* a_record, uint32_t a_size);
  int32_t OnPostKindRecord(int32_t a_kind, int32_t a_component, int32_t a_recordKind, const void* a_record,
                           uint32_t a_size);
  int32_t OnPostDigest(int32_t a_kind, int32_t a_component, int32_t a_reserved, const void* a_record);
  int32_t OnPostNotice(int32_t a_kind, int32_t a_component, int32_t a_reserved, const void* a_record);
  int32_t OnPostLogLine(int32_t a_kind, int32_t a_component, const char16_t* a_line, uint32_t a_argument);
  XrsmHandle OnOpenComponent(int32_t a_kind, int32_t a_component);
  void OnCloseComponent(XrsmHandle a_handle);
  int32_t OnCallComponent(XrsmHandle a_handle, const ComponentRequest* a_request, ComponentOutput* a_output);
  void OnFreeOutput(XrsmHandle a_handle, ComponentOutput* a_output);
  uint8_t OnIsConfigChanged(int32_t a_kind, int32_t a_component);
  int32_t OnSubmitFeedback(const uint8_t* a_data, uint32_t a_length, const char* a_recordName);
  int32_t OnComputeFileSha1(const char16_t* a_path, uint8_t* a_digest);
  uint8_t OnGetProcessPath(uint32_t a_processId, char16_t* a_buffer, uint32_t* a_size);
  uint8_t OnCanHashFile(uint64_t a_fileSize, uint64_t* a_out);
  uint8_t OnIsFeatureOn(int32_t a_feature);
  uint8_t OnIsFeedbackQueued(int32_t a_recordType);
  uint8_t OnIsSummarySendOn(int32_t a_recordType);
  void OnGetFeedbackSettings(uint32_t* a_maxEntries, uint32_t* a_intervalSeconds);
  uint8_t OnIsProcessExcluded(const void* a_query);
  int32_t OnGetSiteRules();
  uint8_t OnIsSiteExcluded(uint32_t a_processId, const char* a_host);
  int32_t OnWantsMonitoring(int32_t a_size, const void* a_query);
  int32_t OnReportTransaction(const void* a_report);
  int32_t OnSubmitFeedbackEx(const uint8_t* a_data, uint32_t a_length, const char* a_recordName,
                             const char16_t* a_processPath);
  int32_t OnRegisterClient(const void* a_record, int32_t a_one);
  int32_t OnUnregisterClient(const void* a_record, int32_t a_one);
  XrsmHandle OnOpenPlatformHandle(uint32_t a_id, uint32_t a_subId);
  void OnClosePlatformHandle(XrsmHandle a_handle);
  int32_t OnPlatformControl(XrsmHandle a_handle, uint32_t a_command, const void* a_input, uint32_t a_inputSize,
                            void* a_output, uint32_t a_outputSize, uint32_t* a_returned);

 private:
  using BlockKey = std::tuple<int32_t, int32_t, int32_t>;
  struct BlockScript {
    int32_t result = 0;
    std::vector<uint8_t> bytes;
  };
  struct ComponentHandle {
    int32_t kind;
    int32_t component;
    bool open;
  };
  struct ComponentScript {
    bool failOpen = false;
    std::map<int32_t, ComponentAnswer> answers;
    std::map<int32_t, std::deque<ComponentAnswer>> queued;
    AnswerHandler handler;
  };

  // Appends a call under the lock and returns its sequence number.
  uint64_t RecordLocked(HostCall a_call);
  void SetResultLocked(uint64_t a_sequence, int64_t a_result);
  void NoteProblemLocked(std::string a_problem);
  int64_t ResultLocked(std::string_view a_slot) const;
  int32_t ServeBlock(const char* a_slot, std::map<BlockKey, BlockScript>& a_scripts, HostCall a_call,
                     const BlockKey& a_key, void* a_buffer, uint64_t* a_size);
  // Yes/no slots answer 1 when a nonzero result is scripted for them.
  uint8_t RecordFlag(const char* a_slot, int64_t a_arg);
  int32_t RecordPost(const char* a_slot, std::vector<int64_t> a_args, const void* a_record, uint64_t a_size);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_called;
  std::deque<HostCall> m_calls;
  uint64_t m_firstSequence = 0;  // sequence of m_calls.front()
  uint64_t m_nextSequence = 0;
  std::map<std::string, size_t, std::less<>> m_counts;  // all calls ever, also cleared ones
  std::vector<std::string> m_problems;

  std::map<BlockKey, BlockScript> m_blocks;
  std::map<BlockKey, BlockScript> m_blocksEx;
  int32_t m_unscriptedBlockResult = -1;

  std::map<int32_t, ComponentScript> m_components;
  std::map<XrsmHandle, ComponentHandle> m_handles;
  XrsmHandle m_nextHandle = 0x1000;
  OutputTracker m_outputs;

  BlockTracker m_blocksTracker;
  std::optional<uint64_t> m_allocationsBeforeFailure;

  std::map<std::string, int64_t, std::less<>> m_results;
  std::map<int32_t, bool> m_configChanged;
  std::string m_dataFolder;
  std::map<int32_t, bool> m_features;
  std::map<uint32_t, std::optional<std::u16string>> m_processPaths;
  std::u16string m_defaultProcessPath = kDefaultProcessPath;
  std::set<std::u16string> m_excludedProcesses;
  std::set<std::string> m_excludedSites;
  int32_t m_sha1Result = -1;
  std::vector<uint8_t> m_sha1Digest;
  uint32_t m_feedbackMaxEntries = 100;
  uint32_t m_feedbackIntervalSeconds = 300;
  std::set<std::pair<uint32_t, uint32_t>> m_failedPlatformOpens;
  std::map<XrsmHandle, bool> m_platformHandles;  // handle -> open
  XrsmHandle m_nextPlatformHandle = 0x9000;
  std::map<uint32_t, PlatformAnswer> m_platformAnswers;
};

}  // namespace xrsm::fakehost

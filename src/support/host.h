// The one way the module calls the host: a thin, copyable adapter over the
// HostInterface table. Every call checks its slot first, so a host that
// does not offer a slot gets the documented fallback instead of a call
// through null.
#pragma once

#include <cstdint>

#include "xrsm/host_interface.h"
#include "xrsm/constants.h"
#include "xrsm/transaction.h"

namespace Vantle {

// Turns the nullable slots of a host table into plain calls with a defined answer. A call passes
// its slot to Has, then either forwards its arguments or answers the fallback: XRSM_E_FAILED for a
// status, null for a pointer, 0 for a handle, false for a yes-or-no question; void calls do
// nothing. The object holds only the table pointer, so copies share one table, which must outlive
// them. The methods are noexcept, so an exception escaping a slot ends the program through
// std::terminate.
class Host {
 public:
  Host() = default;
  // The table is borrowed: nothing here frees it. A null table is allowed and sends every call to
  // its fallback.
  explicit Host(const HostInterface* table) noexcept : m_table(table) {}

  const HostInterface* table() const noexcept { return m_table; }
  // Tells only that a table is present; single slots may still be null, so true does not promise
  // that a given call reaches the host.
  explicit operator bool() const noexcept { return m_table != nullptr; }

  void ReportError(int32_t kind, int32_t component, int32_t code) const noexcept {
    if (Has(&HostInterface::ReportError)) m_table->ReportError(kind, component, code);
  }
  // Null when the host offers no folder (the caller treats it as empty).
  const char* GetDataFolder(char* buffer, uint32_t size) const noexcept {
    // The answer may point somewhere other than buffer, so callers must read through the returned
    // pointer.
    return Has(&HostInterface::GetDataFolder) ? m_table->GetDataFolder(buffer, size) : nullptr;
  }
  int32_t QueryConfig(int32_t kind, int32_t component, int32_t block, void* buffer, uint64_t* size) const noexcept {
    // Without the slot neither buffer nor size is written, so the result must be checked before
    // they are read.
    return Has(&HostInterface::QueryConfig) ? m_table->QueryConfig(kind, component, block, buffer, size) : XRSM_E_FAILED;
  }
  int32_t StoreConfig(int32_t kind, int32_t component, int32_t block, const void* buffer, uint64_t size) const noexcept {
    return Has(&HostInterface::StoreConfig) ? m_table->StoreConfig(kind, component, block, buffer, size) : XRSM_E_FAILED;
  }
  int32_t QueryConfigEx(int32_t kind, int32_t component, int32_t key, void* buffer, uint64_t* size) const noexcept {
    // The slot takes one argument more than this method: a fixed 0 between key and buffer.
    return Has(&HostInterface::QueryConfigEx) ? m_table->QueryConfigEx(kind, component, key, 0, buffer, size)
                                              : XRSM_E_FAILED;
  }
  void* Allocate(uint64_t size) const noexcept {
    return Has(&HostInterface::Allocate) ? m_table->Allocate(size) : nullptr;
  }
  void Free(void* block) const noexcept {
    // Null is dropped here, so cleanup code may pass a pointer that was never filled. Without the
    // slot the block is not released.
    if (block != nullptr && Has(&HostInterface::Free)) m_table->Free(block);
  }
  int32_t PostRecord(int32_t kind, int32_t component, const void* record, uint32_t size) const noexcept {
    return Has(&HostInterface::PostRecord) ? m_table->PostRecord(kind, component, record, size) : XRSM_E_FAILED;
  }
  int32_t PostKindRecord(int32_t kind, int32_t component, int32_t recordKind, const void* record,
                         uint32_t size) const noexcept {
    return Has(&HostInterface::PostKindRecord) ? m_table->PostKindRecord(kind, component, recordKind, record, size)
                                               : XRSM_E_FAILED;
  }
  int32_t PostDigest(int32_t kind, int32_t component, const void* record80) const noexcept {
    // A fixed 0 goes in before the record. No size is passed, so the record's length is the
    // caller's responsibility.
    return Has(&HostInterface::PostDigest) ? m_table->PostDigest(kind, component, 0, record80) : XRSM_E_FAILED;
  }
  int32_t PostNotice(int32_t kind, int32_t component, const void* record264) const noexcept {
    return Has(&HostInterface::PostNotice) ? m_table->PostNotice(kind, component, 0, record264) : XRSM_E_FAILED;
  }
  int32_t PostLogLine(int32_t kind, int32_t component, const char16_t* line, uint32_t argument) const noexcept {
    return Has(&HostInterface::PostLogLine) ? m_table->PostLogLine(kind, component, line, argument) : XRSM_E_FAILED;
  }
  XrsmHandle OpenComponent(int32_t kind, int32_t component) const noexcept {
    // 0 doubles as the no-handle value, which CloseComponent ignores, so the result may be closed
    // without a check.
    return Has(&HostInterface::OpenComponent) ? m_table->OpenComponent(kind, component) : 0;
  }
  void CloseComponent(XrsmHandle handle) const noexcept {
    if (handle != 0 && Has(&HostInterface::CloseComponent)) m_table->CloseComponent(handle);
  }
  int32_t CallComponent(XrsmHandle handle, const ComponentRequest* request, ComponentOutput* output) const noexcept {
    return Has(&HostInterface::CallComponent) ? m_table->CallComponent(handle, request, output) : XRSM_E_FAILED;
  }
  void FreeOutput(XrsmHandle handle, ComponentOutput* output) const noexcept {
    // Unlike CloseComponent, this forwards a zero handle as it is; only the slot is checked.
    if (Has(&HostInterface::FreeOutput)) m_table->FreeOutput(handle, output);
  }
  bool IsConfigChanged(int32_t kind, int32_t component) const noexcept {
    // A missing slot reads as unchanged, and any nonzero answer counts as true, not just 1.
    return Has(&HostInterface::IsConfigChanged) && m_table->IsConfigChanged(kind, component) != 0;
  }
  int32_t SubmitFeedback(const uint8_t* data, uint32_t length, const char* recordName) const noexcept {
    return Has(&HostInterface::SubmitFeedback) ? m_table->SubmitFeedback(data, length, recordName) : XRSM_E_FAILED;
  }
  int32_t SubmitFeedbackEx(const uint8_t* data, uint32_t length, const char* recordName,
                           const char16_t* processPath) const noexcept {
    return Has(&HostInterface::SubmitFeedbackEx) ? m_table->SubmitFeedbackEx(data, length, recordName, processPath)
                                                 : XRSM_E_FAILED;
  }
  int32_t ComputeFileSha1(const char16_t* path, uint8_t* digest20) const noexcept {
    return Has(&HostInterface::ComputeFileSha1) ? m_table->ComputeFileSha1(path, digest20) : XRSM_E_FAILED;
  }
  // Lets a caller tell a missing slot from a failed lookup, since GetProcessPath answers false for
  // both.
  bool OffersProcessPath() const noexcept { return Has(&HostInterface::GetProcessPath); }
  bool GetProcessPath(uint32_t pid, char16_t* buffer, uint32_t* size) const noexcept {
    return Has(&HostInterface::GetProcessPath) && m_table->GetProcessPath(pid, buffer, size) != 0;
  }
  bool CanHashFile(uint64_t fileSize, uint64_t* out) const noexcept {
    return Has(&HostInterface::CanHashFile) && m_table->CanHashFile(fileSize, out) != 0;
  }
  bool IsFeatureOn(int32_t feature) const noexcept {
    return Has(&HostInterface::IsFeatureOn) && m_table->IsFeatureOn(feature) != 0;
  }
  bool IsFeedbackQueued(int32_t recordType) const noexcept {
    return Has(&HostInterface::IsFeedbackQueued) && m_table->IsFeedbackQueued(recordType) != 0;
  }
  bool IsSummarySendOn(int32_t recordType) const noexcept {
    return Has(&HostInterface::IsSummarySendOn) && m_table->IsSummarySendOn(recordType) != 0;
  }
  // Leaves both outputs unchanged when the host does not offer the slot.
  void GetFeedbackSettings(uint32_t* maxEntries, uint32_t* intervalSeconds) const noexcept {
    if (Has(&HostInterface::GetFeedbackSettings)) m_table->GetFeedbackSettings(maxEntries, intervalSeconds);
  }
  bool IsProcessExcluded(const XrsmProcessQuery& query) const noexcept {
    return Has(&HostInterface::IsProcessExcluded) && m_table->IsProcessExcluded(&query) != 0;
  }
  // The fallback here and in WantsMonitoring is 0, not XRSM_E_FAILED, so a missing slot looks the
  // same as a host that answers 0.
  int32_t GetSiteRules() const noexcept { return Has(&HostInterface::GetSiteRules) ? m_table->GetSiteRules() : 0; }
  bool IsSiteExcluded(uint32_t pid, const char* host) const noexcept {
    return Has(&HostInterface::IsSiteExcluded) && m_table->IsSiteExcluded(pid, host) != 0;
  }
  int32_t WantsMonitoring(const XrsmMonitorQuery& query) const noexcept {
    return Has(&HostInterface::WantsMonitoring) ? m_table->WantsMonitoring(XRSM_MONITOR_QUERY_SIZE_ARGUMENT, &query)
                                                : 0;
  }
  int32_t ReportTransaction(const XrsmTransactionReport& report) const noexcept {
    return Has(&HostInterface::ReportTransaction) ? m_table->ReportTransaction(&report) : XRSM_E_FAILED;
  }

  // Platform handles: 0 when the host does not offer the slot or refuses.
  XrsmHandle OpenPlatformHandle(uint32_t id, uint32_t subId) const noexcept {
    return Has(&HostInterface::OpenPlatformHandle) ? m_table->OpenPlatformHandle(id, subId) : 0;
  }
  void ClosePlatformHandle(XrsmHandle handle) const noexcept {
    if (handle != 0 && Has(&HostInterface::ClosePlatformHandle)) m_table->ClosePlatformHandle(handle);
  }
  int32_t PlatformControl(XrsmHandle handle, uint32_t command, const void* input, uint32_t inputSize, void* output,
                          uint32_t outputSize, uint32_t* returned) const noexcept {
    // The fallback leaves output and returned unwritten, so returned holds a count only after the
    // slot was really called.
    return Has(&HostInterface::PlatformControl)
               ? m_table->PlatformControl(handle, command, input, inputSize, output, outputSize, returned)
               : XRSM_E_FAILED;
  }

  // The scanning platform is offered only when all five of its slots are.
  bool IsPlatformAvailable() const noexcept {
    // RegisterClient and UnregisterClient count although this class has no method for them; they
    // are reached through table(). With four of the five slots set the answer is false, yet
    // OpenPlatformHandle would still forward if its own slot is there.
    return m_table != nullptr && m_table->RegisterClient != nullptr && m_table->UnregisterClient != nullptr &&
           m_table->OpenPlatformHandle != nullptr && m_table->ClosePlatformHandle != nullptr &&
           m_table->PlatformControl != nullptr;
  }

 private:
  template <typename Slot>
  bool Has(Slot HostInterface::*slot) const noexcept {
    // The table is tested first because reading a slot through a null table is undefined. For
    // example, Has(&HostInterface::Free) compares m_table->Free with null, so one template serves
    // slots of every signature.
    return m_table != nullptr && m_table->*slot != nullptr;
  }

  const HostInterface* m_table = nullptr;
};

}  // namespace Vantle

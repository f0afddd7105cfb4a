// Start-up, re-configuration, the context registry and pool, scan entry and
// shutdown of the scan manager. The download reports are in
// scan_manager_reports.cpp.
#include "module/scan_manager.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "feedback/feedback_queue.h"
#include "module/kolt_interface.h"
#include "scan/working_folder.h"
#include "support/single_lock.h"
#include "support/trace.h"
#include "xrsm/constants.h"

XRSM_TRACE_UNIT("module/scan_manager")

namespace Vantle {
namespace {

// Exit waits this long between two drain attempts, with the registry lock free so that pending
// frees and resets can finish.
constexpr std::chrono::milliseconds kDrainPollInterval{50};

}  // namespace

CHttpScanManager::CHttpScanManager() = default;

// unique_ptr::release gives up ownership without running the context's destructor, so the maps
// hold only null pointers when they are destroyed after this body.
CHttpScanManager::~CHttpScanManager() {
  XrpxSingleLock lock(&m_registryLock);
  // Closing a handle calls the host, which may have unloaded already; a
  // context the host never freed is therefore released without that.
  for (auto& entry : m_registry) static_cast<void>(entry.second.release());
  for (auto& entry : m_pool) static_cast<void>(entry.second.release());
}

// The order matters: the host pointer is published first because GetHost serves the later steps,
// and the main block is read before the steps that take values from it. A failed main block,
// history, template load, observer or status code list ends the start with an error; the other
// settings fall back or keep their values.
int32_t CHttpScanManager::Init(const HostInterface* a_host) {
  if (a_host == nullptr) return XRSM_E_INVALID;
  // The release store pairs with the acquire load in GetHost, so a thread that sees the pointer
  // also sees what was written before it.
  m_host.store(a_host, std::memory_order_release);
  // Exit shuts the task list down, so it is restarted here for an Init that follows an Exit.
  m_tasks.Restart();
  const Host host(a_host);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 1, static_cast<const void*>(a_host));

  const int32_t mainResult = m_settings.ReadMainBlock(host);
  if (mainResult != 0) return mainResult;

  // A folder that could not be emptied is only traced, and the start goes on.
  if (!ClearWorkingFolder()) XRSM_TRACE(Trace::kManager, Trace::kWarning, 2);

  m_settings.ReadApprovalBlock(host);
  m_settings.TakeLogOptions();
  const int32_t historyResult = StartUrlHistory();
  if (historyResult != 0) return historyResult;
  // The loader reports its own failure.
  const int32_t templateResult = m_templates.LoadTemplates(host, m_settings.MainBlock());
  if (templateResult != 0) return templateResult;

  // RereadAllSettings does not repeat this step, so a reload leaves the set as it was built here.
  m_settings.LoadExcludedExtensions();
  m_settings.ReadUrlFilterSwitch(host);
  m_settings.ReadDownloadScanSettings(host);
  m_settings.ReadContentCheckSettings(host);
  m_settings.ReadPendingBlock(host);
  m_settings.ReadHeaderRewriteSwitch(host);
  m_settings.ReadPostedContentBlock(host);
  m_settings.ReadUrlFilterSettings(host);
  m_settings.ReadUrlTraceBlock(host);
  m_settings.ReadTokenKeyBlock(host);
  {
    // The capacity comes from ReadUrlTraceBlock, which must have run by now. The trace is built
    // before the mutex is taken, so the lock covers just the pointer exchange; holders of an
    // earlier trace keep it alive through their own reference.
    auto trace = std::make_shared<CUrlTrace>(m_settings.UrlTraceCapacity());
    std::lock_guard<std::mutex> lock(m_urlTraceMutex);
    m_urlTrace = std::move(trace);
  }
  StartFeedbackQueue(a_host);

  try {
    auto observer = std::make_shared<FileSHA1Observer>(this);
    std::lock_guard<std::mutex> lock(m_observerMutex);
    m_sha1Observer = std::move(observer);
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 3, error.what());
    return XRSM_E_NO_MEMORY;
  }

  const int32_t statusResult = m_settings.ReadScannedStatusCodes(host);
  if (statusResult != 0) return statusResult;
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 4);
  return XRSM_OK;
}

// A failed main block stops the re-read before any other setting is touched. The templates come
// last and their result becomes the answer, while the reads in between handle their own failures.
int32_t CHttpScanManager::RereadAllSettings() {
  const Host host = GetHost();
  const int32_t mainResult = m_settings.ReadMainBlock(host);
  if (mainResult != 0) return mainResult;
  m_settings.TakeLogOptions();
  m_settings.ReadApprovalBlock(host);
  m_settings.ReadDownloadScanSettings(host);
  m_settings.ReadContentCheckSettings(host);
  m_settings.ReadPendingBlock(host);
  m_settings.ReadUrlFilterSettings(host);
  return m_templates.LoadTemplates(host, m_settings.MainBlock());
}

int32_t CHttpScanManager::StartUrlHistory() {
  const XrsmMainSettings main = m_settings.MainBlock();
  // strnlen stops at the end of the field, because a name that fills it completely has no
  // terminator.
  const std::string fileName(main.historyFile, strnlen(main.historyFile, sizeof(main.historyFile)));
  const int32_t result = m_urlHistory.Configure(fileName.c_str(), static_cast<int32_t>(main.historyMaxEntries));
  if (result != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 30, result);
    // The failure is reported here, so Init just passes the code on.
    GetHost().ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, result);
  }
  return result;
}

// CreateContext runs this before it looks into the pool, so that a context set up under old
// settings is not handed out after a change.
int32_t CHttpScanManager::CheckReconfiguration(const XrsmContextRecord& a_record) {
  const Host host = GetHost();
  bool changed = false;
  if (a_record.reload != 0) {
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 5);
    // When the full re-read fails nothing is drained, and CreateContext answers null.
    if (RereadAllSettings() != 0) return XRSM_E_FAILED;
    changed = true;
  }
  // No setting is re-read for this component; its change only forces the drain.
  if (host.IsConfigChanged(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DESTINATION)) changed = true;
  if (host.IsConfigChanged(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER)) {
    m_settings.ReadUrlFilterSwitch(host);
    changed = true;
  }
  if (host.IsConfigChanged(XRSM_KIND_CONTEXT, XRSM_COMPONENT_POSTED_CONTENT)) changed = true;
  if (host.IsConfigChanged(XRSM_KIND_CONTEXT, XRSM_COMPONENT_DOWNLOAD_SCAN)) {
    m_settings.ReadDownloadScanSettings(host);
    changed = true;
  }
  if (host.IsConfigChanged(XRSM_KIND_CONTEXT, XRSM_COMPONENT_CONTENT_CHECK)) {
    m_settings.ReadContentCheckSettings(host);
    changed = true;
  }
  if (host.IsConfigChanged(XRSM_KIND_CONTEXT, XRSM_COMPONENT_HEADER_REWRITE)) {
    m_settings.ReadHeaderRewriteSwitch(host);
    changed = true;
  }
  // Component 4's own block is asked about separately from its switch.
  if (host.IsConfigChanged(XRSM_KIND_CONTEXT, XRSM_COMPONENT_URL_FILTER)) {
    m_settings.ReadUrlFilterSettings(host);
    changed = true;
  }
  // However many components changed, one drain is enough. Its answer is ignored because contexts
  // still registered stay usable until the host frees them.
  if (changed) {
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 6);
    DrainContexts();
  }
  return XRSM_OK;
}

// Call this only after the destructors have ended, with the number added to m_destroying before;
// an earlier call would let Exit return while a destructor still runs.
void CHttpScanManager::EndDestruction(size_t a_count) noexcept {
  if (a_count == 0) return;
  XrpxSingleLock lock(&m_registryLock);
  m_destroying -= a_count;
}

void CHttpScanManager::DestroyContexts(std::vector<std::unique_ptr<CHttpScanContext>>& a_contexts) noexcept {
  // The count is taken first, since the vector is empty after clear.
  const size_t count = a_contexts.size();
  a_contexts.clear();
  EndDestruction(count);
}

// Example: with two contexts pooled and one registered, the first call destroys the two, marks the
// third and answers false. Once the host has freed the third, FreeContext destroys it instead of
// pooling it, and the next call answers true. Even a call that destroys the last pooled contexts
// itself answers false, so a caller that needs an empty state has to ask again.
bool CHttpScanManager::DrainContexts() {
  std::vector<std::unique_ptr<CHttpScanContext>> drained;
  {
    XrpxSingleLock lock(&m_registryLock);
    if (m_registry.empty() && m_pool.empty() && m_pooling.empty() && m_destroying == 0) return true;
    // Reserving up front means no push_back has to allocate while contexts are being moved out of
    // the pool.
    drained.reserve(m_pool.size());
    for (auto& entry : m_pool) drained.push_back(std::move(entry.second));
    m_pool.clear();
    // Counted under the same lock that empties the pool, so no other thread can find these
    // contexts missing from all the books.
    m_destroying += drained.size();
    for (auto& entry : m_registry) entry.second->MarkNotReusable();
    for (CHttpScanContext* pooling : m_pooling) pooling->MarkNotReusable();
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 7, static_cast<uint64_t>(drained.size()),
               static_cast<uint64_t>(m_registry.size()));
  }
  // The destructors may wait for a worker and call the host, so they run after the lock is
  // released.
  DestroyContexts(drained);
  return false;
}

CHttpScanContext* CHttpScanManager::CreateContext(const XrsmContextRecord* a_record) {
  const Host host = GetHost();
  if (a_record == nullptr) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 8);
    host.ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_E_INVALID);
    return nullptr;
  }
  if (CheckReconfiguration(*a_record) != 0) return nullptr;
  {
    XrpxSingleLock lock(&m_registryLock);
    if (!m_pool.empty()) {
      // The map is ordered by handle, so the lowest address is reused first. The handle stays the
      // same when the context moves from pool to registry.
      auto first = m_pool.begin();
      CHttpScanContext* context = first->second.get();
      m_registry.emplace(first->first, std::move(first->second));
      m_pool.erase(first);
      XRSM_TRACE(Trace::kManager, Trace::kVerbose, 9, static_cast<const void*>(context));
      return context;
    }
  }
  if (a_record->kind != XRSM_KIND_CONTEXT) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 10, a_record->kind);
    host.ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_E_INVALID);
    return nullptr;
  }
  auto context = std::make_unique<CHttpScanContext>();
  // SetUp runs without the registry lock; the context is not registered yet, so no handle leads to
  // it.
  if (context->SetUp(*this, *a_record) != 0) {
    context.reset();
    XRSM_TRACE(Trace::kManager, Trace::kError, 11, a_record->components);
    host.ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_E_FAILED);
    return nullptr;
  }
  // The raw pointer is taken before the move, which leaves the unique_ptr null. The address
  // doubles as the handle the host passes back.
  CHttpScanContext* handed = context.get();
  XrpxSingleLock lock(&m_registryLock);
  m_registry.emplace(reinterpret_cast<uint64_t>(handed), std::move(context));
  XRSM_TRACE(Trace::kManager, Trace::kVerbose, 12, static_cast<const void*>(handed));
  return handed;
}

// One reserved handle value asks for a drain instead of a free. Any other handle leaves the
// registry under the lock and is then either reset for the pool or destroyed.
void CHttpScanManager::FreeContext(uint64_t a_handle) {
  if (a_handle == XRSM_DRAIN_CONTEXTS) {
    DrainContexts();
    return;
  }
  // The lock covers the look-up and the bookkeeping only: the host is
  // called after it is released, so a host that calls back in, or that
  // holds a lock of its own which another caller holds while waiting for
  // this one, cannot deadlock with the module.
  std::unique_ptr<CHttpScanContext> context;
  bool poolable = false;
  {
    XrpxSingleLock lock(&m_registryLock);
    auto found = m_registry.find(a_handle);
    if (found != m_registry.end()) {
      context = std::move(found->second);
      m_registry.erase(found);
      // Contexts still being reset count as pool places. With a capacity of 20, 18 pooled and 1 in
      // reset leave room for this one; 18 and 2 do not, and it is destroyed.
      poolable = m_pool.size() + m_pooling.size() < kPoolCapacity && context->IsReusable();
      if (poolable) {
        m_pooling.insert(context.get());
      } else {
        // Whichever branch is taken, the context is entered in the books before the lock is
        // released, so a concurrent drain cannot answer true too early.
        ++m_destroying;
      }
    }
  }
  // An unknown handle ends here, as does a second free of a handle that has not been handed out
  // again.
  if (context == nullptr) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 13, a_handle);
    GetHost().ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_E_INVALID);
    return;
  }
  if (poolable) {
    PoolContext(a_handle, std::move(context));
    return;
  }
  // Destruction waits for a rating worker: never under the registry lock.
  context.reset();
  EndDestruction(1);
}

void CHttpScanManager::PoolContext(uint64_t a_handle, std::unique_ptr<CHttpScanContext> a_context) {
  // Until the reset has ended the context is in neither the registry nor
  // the pool, so no other caller can take it; it holds its pool place.
  std::exception_ptr failure;
  // An exception is held back until the bookkeeping is done. If it left at once, the entry in
  // m_pooling would remain and Exit would wait without end.
  try {
    a_context->ResetForReuse();
  } catch (...) {
    failure = std::current_exception();
  }
  bool pooled = false;
  {
    XrpxSingleLock lock(&m_registryLock);
    // Erased before the move below, after which get() would return null.
    m_pooling.erase(a_context.get());
    // Asked a second time because a drain may have marked the context while it was being reset.
    if (a_context->IsReusable()) {
      m_pool.emplace(a_handle, std::move(a_context));
      pooled = true;
    } else {
      ++m_destroying;
    }
  }
  if (!pooled) {
    a_context.reset();
    EndDestruction(1);
  }
  if (failure) std::rethrow_exception(failure);
}

// The lock covers the look-up only, so scans of different contexts can run side by side. The
// context is used after the lock is released, so the host must not free a handle while its scan is
// running.
int32_t CHttpScanManager::Scan(uint64_t a_handle, XrsmScanEvent* a_event) {
  CHttpScanContext* context = nullptr;
  {
    XrpxSingleLock lock(&m_registryLock);
    auto found = m_registry.find(a_handle);
    if (found != m_registry.end()) context = found->second.get();
  }
  if (context == nullptr || a_event == nullptr) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 14, a_handle, static_cast<const void*>(a_event));
    GetHost().ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_E_INVALID);
    return XRSM_FLOW_FAILED;
  }
  return context->Dispatch(*a_event);
}

// The limit is read at each submission, so a re-read setting applies from the next task on.
bool CHttpScanManager::SubmitTask(std::unique_ptr<Tasking::TaskWrapper::TaskImplBase> a_task) {
  return m_tasks.Submit(std::move(a_task), m_settings.MaxPendingScanTasks());
}

// Tasks are ended first, then contexts, and the feedback queue is stopped last, so that it is
// still there while those wind down. The drain loop blocks until the host has freed every
// registered context.
int32_t CHttpScanManager::Exit() {
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 15);
  m_tasks.ShutdownWait();
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 16);
  while (!DrainContexts()) std::this_thread::sleep_for(kDrainPollInterval);
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 17);
  const Host host = GetHost();
  // The platform may already be gone at shutdown, so it is asked before unregistering.
  if (host.IsPlatformAvailable()) UnregisterFromPlatform();
  StopFeedbackQueue();
  XRSM_TRACE(Trace::kManager, Trace::kInformation, 18);
  return XRSM_OK;
}

std::string CHttpScanManager::GetWorkingFolder() const { return ComposeWorkingFolder(GetHost()); }

bool CHttpScanManager::ClearWorkingFolder() const {
  // Exceptions are turned into false here, so a file system error cannot break off Init.
  try {
    const Host host = GetHost();
    const DataFolderAnswer answer = ReadDataFolder(host);
    // Without a host there is no folder to clean, which counts as success.
    if (answer.fault == DataFolderFault::NoHost) {
      XRSM_TRACE(Trace::kManager, Trace::kInformation, 19);
      return true;
    }
    // A data folder that is no absolute path gives no working folder: the
    // routes that store files stay off, and nothing is cleaned, so that
    // nothing below the host's current folder is deleted.
    if (answer.fault != DataFolderFault::None) {
      XRSM_TRACE(Trace::kManager, Trace::kError, 23, static_cast<int32_t>(answer.fault));
      host.ReportError(XRSM_KIND_PROCESS, XRSM_MODULE_COMPONENT, XRSM_E_INVALID);
      return false;
    }
    const bool emptied = ResetWorkingFolder(answer.folder);
    XRSM_TRACE(Trace::kManager, Trace::kInformation, 20, answer.folder, emptied ? "true" : "false");
    return emptied;
  } catch (const std::exception& error) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 21, error.what());
  } catch (...) {
    XRSM_TRACE(Trace::kManager, Trace::kError, 22);
  }
  return false;
}

// The caller gets its own reference, so the trace stays valid even if Init replaces it meanwhile.
std::shared_ptr<CUrlTrace> CHttpScanManager::GetRedirectCache() const {
  std::lock_guard<std::mutex> lock(m_urlTraceMutex);
  return m_urlTrace;
}

DownloadLimits CHttpScanManager::GetDownloadLimits() const {
  DownloadLimits limits;
  limits.maxScanFileSize = m_settings.MaxScanFileSize();
  limits.maxCompressedContentSize = m_settings.MaxCompressedContentSize();
  limits.maxArchiveItems = m_settings.MaxArchiveItems();
  return limits;
}

std::shared_ptr<FileSHA1Observer> CHttpScanManager::GetSha1Observer() const {
  std::lock_guard<std::mutex> lock(m_observerMutex);
  return m_sha1Observer;
}

bool CHttpScanManager::IsExcludedExtension(std::string_view a_extension) const {
  return m_settings.IsExcludedExtension(a_extension);
}

// Pooled contexts, those in reset and those being destroyed are not counted.
size_t CHttpScanManager::GetRegisteredCount() const {
  XrpxSingleLock lock(&m_registryLock);
  return m_registry.size();
}

std::vector<uint64_t> CHttpScanManager::GetPooledHandles() const {
  XrpxSingleLock lock(&m_registryLock);
  std::vector<uint64_t> handles;
  for (const auto& entry : m_pool) handles.push_back(entry.first);
  return handles;
}

}  // namespace Vantle
